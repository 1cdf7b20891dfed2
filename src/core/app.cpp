/*
 * Carries a dictation from the claim of the recording flag to its closing status, and sets up the
 * session and context for long jobs. Captured blocks enter through onSamples, the session cuts
 * them into phrases, and enqueue has each recognised on the queue and appended to the session's
 * text. Stopping queues what is left, waits for the recognitions and lets finishSession choose
 * between leaving the text and calling the brain. `ctl_mu_` puts start, stop, cancel and pause in
 * sequence, while `cur_mu_` guards only the pointer to the session on show. Tasks hold the session
 * by shared pointer but the App by `this`, so the destructor has to wait for them.
 */
#include "core/app.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/utf8.h"
#include "brain/prompts.h"
#include "core/records.h"
#include "core/words.h"
#include "win/files.h"
#include "win/system.h"

namespace core {
namespace {

// Output beyond 511 bytes is cut off, so this suits short status lines only.
std::string Printf(const char* format, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

bool Blank(const std::string& s) { return base::utf8::Trim(s).empty(); }

// Undoes the early claim of `recording` when a start fails.
struct StartClaim {
  std::atomic<int32_t>* flag;
  // Set once the capture runs. Until then each return from StartRecording resets the flag to 0, so
  // a failed start does not block the next one.
  bool keep = false;
  ~StartClaim() {
    if (!keep) flag->store(0);
  }
};

}  // namespace

std::unique_ptr<App> App::New(std::string dir, Deps deps) {
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<App> app(new App(std::move(dir), std::move(deps)));
  // A failure is only logged, because plain dictation works without the records directory; a
  // dictaphone start reports its own error when it opens the file.
  if (base::Error err = win::MakeDirs(DataLayout(app->dir_).RecordsDir(), 0700)) {
    app->events_->Log("records: " + err.text());
  }
  return app;
}

// Members initialise in the order the class declares them: `deps_` before the pointers read from
// it, `own_tasks_` before `tasks_` borrows it, and `tasks_` before the queue that runs on it.
// Reordering the declarations would break this.
App::App(std::string dir, Deps deps)
    : dir_(std::move(dir)),
      deps_(std::move(deps)),
      events_(deps_.events),
      cfg_(deps_.config),
      flags_(deps_.flags),
      own_tasks_(deps_.tasks ? nullptr
                             : std::make_unique<base::TaskRunner>(
                                   [this](const std::string& what) { TaskFailed(what); })),
      tasks_(deps_.tasks ? deps_.tasks : own_tasks_.get()),
      clock_(deps_.clock ? deps_.clock : &base::SystemClock()),
      queue_(std::make_unique<RecognitionQueue>(
          tasks_, [this](const std::string& what) { TaskFailed(what); })) {}

App::~App() {
  // Cancelling comes first because it stops the capture and spawns a last task, which the wait
  // below then covers.
  CancelRecording();
  tasks_->WaitIdle(std::chrono::hours(24));
}

void App::TaskFailed(const std::string& what) {
  events_->Log("ошибка в фоновой задаче: " + what);
  status("Задача прервалась: " + what, KindError);
  changed();
}

void App::spawn(std::function<void()> job) {
  tasks_->Spawn(std::move(job), [this](const std::string& what) { TaskFailed(what); });
}

// Returns a shared pointer taken under the lock, so the caller can go on using the session after
// another one has replaced it.
std::shared_ptr<Session> App::current() {
  std::lock_guard lock(cur_mu_);
  return cur_;
}

double App::RecSeconds() {
  auto s = current();
  return s ? s->Seconds() : 0;
}

std::string App::SessionText() {
  auto s = current();
  return s ? s->Text() : std::string();
}

std::vector<std::string> App::MicDevices() {
  return deps_.mic_devices ? deps_.mic_devices() : std::vector<std::string>{};
}

bool App::BrainOn() {
  return deps_.brain != nullptr && cfg_->Snapshot().brain_mode != BrainMode::kOff;
}

base::Error App::StartRecording(std::shared_ptr<Target> target, RecordOptions o) {
  std::lock_guard ctl(ctl_mu_);
  int32_t idle = 0;
  // A failed exchange means a session already records. The call then reports no error and drops
  // `o`, so its on_finished never runs. StartClaim is built only after this succeeds; otherwise
  // the refused call would clear the running session's flag.
  if (!flags_->recording.compare_exchange_strong(idle, 1)) return {};
  // `recording` is claimed before `busy` is looked at, and a transcription
  // takes `busy` before it looks at `recording`: one of the two always sees
  // the other.
  StartClaim claim{&flags_->recording};
  const Job job = flags_->running();
  if (job == Job::kTranscribe || job == Job::kImport) return kErrJobRunning;
  if (!ModelReady()) return kErrNoModel;

  const Config cfg = cfg_->Snapshot();
  const bool dictaphone = o.dictaphone;
  // Reading another window's selection can take a good half second (a copy
  // through the clipboard): it is asked once the microphone runs.
  const bool ask_selection = !dictaphone && BrainOn();
  // `hold_back` overrides everything else for `live`: with live_insert on and hold_back set, live
  // is false and phrases are held until the stop. Only a dictaphone session uses the configured
  // source; plain dictation takes the microphone.
  auto s = std::make_shared<Session>(Session::Options{
      .target = std::move(target),
      .selection_later = ask_selection,
      .dictaphone = dictaphone,
      .live = !o.hold_back && (dictaphone || cfg.live_insert),
      .source = dictaphone ? cfg.capture_source : CaptureSource::kMic,
      .on_finished = std::move(o.on_finished),
  });
  events_->Live("");
  flags_->recordings.fetch_add(1);  // the brain's undo record ends here
  // The file is opened before the capture starts, so the first block has somewhere to go. An error
  // here returns before `cur_` changes.
  if (dictaphone) {
    if (base::Error err = s->OpenWav(DataLayout(dir_).RecordsDir(), StampName(clock_->WallNow())))
      return err;
  }
  // A dictaphone session stopped while paused leaves this at 1, and onSamples would then drop
  // every block of the new session.
  paused_.store(0);
  if (deps_.capture) {
    // The callback takes a raw pointer: the session holds the capture, so a shared pointer inside
    // the callback would form a cycle and keep the session alive.
    s->SetCapture(deps_.capture(
        s->source(), cfg.mic_device,
        [this, raw = s.get()](std::span<const float> block) { onSamples(raw, block); }));
  }
  // Kept so that a failed capture start can put the earlier session, and with it the text on show,
  // back.
  std::shared_ptr<Session> previous;
  {
    std::lock_guard lock(cur_mu_);
    previous = std::exchange(cur_, s);
  }
  // Set before the start because blocks may arrive before StartCapture returns, and the
  // recognition job reads this flag.
  s->capturing.store(1);
  if (base::Error err = s->StartCapture()) {
    s->capturing.store(0);
    s->CloseWav();
    std::lock_guard lock(cur_mu_);
    cur_ = std::move(previous);
    return err;
  }
  // Stored while `ctl_mu_` is held. endCapture takes the same lock, so once it has won the flag it
  // finds a session here.
  rec_session_ = s;
  claim.keep = true;

  if (dictaphone) {
    const char* text = "● Диктофон пишет — говорите; пауза длиннее 2,5 с начнёт новый абзац";
    if (cfg.capture_source == CaptureSource::kBoth) {
      text = "● Диктофон пишет микрофон и звук из колонок; пауза длиннее 2,5 с начнёт новый абзац";
    } else if (cfg.capture_source == CaptureSource::kSystem) {
      text = "● Диктофон пишет звук из колонок и наушников; пауза длиннее 2,5 с начнёт новый абзац";
    }
    status(text, KindInfo);
  } else if (ask_selection) {
    spawn([this, s] {
      // A target that throws leaves no selection rather than phrases that
      // wait for one for ever.
      struct NoneIfThrown {
        Session* s;
        ~NoneIfThrown() { s->SetCmdSel(""); }
      } none{s.get()};
      s->SetCmdSel(s->target()->Selection());
      // The selection may arrive after the stop, when a recording line would cover the later
      // status.
      if (s->capturing.load() != 0) recordingStatus(*s);
    });
  } else {
    recordingStatus(*s);
  }
  changed();
  // Load the model while the user speaks; a failure shows with the first
  // phrase.
  spawn([this] {
    std::shared_ptr<SpeechRecognizer> rec;
    EnsureRecognizer(&rec).IgnoreError();
  });
  return {};
}

void App::recordingStatus(Session& s) {
  if (!Blank(s.cmd_sel())) {
    status("● Запись — скажите команду над выделенным", KindInfo);
  } else {
    status("● Запись — говорите; «Стоп», когда закончите", KindInfo);
  }
}

void App::onSamples(Session* s, std::span<const float> block) {
  // Blocks are dropped before Take, so a paused stretch reaches neither the file nor a phrase.
  if (paused_.load() != 0) return;
  base::Error wav_err;
  std::vector<float> phrase = s->Take(block, &wav_err);
  // A failed write is reported, but the phrase still goes on to recognition.
  if (wav_err) status("Диктофон: " + wav_err.text(), KindError);
  if (phrase.empty()) return;
  if (s->live()) {
    enqueue(s->shared_from_this(), std::move(phrase));
  } else {
    s->Hold(std::move(phrase));
  }
}

void App::enqueue(const std::shared_ptr<Session>& s, std::vector<float> samples) {
  // Asked here, before the job is posted, so paragraphs are decided in the order of speech and
  // while `samples` has not yet been moved away.
  const bool paragraph = s->Paragraph(samples);
  // Counted before posting: otherwise WaitJobs could return while this phrase is still on its way
  // into the queue, and the finish would miss its text.
  s->JobStarted();
  queue_->Post([this, s, paragraph, samples = std::move(samples)] {
    // Counts the job down on every way out, the early return on an error and an exception
    // included; a missed count would leave WaitJobs waiting.
    struct Done {
      Session* s;
      ~Done() { s->JobDone(); }
    } done{s.get()};
    const auto start = clock_->Now();
    std::string text;
    if (base::Error err = recognizeNow(samples, &text)) {
      status("Не распознал: " + err.text(), KindError);
      return;
    }
    if (!text.empty()) appendSession(s, text, paragraph, true);
    // Skipped once the capture has ended, so the timing does not cover «Распознаю…», and for the
    // dictaphone, which keeps its own line.
    if (s->capturing.load() != 0 && !s->dictaphone()) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now() - start).count();
      // Seconds are cut to whole ones: 2.5 times kCaptureRate samples show as 2 с.
      status(Printf("● Запись — %d с → %d мс", static_cast<int>(samples.size() / win::kCaptureRate),
                    static_cast<int>(ms)),
             KindInfo);
    }
  });
}

