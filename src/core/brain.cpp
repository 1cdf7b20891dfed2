/*
 * Turns editing commands, dictated text and chat questions into model requests, and puts the
 * answers back into a target, the clipboard or the chat. The editing paths go through
 * TransformFor, then ask, then the target's ReplaceSession; a successful replacement leaves an
 * undo record and, through pending_, a "continue" record. Typed commands, continuation and chat
 * run as spawned tasks that hold a shared busy guard, while dictation works on its caller's task.
 * One mutex guards the records, and the code lets go of it before calling a target, the events
 * sink or the model.
 */
#include "core/brain.h"

#include <algorithm>

#include "base/utf8.h"
#include "brain/cloud.h"
#include "brain/debug.h"
#include "brain/network.h"
#include "brain/prompts.h"
#include "core/words.h"
#include "win/http.h"

namespace core {
namespace {

using brain::Message;

// The chat window sent with each question.
constexpr size_t kChatWindow = 20;

bool Blank(std::string_view s) { return base::utf8::Trim(s).empty(); }

// These four are single ASCII bytes, so testing byte by byte cannot cut through a multi-byte UTF-8
// character.
bool EdgeSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `err` with every copy of `key` masked, so a server that quotes the key back
// never puts it on the status line.
base::Error Scrub(const base::Error& err, const std::string& key) {
  // An empty key would be "found" at position 0 of any text, so the length test also keeps errors
  // of requests without a key unchanged. Keys of one to three characters are not masked.
  if (err.ok() || key.size() < 4 || err.text().find(key) == std::string::npos) return err;
  return base::Error::New(brain::HideSecret(err.text(), key));
}

// Sets the configuration to cloud service `svc` with its key from the
// stored keys file.
void UseService(Config& c, const brain::CloudService& svc) {
  // `entry` points into this local map, so it must be used up before the function returns. When
  // the stored file does not parse or lacks the service, `entry` stays null and the service is
  // selected all the same.
  brain::KeysFile file;
  const brain::KeyEntry* entry = nullptr;
  if (brain::ParseKeys(c.cloud_keys, &file).ok()) {
    auto it = file.keys.find(svc.id);
    if (it != file.keys.end()) entry = &it->second;
  }
  c.brain_mode = BrainMode::kCloud;
  c.cloud_service = svc.id;
  c.cloud_base = brain::BaseFor(svc, entry);
  c.cloud_model = svc.model;
  // Written even without an entry, so the key of the previously chosen service is not sent to the
  // new one. ask() then stops at the empty key with its own message.
  c.cloud_key = entry != nullptr ? entry->key : "";
}

}  // namespace

void CopyEngineSettings(const Config& cfg, localllm::Manager* manager) {
  manager->SetEngine(std::string(Word(cfg.backend)), static_cast<int>(cfg.llm_threads));
}

base::Error NoLocalEngine::Ensure(const std::string& model, std::string* base) {
  (void)model;
  // Cleared so that the caller cannot go on with an address left from an earlier call.
  base->clear();
  return kErrNoEngine;
}

// For source "  abc\n" and result " xyz ", lead is 2 and trail is 5, which gives "  xyz\n". When
// the source is all white space, trail stops at lead (the full length), so the space is kept once
// and not doubled.
std::string KeepEdgeSpaces(const std::string& source, const std::string& result) {
  size_t lead = 0;
  while (lead < source.size() && EdgeSpace(source[lead])) ++lead;
  size_t trail = source.size();
  while (trail > lead && EdgeSpace(source[trail - 1])) --trail;
  return source.substr(0, lead) + std::string(base::utf8::Trim(result)) + source.substr(trail);
}

Brain::Brain(BrainDeps deps) : deps_(std::move(deps)) {
  // `local` may now point at this object's own member, which a copied Brain would still share;
  // copying is deleted in the class.
  if (deps_.local == nullptr) deps_.local = &no_engine_;
  if (!deps_.chat) {
    http_ = win::NewHttp();
    brain::Client client{brain::NetworkFn(*http_),
                         deps_.clock != nullptr ? deps_.clock : &base::SystemClock(),
                         &brain::DebugLog()};
    deps_.chat = brain::ChatOver(std::move(client));
  }
}

// Defined here because win::Http is only declared in the header, and unique_ptr needs the complete
// type to delete it.
Brain::~Brain() = default;

void Brain::Report(const std::string& text, Kind kind) const { deps_.events->Status(text, kind); }

void Brain::Changed() const { deps_.events->Changed(); }

// Two separate reads, so the answer may be out of date at once. RunCommand, Continue and SendChat
// use it as an early exit and still test the guard they get from TakeBusy.
bool Brain::Idle() const {
  return deps_.busy->busy.load() == 0 && deps_.busy->recording.load() == 0;
}

bool Brain::undoLive() const {
  // A record made when the counter stood at 3 stops being live once it reads 4. It is not erased
  // then, just no longer offered.
  return last_undo_ && last_undo_->recordings == deps_.busy->recordings.load();
}

Brain::JobEnd::~JobEnd() {
  // The flag goes down before the change is announced, so a listener that looks at the busy state
  // in response already finds this job finished.
  guard->Release();
  self->Changed();
}

std::shared_ptr<BusyGuard> Brain::TakeBusy() { return TakeShared(deps_.busy, Job::kBrain); }

void Brain::ToClipboard(const std::string& text, const std::string& done) const {
  // A missing clipboard function is handled as a failed copy. Error converts to true when it holds
  // a failure.
  base::Error err =
      deps_.set_clipboard ? deps_.set_clipboard(text) : base::Error::New("буфер обмена недоступен");
  if (err) {
    Report("Буфер обмена: " + err.text(), KindError);
    return;
  }
  Report(done, KindWarn);
}

bool Brain::BrainOn() const { return deps_.config->Snapshot().brain_mode != BrainMode::kOff; }

// ---- asking -------------------------------------------------------------

base::Error Brain::Ask(const std::vector<Message>& messages, const std::string& label,
                       int max_tokens, std::string* answer) {
  return ask(messages, label, max_tokens, false, answer);
}

// Takes address, key and model from one settings snapshot, so a save in the middle cannot mix two
// backends. An incomplete setting ends the call before anything is sent. `label` is reported in
// local mode alone, once the engine is ready; the callers announce the other modes themselves.
base::Error Brain::ask(const std::vector<Message>& messages, const std::string& label,
                       int max_tokens, bool reasoning, std::string* answer) {
  answer->clear();
  const Config cfg = deps_.config->Snapshot();
  brain::ChatArgs args;
  args.messages = brain::WithSystem(messages, cfg.prompt_system);
  args.max_tokens = max_tokens;
  const BrainMode mode = cfg.brain_mode;
  if (mode == BrainMode::kCloud) {
    const brain::CloudService* svc = brain::ServiceByID(cfg.cloud_service);
    // The saved address wins over the one in the service table, and the model below follows the
    // same rule. An id missing from the table therefore still works if both are saved.
    args.base = !cfg.cloud_base.empty() ? cfg.cloud_base : svc != nullptr ? svc->base : "";
    if (args.base.empty() || args.base.find(brain::kAccountPlaceholder) != std::string::npos) {
      return base::Error::New("не задан адрес сервиса: Настройки → Мозг → Облачный сервис");
    }
    if (cfg.cloud_key.empty()) {
      return base::Error::New("нет ключа API: Настройки → Мозг → Облачный сервис");
    }
    args.key = cfg.cloud_key;
    args.model = !cfg.cloud_model.empty() ? cfg.cloud_model : svc != nullptr ? svc->model : "";
    if (svc != nullptr) args.extras = svc->extras;
    if (reasoning) {
      // Effort is raised just for a service whose extras already carry this field; the others get
      // the larger budget and the longer timeout alone.
      if (args.extras.is_object() && args.extras.contains("reasoning_effort")) {
        args.extras["reasoning_effort"] = "high";  // a copy: the table stays as it is
      }
      // Replaces the caller's limit: a command that came with 1024 tokens gets 16384 on this pass.
      args.max_tokens = 16384;
      args.timeout = std::chrono::seconds(300);
    }
    brain::ChatResult r = deps_.chat(args);
    NoteThinking(r.thinking, r.answer);
    // `!reasoning` limits this to one repeat, since the second call passes true. Continue passes
    // true from the start in cloud mode, so there the missing answer comes straight back as an
    // error.
    if (r.answer.empty() && !reasoning && r.err.Is(brain::kErrNoAnswer)) {
      Report("Модель рассуждает — даю время до итогового ответа…", KindInfo);
      return ask(messages, label, max_tokens, true, answer);
    }
    *answer = std::move(r.answer);
    return Scrub(r.err, args.key);
  }
  if (mode == BrainMode::kLocal) {
    if (cfg.local_model.empty()) {
      return base::Error::New("нейронка не выбрана: Настройки → Мозг → На этом компьютере");
    }
    if (deps_.local->Current() != cfg.local_model) Report("Запускаю нейронку…", KindInfo);
    // Called even when the model is already running, because this is what fills in the address.
    // The model name stays unset in the request.
    if (base::Error err = deps_.local->Ensure(cfg.local_model, &args.base)) return err;
    Report(label, KindInfo);
  } else if (mode == BrainMode::kServer) {
    if (cfg.server_base.empty())
      return base::Error::New("не задан адрес сервера: Настройки → Мозг");
    args.base = cfg.server_base;
    args.key = cfg.server_key;
    args.model = cfg.server_model;
  } else if (mode == BrainMode::kPc) {
    if (cfg.pc_base.empty()) {
      return base::Error::New("не задан адрес Korvel/Ollama: Настройки → Мозг");
    }
    args.base = cfg.pc_base;
    args.key = cfg.pc_key;
    args.model = cfg.pc_model;
  } else {
    return base::Error::New("мозг выключен: Настройки → Мозг");
  }
  // Reached by the local, server and PC modes; the cloud branch has returned above.
  args.no_think = true;
  brain::ChatResult r = deps_.chat(args);
  NoteThinking(r.thinking, r.answer);
  *answer = std::move(r.answer);
  return Scrub(r.err, args.key);
}

base::Error Brain::Transform(const std::string& text, const std::string& command, bool selection,
                             std::string* out) {
  return TransformFor(nullptr, text, command, selection, out);
}

// Builds the messages, asks, and reduces the answer to one variant. On success the messages are
// parked in pending_ until RememberUndo confirms the placement. They are kept without the global
// system prompt, because ask adds it to its own list and would otherwise add it twice when
// Continue sends them again.
base::Error Brain::TransformFor(Target* target, const std::string& text, const std::string& command,
                                bool selection, std::string* out) {
  out->clear();
  const Config cfg = deps_.config->Snapshot();
  std::vector<Message> msgs =
      brain::MessagesFor(text, command, selection, cfg.prompt_dictation, cfg.prompt_selection);
  if (target != nullptr) {
    // The notes rely on MessagesFor putting the system message first.
    if (target->Markdown()) msgs[0].content += kMarkdownNote;
    std::string before, after;
    // In cloud mode the text around the cursor is left out unless doc_context_cloud is set; the
    // target is then not even asked for it.
    const bool context_allowed = cfg.brain_mode != BrainMode::kCloud || cfg.doc_context_cloud;
    if (context_allowed && target->Context(&before, &after)) {
      const std::string note = brain::ContextNote(before, after);
      if (!note.empty()) msgs[0].content += "\n\n" + note;
    }
  }
  std::string answer;
  base::Error err = ask(msgs, brain::ActionLabel(command), 1024, false, &answer);
  *out = brain::OneVariant(answer);
  // An answer that was nothing but a heading would wipe the text.
  if (err.ok() && Blank(*out)) err = brain::kErrNoAnswer;
  if (err.ok() && target != nullptr) {
    std::lock_guard<std::mutex> lock(brain_mu_);
    // The raw pointer is later compared by address and not dereferenced, so it need not keep the
    // target alive.
    pending_ = PendingRun{target, std::move(msgs)};
  }
  return err;
}

// ---- commands -----------------------------------------------------------

bool Brain::Place(const std::shared_ptr<Target>& target, const std::string& text,
                  const std::string& result) {
  // The record is made after the target has accepted the text, so a refused replacement leaves the
  // earlier undo record standing.
  if (!target->ReplaceSession(text, result)) return false;
  RememberUndo(target, text, result);
  return true;
}

void Brain::RememberUndo(const std::shared_ptr<Target>& target, const std::string& old_text,
                         const std::string& new_text) {
  std::lock_guard<std::mutex> lock(brain_mu_);
  // `seq` lets Undo tell this record from a newer one, and the recordings count lets undoLive see
  // that a recording has started since.
  last_undo_ = UndoRecord{target, old_text, new_text, ++undo_seq_, deps_.busy->recordings.load()};
  // The answer now stands in the target: it can be continued from there.
  if (pending_ && pending_->target == target.get()) {
    last_brain_ = BrainRun{target, std::move(pending_->msgs), new_text};
  }
  // Dropped even when it belonged to another target, so its messages cannot be tied to a later
  // replacement.
  pending_.reset();
}

void Brain::RunCommand(const std::shared_ptr<Target>& target, const std::string& field_text,
                       const std::string& command, bool remember) {
  const std::string cmd = brain::StripAddress(command);
  if (cmd.empty() || !Idle()) return;
  // Stored as typed, before the address is stripped, and before the text is checked: a command
  // given over an empty field is remembered, one refused because of a running job is not.
  if (remember && deps_.history != nullptr) deps_.history->Add(command);
  // Selection and text are read here, before the task starts, so the model works on what stood
  // there when the command was given. ReplaceSession later receives that same text as the part to
  // replace.
  const std::string selected = target->Selection();
  const bool selection = !Blank(selected);
  const std::string text = selection ? selected : field_text;
  if (Blank(text)) {
    Report("Нет текста для обработки", KindWarn);
    return;
  }
  // Taken before the task is spawned, so a second command cannot slip in while the first waits to
  // start. The lambda's copy keeps the guard alive until the job ends.
  std::shared_ptr<BusyGuard> guard = TakeBusy();
  if (!guard) return;
  Changed();
  deps_.tasks->Spawn([this, guard, target, text, cmd, selection] {
    JobEnd done{this, guard.get()};
    Report(brain::ActionLabel(cmd), KindInfo);
    std::string result;
    base::Error err = TransformFor(target.get(), text, cmd, selection, &result);
    // Asked before `err` is looked at, so a cancelled job that also failed reports the
    // cancellation alone.
    if (Cancelled()) return;
    if (err) {
      Report("Мозг: " + err.text(), KindError);
      return;
    }
    // TransformFor's answer need not keep the selection's outer white space. Without this, a
    // selection ending in a line break could run into the next paragraph.
    if (selection) result = KeepEdgeSpaces(text, result);
    if (Place(target, text, result)) {
      Report(selection ? "Готово (над выделенным). Не понравилось — «Вернуть как было»"
                       : "Готово. Не понравилось — «Вернуть как было»",
             KindOK);
      return;
    }
    ToClipboard(result, "Заменить текст на месте не вышло — ответ скопирован в буфер обмена");
  });
}

// A selection comes first: the dictated words are then the command and the selection is the text.
// Otherwise a command found in the speech is used, and failing that the first chip.
void Brain::FinishDictation(const std::shared_ptr<Target>& target, const std::string& text,
                            const std::string& selection) {
  if (!Blank(selection)) {
    SelectionCommand(target, selection, text);
    return;
  }
  const brain::ParsedCommand cmd = brain::ParseCommand(text);
  if (cmd.found) {
    // The model sees just the part before the command, but the whole dictated text is replaced, so
    // the spoken command disappears from the target too.
    replaceDictation(target, text, cmd.before, cmd.command);
    return;
  }
  // Tidying with the first chip; the built-in one when the list was emptied
  // since the session looked.
  const Config cfg = deps_.config->Snapshot();
  // `chips` may refer into `cfg`, so the snapshot has to stay a named local for as long as the
  // list is used.
  const std::vector<Chip>& chips = cfg.chips.empty() ? BuiltinChips() : cfg.chips;
  replaceDictation(target, text, text, chips.front().command);
}

void Brain::replaceDictation(const std::shared_ptr<Target>& target, const std::string& old_text,
                             const std::string& text, const std::string& command) {
  std::shared_ptr<BusyGuard> guard = TakeBusy();
  // Unlike RunCommand this reports the refusal, because the dictated text has already been
  // inserted and stays unedited.
  if (!guard) {
    Report("Мозг: занят другим запросом. Текст вставлен как есть", KindWarn);
    return;
  }
  Report(brain::ActionLabel(command), KindInfo);
  std::string result;
  base::Error err = TransformFor(target.get(), text, command, false, &result);
  if (Cancelled()) return;
  if (err) {
    Report("Мозг: " + err.text() + ". Текст вставлен как есть", KindWarn);
    return;
  }
  if (target->ReplaceSession(old_text, result)) {
    // The dictated text goes back the way it was inserted.
    RememberUndo(target, target->Literal(old_text), result);
    Report("Мозг поправил текст (" + std::to_string(CountWords(result)) +
               " сл.) — можно вернуть как было",
           KindOK);
    return;
  }
  ToClipboard(
      result,
      "Мозг ответил, но заменить текст в этом окне нельзя — ответ скопирован в буфер обмена");
}

void Brain::SelectionCommand(const std::shared_ptr<Target>& target, const std::string& selected,
                             const std::string& spoken) {
  std::string cmd = brain::StripAddress(spoken);
  // Drops closing marks of a dictated phrase: "короче !." becomes "короче". A question mark or a
  // comma stays. The stripped form goes both to the model and into the status line.
  while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '.' || cmd.back() == '!')) {
    cmd.pop_back();
  }
  if (cmd.empty()) {
    Report("Команду не расслышал — выделенное не тронуто", KindWarn);
    return;
  }
  std::shared_ptr<BusyGuard> guard = TakeBusy();
  if (!guard) {
    Report("Мозг: занят другим запросом. Выделенное не тронуто", KindWarn);
    return;
  }
  Report(brain::ActionLabel(cmd), KindInfo);
  std::string result;
  base::Error err = TransformFor(target.get(), selected, cmd, true, &result);
  if (Cancelled()) return;
  if (err) {
    Report("Мозг: " + err.text() + ". Выделенное не тронуто", KindError);
    return;
  }
  result = KeepEdgeSpaces(selected, result);
  if (Place(target, selected, result)) {
    Report("Готово: «" + cmd + "» над выделенным. Не понравилось — «Вернуть как было»", KindOK);
    return;
  }
  ToClipboard(result, "Заменить выделенное не вышло — ответ скопирован в буфер обмена");
}

