// App: the application core that every window, handler and background task
// shares: settings, the dictation session, the speech recogniser and the
// long jobs (model installs; transcription and import through jobs.h).
//
// Everything outside comes in through Deps (the events sink, the settings
// store and busy flags it shares with the brain, recogniser loader,
// installer, capture, decoder, brain, clock, task runner), so tests run the
// whole core on fakes. The App reports only through the Events the host
// made.
//
//   core::App::Deps deps{.events = &events, .config = &store, .flags = &flags, ...};
//   std::unique_ptr<core::App> app = core::App::New(dir, std::move(deps));
//   if (base::Error err = app->StartRecording(field, {.dictaphone = false})) Show(err);
//   ...
//   app->StopRecording();  // phrases still queued are inserted, then the finish runs
//
// Thread rule: StartRecording, StopRecording, CancelRecording and
// TogglePause come from the UI thread (StopRecording may race with itself
// from anywhere: one stop proceeds). Everything else is thread-safe.
// Blocking calls (EnsureRecognizer, Recognize, InstallModel,
// InstallDiarModel) belong on background tasks.
#ifndef SLOGAR_CORE_APP_H_
#define SLOGAR_CORE_APP_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/task.h"
#include "core/brain_seam.h"
#include "core/busy.h"
#include "core/config_layout.h"
#include "core/config_store.h"
#include "core/events.h"
#include "core/installer.h"
#include "core/jobs.h"
#include "core/kind.h"
#include "core/recognition_queue.h"
#include "core/recognizer.h"
#include "core/session.h"
#include "core/target.h"
#include "win/capture.h"

namespace core {

inline const base::Error kErrNoModel = base::Error::New("пакет распознавания не скачан");
inline const base::Error kErrNoDiarModel = base::Error::New("пакет разметки говорящих не скачан");
inline const base::Error kErrJobRunning = base::Error::New("Подождите — идёт расшифровка");
inline const base::Error kErrInstallRunning = base::Error::New("подождите: идёт другое скачивание");
// The greeting once the recogniser has loaded (the host keeps it from
// covering a warning about the dictation hotkey).
inline constexpr char kReadyStatus[] =
    "Готово — поставьте курсор в текст, нажмите «Запись» и говорите";

// Makes a capture source; `mic` is the microphone's name ("" for the
// system's default).
using CaptureFactory = std::function<std::unique_ptr<win::AudioIn>(
    CaptureSource source, const std::string& mic, win::AudioHandler handler)>;

// How a recording runs, and who hears of its end.
struct RecordOptions {
  bool dictaphone = false;  // also writes records/<time>.wav
  // Phrases wait for the stop and reach the target then (hold-to-talk),
  // whatever `live_insert` says.
  bool hold_back = false;
  // Runs once on a background task when the session is over: after its
  // finish (the brain's part included) or after its cancel once its running
  // recognitions have ended, with the session's text and phrase count. Not
  // called when the start fails.
  std::function<void(const std::string& text, int parts)> on_finished{};
};

class App {
 public:
  struct Deps {
    Events* events = nullptr;                                 // required
    ConfigStore* config = nullptr;                            // required; shared with the brain
    BusyFlags* flags = nullptr;                               // required; shared with the brain
    std::shared_ptr<ModelLoader> loader{};                    // required
    std::shared_ptr<Installer> installer{};                   // required
    CaptureFactory capture{};                                 // required for recording
    std::function<std::vector<std::string>()> mic_devices{};  // the microphones' names
    DecodeFn decode{};                                        // media files for import
    SessionBrain* brain = nullptr;                            // null: the brain is off
    base::Clock* clock = nullptr;                             // null: the system's
    base::TaskRunner* tasks = nullptr;  // null: the App's own, whose failures reach TaskFailed
  };

  // Creates dir/records (0700: recordings are private). The App never writes config.json itself:
  // changes go through config().Update.
  static std::unique_ptr<App> New(std::string dir, Deps deps);
  // Cancels a recording, waits for every task of the App.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::string& Dir() const { return dir_; }
  ConfigStore& config() { return *cfg_; }
  BusyFlags* flags() { return flags_; }
  base::TaskRunner* tasks() { return tasks_; }
  base::Clock* clock() { return clock_; }
  const DecodeFn& decoder() const { return deps_.decode; }
  // A background task failed with `what` (an exception's text): logged, and
  // shown as an error status once the task has given back what it held.
  void TaskFailed(const std::string& what);

  // --- Dictation session ---

  // Starts recording into `target`. Nothing while a session records;
  // kErrJobRunning during a transcription or import; kErrNoModel without the
  // model; the WAV file's or the capture's error. With the brain on, the
  // target's selection (a command may be spoken over it) is asked on a task
  // once the capture runs, so that a slow answer loses no speech; phrases
  // reach the target after it.
  base::Error StartRecording(std::shared_ptr<Target> target, RecordOptions options = {});
  void StopRecording();
  void CancelRecording();
  // Pause and resume a dictaphone session.
  void TogglePause();