void App::appendSession(const std::shared_ptr<Session>& s, const std::string& text, bool paragraph,
                        bool phrase) {
  // Only the session on show drives the live text; an older one that is
  // still finishing goes on into its own text and target.
  s->Append(text, paragraph, phrase, [this, &s](const std::string& all) {
    if (current() == s) events_->Live(all);
  });
}

std::shared_ptr<Session> App::endCapture() {
  std::shared_ptr<Session> s;
  {
    std::lock_guard ctl(ctl_mu_);
    int32_t on = 1;
    // Only one caller can turn 1 into 0; a second stop or cancel gets null and does nothing.
    if (!flags_->recording.compare_exchange_strong(on, 0)) return nullptr;
    s = std::exchange(rec_session_, nullptr);
  }
  s->capturing.store(0);
  // The capture handler writes the file through Take, so the capture must stop before the file is
  // closed.
  s->StopCapture();
  s->CloseWav();  // the file keeps what was recorded
  return s;
}

void App::StopRecording() {
  std::shared_ptr<Session> s = endCapture();
  if (!s) return;
  status("Распознаю…", KindInfo);
  changed();
  // Held phrases go first and the unfinished last one after them, which keeps the order of speech.
  // All are queued before the task below starts to wait, so finishSession sees the full text.
  for (auto& phrase : s->TakeHeld()) enqueue(s, std::move(phrase));
  if (auto last = s->FlushChunker(); !last.empty()) enqueue(s, std::move(last));
  spawn([this, s] {
    s->WaitJobs();
    finishSession(s);
    s->Finished();
  });
}