// ---- undo, continue, cancel, clear --------------------------------------

bool Brain::CanUndo() const {
  std::lock_guard<std::mutex> lock(brain_mu_);
  return undoLive();
}

bool Brain::CanContinue() const {
  std::lock_guard<std::mutex> lock(brain_mu_);
  return last_brain_.has_value();
}

// Works on a copy of the record, so the mutex is free while the target and the events sink are
// called; a listener that asks CanUndo in response would otherwise block on it.
void Brain::Undo() {
  std::optional<UndoRecord> undo;
  {
    std::lock_guard<std::mutex> lock(brain_mu_);
    if (undoLive()) undo = last_undo_;
  }
  if (!undo) return;
  if (undo->target->ReplaceSession(undo->new_text, undo->old_text)) {
    Report("Вернул как было", KindOK);
  } else {
    // The text before the brain must not be lost with the record.
    base::Error err = deps_.set_clipboard ? deps_.set_clipboard(undo->old_text)
                                          : base::Error::New("буфер обмена недоступен");
    if (err) {
      Report("Вернуть на место не вышло: " + err.text(), KindError);
      return;  // the record stays for another try
    }
    Report("Вернуть на место не вышло — прежний текст скопирован в буфер обмена", KindWarn);
  }
  {
    std::lock_guard<std::mutex> lock(brain_mu_);
    // The answer no longer stands in the target, so there is nothing left to continue. Comparing
    // the text also covers an answer that Continue has lengthened.
    if (last_brain_ && last_brain_->out == undo->new_text) last_brain_.reset();
    // A record made while the target was being changed has a higher number and survives: undoing
    // number 5 does not erase number 6.
    if (last_undo_ && last_undo_->seq == undo->seq) last_undo_.reset();
  }
  Changed();
}