  bool Recording() const { return flags_->recording.load() != 0; }
  bool Paused() const { return paused_.load() != 0; }
  bool Busy() const { return flags_->busy.load() != 0; }
  // Seconds written to the current dictaphone file.
  double RecSeconds();
  // The current session's text (recording or transcription).
  std::string SessionText();
  std::vector<std::string> MicDevices();
  // The brain is there and brain_mode is not kOff.
  bool BrainOn();

  // --- Recogniser and models ---

  std::string ModelDir() const { return DataLayout(dir_).SpeechDir(); }
  bool ModelReady();
  bool DiarModelReady();
  // Loads the recogniser once (callers during a load wait for it) and
  // returns it.
  base::Error EnsureRecognizer(std::shared_ptr<SpeechRecognizer>* out);
  // Forgets the loaded recogniser; recognitions running now keep theirs.
  void UnloadRecognizer();
  // Loads the diarization model for one job. The App keeps no reference: the
  // networks and their memory go when the job lets go of them, and the next
  // job loads them again.
  base::Error LoadDiarModel(std::shared_ptr<diarize::Diarizer>* out);
  // Text of 16 kHz samples: loads the recogniser, then waits its turn in the
  // recognition queue behind every phrase handed over before.
  base::Error Recognize(std::span<const float> samples, std::string* text);
  // Download and install what recognition (diarization) needs; block.
  base::Error InstallModel();
  base::Error InstallDiarModel();
  // Asks the running installation to stop.
  void CancelDownload() { cancel_.store(1); }

  // --- Jobs (transcription, import) ---

  // Makes a new session into `target` the current one and returns a job
  // context whose append, recognize, status, diarizer (when diarize_enabled)
  // and clock serve it. The caller holds the busy guard and has checked
  // Recording() after taking it.
  JobContext BeginJob(std::shared_ptr<Target> target);

  // Transcribes the recording at `path` into `target` on a background task;
  // ignored while another job runs, refused while recording.
  void TranscribeRecord(const std::string& path, std::shared_ptr<Target> target);
  // Converts a media file into a new recording and transcribes that into
  // `target`, holding the busy guard throughout; ignored while another job
  // runs, refused while recording.
  void ImportMedia(const std::string& path, std::shared_ptr<Target> target);
  // Phrases recognised in the current session.
  int Parts();

 private:
  App(std::string dir, Deps deps);

  void status(const std::string& text, Kind kind) { events_->Status(text, kind); }
  void progress(const std::string& label, int64_t done, int64_t total) {
    events_->Progress(label, done, total);
  }
  void changed() { events_->Changed(); }
  // Runs `job` on a background task; what it throws reaches TaskFailed.
  void spawn(std::function<void()> job);
  // The busy guard for a job, or null when another job runs or a recording
  // does (then with the status).
  std::shared_ptr<BusyGuard> TakeJob(Job job);
  std::shared_ptr<Session> current();
  // Ends the recording's capture (one caller wins) and closes its file.
  std::shared_ptr<Session> endCapture();
  void onSamples(Session* s, std::span<const float> block);
  void enqueue(const std::shared_ptr<Session>& s, std::vector<float> samples);
  void appendSession(const std::shared_ptr<Session>& s, const std::string& text, bool paragraph,
                     bool phrase);
  void finishSession(const std::shared_ptr<Session>& s);
  // The status of a recording that has started: a command over the
  // selection, or speech.
  void recordingStatus(Session& s);
  base::Error recognizeNow(std::span<const float> samples, std::string* text);
  base::Error loadRuntime();
  base::Error install(bool diar);

  const std::string dir_;
  Deps deps_;
  Events* const events_;
  ConfigStore* const cfg_;
  BusyFlags* const flags_;
  std::unique_ptr<base::TaskRunner> own_tasks_;
  base::TaskRunner* tasks_;
  base::Clock* clock_;
  std::unique_ptr<RecognitionQueue> queue_;

  std::atomic<int32_t> paused_{0};
  std::atomic<int32_t> cancel_{0};

  std::mutex cur_mu_;
  std::shared_ptr<Session> cur_;          // the session SessionText shows; guarded by cur_mu_
  std::shared_ptr<Session> rec_session_;  // the recording one; UI thread under ctl_mu_
  std::mutex ctl_mu_;                     // start, stop, cancel and pause one at a time

  std::mutex rec_mu_;                      // recLoad: loading and unloading
  std::shared_ptr<SpeechRecognizer> rec_;  // guarded by rec_mu_
};

}  // namespace core

#endif  // SLOGAR_CORE_APP_H_