// Unlike a stop, this queues neither the held phrases nor the unfinished last one, and skips
// finishSession. Recognitions already queued still run and append their text, so the task waits
// for them before Finished.
void App::CancelRecording() {
  std::shared_ptr<Session> s = endCapture();
  if (!s) return;
  status("Запись отменена", KindInfo);
  changed();
  spawn([s] {
    s->WaitJobs();
    s->Finished();
  });
}

void App::TogglePause() {
  std::lock_guard ctl(ctl_mu_);
  // Only a session with a WAV file can pause; during plain dictation the call does nothing.
  if (flags_->recording.load() == 0 || !rec_session_ || !rec_session_->has_wav()) return;
  if (paused_.load() != 0) {
    paused_.store(0);
    status("● Диктофон пишет дальше", KindInfo);
  } else {
    paused_.store(1);
    status("⏸ Пауза — «Продолжить», чтобы дописать", KindInfo);
  }
  changed();
}

// The cases are tried in order and the first that fits ends the finish: no speech, chat, a command
// over a selection, a spoken command, then the dictaphone summary or automatic tidying.
void App::finishSession(const std::shared_ptr<Session>& s) {
  // Announces the change on leaving, so it follows the status set by whichever branch returned.
  struct Changed {
    App* app;
    ~Changed() { app->changed(); }
  } on_exit{this};
  const std::string text = s->Text();
  const std::shared_ptr<Target>& target = s->target();
  const bool dictaphone = s->dictaphone();
  if (Blank(text)) {
    status(dictaphone ? "Запись сохранена, речи в ней не услышал" : "Ничего не услышал", KindWarn);
    return;
  }
  const int words = CountWords(text);
  const Config cfg = cfg_->Snapshot();
  // The text waits in the chat for the user to send it; a command spoken there is not looked for.
  if (cfg.mode == Mode::kChat && target->Name() == "chat") {
    status(Printf("Надиктовано: %d сл. — «Отправить»", words), KindOK);
    return;
  }
  // Over a selection the whole dictation is passed on together with that selection, so no address
  // is needed. This has to come before ParseCommand.
  if (!Blank(s->cmd_sel()) && deps_.brain != nullptr) {
    deps_.brain->FinishDictation(target, text, s->cmd_sel());
    return;
  }
  const bool brain_on = deps_.brain != nullptr && cfg.brain_mode != BrainMode::kOff;
  // The result serves only as a test and for the warning: for "Купить хлеб. Слогарь, сделай
  // списком" the brain receives the full text, not cmd.before.
  brain::ParsedCommand cmd = brain::ParseCommand(text);
  if (cmd.found) {
    // A voice in recorded system sound (a call, a video) must not steer the
    // brain or send the transcript anywhere.
    if (HasSystemSound(s->source())) {
      status("Команды в записи звука системы не выполняются", KindWarn);
      return;
    }
    if (brain_on) {
      deps_.brain->FinishDictation(target, text, "");
    } else {
      status("Команда «" + cmd.command + "» — мозг выключен, включите его в настройках", KindWarn);
    }
    return;
  }
  if (dictaphone) {
    // Here seconds are rounded, so 12.6 shows as 13.
    status(
        Printf("Запись сохранена (%.0f с, %d ч.), текст: %d сл.", s->Seconds(), s->Parts(), words),
        KindOK);
  } else if (!cfg.auto_tidy || !brain_on || cfg.chips.empty()) {
    status(Printf("Готово — текст вставлен (%d сл.), можно править или отдать Мозгу", words),
           KindOK);
  } else {
    // Reached only with auto_tidy set, the brain on and at least one chip configured.
    deps_.brain->FinishDictation(target, text, "");
  }
}

JobContext App::BeginJob(std::shared_ptr<Target> target) {
  // A session without a capture: it only collects the text the job appends. Replacing `cur_` does
  // not end an older session, which finishes into its own target.
  auto s = std::make_shared<Session>(Session::Options{.target = std::move(target)});
  {
    std::lock_guard lock(cur_mu_);
    cur_ = s;
  }
  JobContext ctx;
  // The callbacks hold the App by plain `this`, so the context must not outlive it.
  ctx.status = [this](const std::string& text, Kind kind) { status(text, kind); };
  ctx.recognize = [this](std::span<const float> samples, std::string* text) {
    return Recognize(samples, text);
  };
  const Config cfg = cfg_->Snapshot();
  if (cfg.diarize_enabled) {
    ctx.diarizer = [this](std::shared_ptr<diarize::Diarizer>* out) { return LoadDiarModel(out); };
    ctx.diar_fast = cfg.diar_fast;
  }
  // Shares ownership of the session, so the job can still append after a newer session has become
  // the current one.
  ctx.append = [this, s](const std::string& text, bool paragraph) {
    appendSession(s, text, paragraph, false);
  };
  ctx.clock = clock_;
  return ctx;
}

}  // namespace core