// Sends the remembered messages again with the current answer and a request to go on, then
// replaces that answer by the joined text. The run is copied out under the lock, so the job is
// unaffected if the record changes meanwhile.
void Brain::Continue() {
  std::optional<BrainRun> run;
  {
    std::lock_guard<std::mutex> lock(brain_mu_);
    run = last_brain_;
  }
  if (!run || !Idle()) return;
  std::shared_ptr<BusyGuard> guard = TakeBusy();
  if (!guard) return;
  Changed();
  deps_.tasks->Spawn([this, guard, run = std::move(*run)] {
    JobEnd done{this, guard.get()};
    const bool cloud = deps_.config->Snapshot().brain_mode == BrainMode::kCloud;
    Report(cloud ? "Продолжаю: модель рассуждает до итогового ответа…" : "Продолжаю…", KindInfo);
    std::vector<Message> msgs = run.msgs;
    // A system and user pair becomes system, user, assistant, user, so the model sees its own text
    // as the turn to extend.
    msgs.push_back({"assistant", run.out});
    msgs.push_back({"user", kContinueRequest});
    std::string answer;
    base::Error err = ask(msgs, "Продолжаю…", 1024, cloud, &answer);
    if (Cancelled()) return;
    if (err) {
      Report("Мозг: " + err.text(), KindError);
      return;
    }
    const std::string continuation(base::utf8::Trim(brain::OneVariant(answer)));
    if (continuation.empty()) {
      Report("Мозг считает, что добавить нечего", KindWarn);
      return;
    }
    const std::string joined = brain::JoinContinuation(run.out, continuation);
    // The target must still hold the earlier answer. If it refuses, just the new part goes to the
    // clipboard.
    if (!run.target->ReplaceSession(run.out, joined)) {
      ToClipboard(continuation,
                  "Прежний ответ в окне уже изменён — продолжение скопировано в буфер обмена");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(brain_mu_);
      // The old text here is the answer before the continuation, so one undo removes the added
      // part and not the whole answer.
      last_undo_ =
          UndoRecord{run.target, run.out, joined, ++undo_seq_, deps_.busy->recordings.load()};
      // Undo does not wait for this job, so the record may be gone or belong to another run by
      // now. Only `out` changes: the next continuation sends the joined text as a single assistant
      // turn, and the list does not grow.
      if (last_brain_ && last_brain_->target == run.target && last_brain_->out == run.out) {
        last_brain_->out = joined;
      }
    }
    Report("Продолжил. Не понравилось — «Вернуть как было»", KindOK);
  });
}

void Brain::CancelBrain() {
  if (deps_.busy->running() != Job::kBrain) return;
  // This does not interrupt the request. The editing jobs read the flag once the model has
  // returned, and the busy flag stays up until then.
  deps_.busy->brain_stop.store(1);
  Report("Отменяю — ответ нейронки не будет применён", KindInfo);
}

bool Brain::Cancelled() {
  // Reads and clears in one atomic step, so a second call for the same request answers false. A
  // job should ask once and act on the result.
  if (deps_.busy->brain_stop.exchange(0) == 0) return false;
  Report("Отменено — текст оставлен как есть", KindWarn);
  return true;
}

void Brain::ClearField(const std::shared_ptr<Target>& target, const std::string& field_text) {
  if (field_text.empty() || !Idle()) return;
  if (!target->ReplaceSession(field_text, "")) return;
  {
    std::lock_guard<std::mutex> lock(brain_mu_);
    // The empty new text makes Undo replace "" with the old field text. The "continue" record goes
    // as well, since the answer it would extend has been removed.
    last_undo_ = UndoRecord{target, field_text, "", ++undo_seq_, deps_.busy->recordings.load()};
    last_brain_.reset();
  }
  Report("Поле очищено. Передумали — «Вернуть как было»", KindOK);
  Changed();
}

// ---- chat ---------------------------------------------------------------

void Brain::SendChat(const std::string& text) {
  const std::string question(base::utf8::Trim(text));
  if (question.empty() || !Idle()) return;
  if (!BrainOn()) {
    Report("Для общения включите мозг: Настройки → Мозг", KindWarn);
    return;
  }
  std::shared_ptr<BusyGuard> guard = TakeBusy();
  if (!guard) return;
  int64_t gen;
  {
    std::lock_guard<std::mutex> lock(brain_mu_);
    chat_.push_back({"user", question});
    // Read under the same lock as the push, so the number belongs to the very chat that holds the
    // question.
    gen = chat_gen_;
  }
  Changed();
  deps_.events->ChatChanged();
  deps_.tasks->Spawn([this, guard, gen] {
    JobEnd done{this, guard.get()};
    std::vector<Message> msgs = {{"system", deps_.config->Snapshot().ChatPromptText()}};
    {
      std::lock_guard<std::mutex> lock(brain_mu_);
      // With 25 messages `from` starts at 5, which is an assistant turn in an alternating chat;
      // the loop below moves it to 6 and 19 messages are sent.
      size_t from = chat_.size() > kChatWindow ? chat_.size() - kChatWindow : 0;
      // Anthropic refuses a conversation that opens with the assistant.
      while (from < chat_.size() && chat_[from].role == "assistant") ++from;
      msgs.insert(msgs.end(), chat_.begin() + static_cast<std::ptrdiff_t>(from), chat_.end());
    }
    Report("Думает…", KindInfo);
    // Throws away reasoning left by an earlier request. A reply without reasoning does not
    // overwrite it, so it would otherwise be attached to this answer.
    TakeThinking();
    std::string answer;
    base::Error err = ask(msgs, "Думает…", 2048, false, &answer);
    const std::string thinking = TakeThinking();
    {
      std::lock_guard<std::mutex> lock(brain_mu_);
      // Returns without a report; `done` still frees the busy flag, and ClearChat has already
      // announced the change.
      if (chat_gen_ != gen) return;  // cleared meanwhile: the answer has no place
      if (err) {
        // Removes the unanswered question, so the next one does not follow it as a second user
        // turn in a row.
        if (!chat_.empty() && chat_.back().role == "user") chat_.pop_back();
      } else {
        chat_.push_back({"assistant", answer});
        // The key is the index of the message just added: 3 when the chat now holds four. Indexes
        // stay valid because answers are only appended, and ClearChat empties both containers
        // together.
        if (!thinking.empty()) chat_think_[static_cast<int>(chat_.size() - 1)] = thinking;
      }
    }
    if (err) {
      Report("Мозг: " + err.text(), KindError);
    } else {
      Report("Ответ получен", KindOK);
    }
    deps_.events->ChatChanged();
  });
}

void Brain::ClearChat() {
  {
    std::lock_guard<std::mutex> lock(brain_mu_);
    chat_.clear();
    chat_think_.clear();
    // Clearing is allowed while an answer is awaited. A job that noted 0 finds 1 here and drops
    // its answer.
    ++chat_gen_;
  }
  deps_.events->ChatChanged();
}

std::string Brain::ChatAsText() const {
  std::lock_guard<std::mutex> lock(brain_mu_);
  std::string out;
  for (size_t i = 0; i < chat_.size(); ++i) {
    if (i > 0) out += "\r\n\r\n";
    // The system prompt is not stored in chat_, so it does not appear in this text.
    out += (chat_[i].role == "user" ? "Вы: " : "Слогарь: ") + chat_[i].content;
  }
  return out;
}

std::vector<Message> Brain::ChatMessages() const {
  std::lock_guard<std::mutex> lock(brain_mu_);
  return chat_;
}

std::map<int, std::string> Brain::ChatThinking() const {
  std::lock_guard<std::mutex> lock(brain_mu_);
  return chat_think_;
}

void Brain::NoteThinking(const std::string& thinking, const std::string& answer) {
  // Leaves the previously kept reasoning in place. The event below is raised outside the lock, so
  // its handler may read the chat.
  if (thinking.empty()) return;
  {
    std::lock_guard<std::mutex> lock(brain_mu_);
    last_think_ = thinking;
  }
  if (!answer.empty()) deps_.events->Reasoning(thinking);
}

std::string Brain::TakeThinking() {
  std::lock_guard<std::mutex> lock(brain_mu_);
  return std::exchange(last_think_, std::string());
}

// ---- services and keys --------------------------------------------------

base::Error Brain::ApplyCloudService(const std::string& id) {
  const brain::CloudService* svc = brain::ServiceByID(id);
  // An unknown id returns the empty error, which callers see as success.
  if (svc == nullptr) return {};
  return deps_.config->Update([svc](Config& c) { UseService(c, *svc); });
}

base::Error Brain::ImportKeys(const std::string& text, std::string* message) {
  message->clear();
  brain::KeysFile file;
  if (base::Error err = brain::ParseKeys(text, &file)) return err;
  std::string id = file.default_id;
  if (id.empty()) {
    const std::string current = deps_.config->Snapshot().cloud_service;
    // The current service is preferred if the file has its key. Otherwise the map's order decides:
    // "claude" comes before "groq".
    id = file.keys.count(current) > 0 ? current : file.keys.begin()->first;  // byte order
  }
  const brain::CloudService* svc = brain::ServiceByID(id);
  base::Error err = deps_.config->Update([&](Config& c) {
    // Must come before UseService, which reads the key from c.cloud_keys; the other way round it
    // would pick the key from the previous file.
    c.cloud_keys = text;
    UseService(c, *svc);
  });
  // `message` is still empty here, so a failed save does not announce a switch.
  if (err) return err;
  std::string ids;
  for (const auto& [key_id, entry] : file.keys) ids += (ids.empty() ? "" : ", ") + key_id;
  *message = "Ключи: " + ids + " — включён " + svc->name;
  return {};
}

}  // namespace core
