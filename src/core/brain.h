// Brain: the application core's side of the language-model brain. It runs
// editing commands over a field, a selection or just-dictated text, keeps the
// undo and "continue" records, clears fields with undo, holds the chat, and
// picks the backend that answers from the settings (`brain_mode`: a cloud
// service, a server at an address, Korvel/Ollama/LM Studio on a computer, or
// the local engine). Every request goes through one ChatFn.
//
// The host makes one Brain beside the App, on the same settings store, busy
// flags and events sink, and hands it to the App as the end of its
// dictations (SessionBrain). Jobs (RunCommand, Continue, SendChat and the
// brain's part of FinishDictation) take the busy guard (Job::kBrain); while
// it is held every other job returns silently. Reports go through the
// Events in BrainDeps.
//
// Thread rule: RunCommand, Continue, SendChat, Undo, ClearField, ClearChat,
// CancelBrain, ApplyCloudService and ImportKeys are called on the UI thread
// (RunCommand touches the prompt history); FinishDictation and the steps it
// takes (TransformFor, Cancelled, SelectionCommand, RememberUndo) on the
// dictation session's finishing task; the accessors on any thread. The
// records (undo, continue, chat and its reasoning, the last reasoning) are
// guarded by one lock, and the host reads copies. Background work runs on
// deps.tasks: wait for it (TaskRunner::WaitIdle) before the Brain is
// destroyed.
//
//   core::BrainDeps deps;
//   deps.config = &store;  deps.busy = &flags;  deps.events = &events;  deps.tasks = &tasks;
//   core::Brain brain(std::move(deps));
//   brain.RunCommand(field, field_text, "сделай списком", /*remember=*/true);
#ifndef SLOGAR_CORE_BRAIN_H_
#define SLOGAR_CORE_BRAIN_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/task.h"
#include "brain/chat.h"
#include "brain/history.h"
#include "core/brain_seam.h"
#include "core/busy.h"
#include "core/config_store.h"
#include "core/events.h"
#include "core/kind.h"
#include "core/target.h"
#include "localllm/manager.h"

namespace win {
class Http;
}

namespace core {

inline const base::Error kErrNoEngine = localllm::kErrNoEngine;

// The local llama.cpp engine as the brain sees it. Thread-safe.
class LocalEngine {
 public:
  virtual ~LocalEngine() = default;
  // Starts the engine with `model` when it does not run it yet; sets `*base`
  // to the engine's address.
  virtual base::Error Ensure(const std::string& model, std::string* base) = 0;
  // The model the engine runs now; empty when none.
  virtual std::string Current() = 0;
};

// The engine of a program without one: every Ensure fails with kErrNoEngine.
class NoLocalEngine : public LocalEngine {
 public:
  base::Error Ensure(const std::string& model, std::string* base) override;
  std::string Current() override { return {}; }
};

// The program's engine: a localllm::Manager (which must outlive it).
class ManagedEngine : public LocalEngine {
 public:
  explicit ManagedEngine(localllm::Manager* manager) : manager_(manager) {}
  base::Error Ensure(const std::string& model, std::string* base) override {
    return manager_->Ensure(model, base);
  }
  std::string Current() override { return manager_->Current(); }

 private:
  localllm::Manager* manager_;
};

// Copies the settings' `backend` and `llm_threads` into the engine.
void CopyEngineSettings(const Config& cfg, localllm::Manager* manager);

// Appended to the system message for targets that hold Markdown.
inline constexpr char kMarkdownNote[] =
    "\n\nТекст размечен Markdown: # заголовки, - и 1. списки (вложенные — с отступом в два "
    "пробела), > отступ, таблицы | ячейка | ячейка | со строкой | --- | после заголовка, "
    "**жирный**, *курсив*, <u>подчёркнутый</u>, ~~зачёркнутый~~. Каждая строка — отдельный "
    "абзац. Сохраняй разметку, а если команда просит оформить (списком, таблицей, с "
    "заголовками, выделить важное) — используй её.";
// The user message that asks the model to go on.
inline constexpr char kContinueRequest[] =
    "Продолжай. Продолжи свой предыдущий ответ ровно с того места, где он оборвался, не "
    "повторяя уже написанного и без вступлений. Если задача уже выполнена — доработай и "
    "дополни результат. Выдай только продолжение, одним вариантом.";

struct BrainDeps {
  ConfigStore* config = nullptr;  // required
  BusyFlags* busy = nullptr;      // required; its recording flag holds the jobs back
  Events* events = nullptr;       // required
  // Null: brain::Chat over the program's HTTP client and the request log.
  brain::ChatFn chat;
  LocalEngine* local = nullptr;       // null: NoLocalEngine
  brain::History* history = nullptr;  // null: typed commands are not remembered
  std::function<base::Error(const std::string& text)> set_clipboard;  // required
  base::TaskRunner* tasks = nullptr;                                  // required
  base::Clock* clock = nullptr;  // null: the system clock (request timing)
};

// The leading white space (spaces, tabs, CR, LF) of `source`, the trimmed
// `result`, then the trailing white space of `source`.
std::string KeepEdgeSpaces(const std::string& source, const std::string& result);

class Brain : public SessionBrain {
 public:
  explicit Brain(BrainDeps deps);
  ~Brain() override;
  Brain(const Brain&) = delete;
  Brain& operator=(const Brain&) = delete;

  // brain_mode is not kOff.
  bool BrainOn() const;

  // Runs a typed or chip command over the target's selection or, without
  // one, over `field_text`, in the background. Silent when the command is
  // empty or another job or a recording runs. `remember`: the command as
  // typed goes into the prompt history first.
  void RunCommand(const std::shared_ptr<Target>& target, const std::string& field_text,
                  const std::string& command, bool remember);

  // The model's version of `text` after `command`; TransformFor without a
  // target. Blocks: call it off the UI thread.
  base::Error Transform(const std::string& text, const std::string& command, bool selection,
                        std::string* out);
  // `target` may be null. A successful answer is remembered for "continue"
  // once RememberUndo reports it placed in `target`.
  base::Error TransformFor(Target* target, const std::string& text, const std::string& command,
                           bool selection, std::string* out);

  // Sends `messages` (after the global system prompt) to the configured
  // backend: the answer, or a short Russian error. A cloud model that spent
  // its whole budget on reasoning is asked once more with reasoning room.
  // Blocks: call it off the UI thread.
  base::Error Ask(const std::vector<brain::Message>& messages, const std::string& label,
                  int max_tokens, std::string* answer);

  // Whether "Вернуть как было" / "Продолжай" have something to act on.
  bool CanUndo() const;
  bool CanContinue() const;
  // Puts back the text before the last replacement; when the target refuses,
  // the old text goes to the clipboard.
  void Undo();
  // Asks the model to go on with the last command's answer, in the
  // background.
  void Continue();

  // While a brain job runs: its answer will be dropped.
  void CancelBrain();
  // Reads and clears the stop request; when it was set, reports "Отменено —
  // текст оставлен как есть" and answers true.
  bool Cancelled();

  // Empties the field (its whole text `field_text`), with undo.
  void ClearField(const std::shared_ptr<Target>& target, const std::string& field_text);

  // SessionBrain, on the calling task: SelectionCommand over a selection,
  // else the spoken command or the tidying replaces the dictated text.
  void FinishDictation(const std::shared_ptr<Target>& target, const std::string& text,
                       const std::string& selection) override;
  // A command spoken over the selection `selected`, on the calling task.
  void SelectionCommand(const std::shared_ptr<Target>& target, const std::string& selected,
                        const std::string& spoken);
  // Remembers `new_text`, placed in `target` instead of `old_text`, for
  // "Вернуть как было" until the next recording starts.
  void RememberUndo(const std::shared_ptr<Target>& target, const std::string& old_text,
                    const std::string& new_text);

  // Adds the user's message to the chat and asks for the answer in the
  // background.
  void SendChat(const std::string& text);
  // Empties the chat; an answer still on its way is dropped.
  void ClearChat();
  // "Вы: …" and "Слогарь: …" messages separated by blank lines (CR LF).
  std::string ChatAsText() const;
  std::vector<brain::Message> ChatMessages() const;
  // Assistant message index → the reasoning that came with it.
  std::map<int, std::string> ChatThinking() const;

  // Keeps the reasoning of a request that returned any, and shows it when an
  // answer came with it.
  void NoteThinking(const std::string& thinking, const std::string& answer);
  // The last reasoning kept, which is then forgotten.
  std::string TakeThinking();

  // Switches the brain to cloud service `id` with its key from the stored
  // keys file, and saves the settings. An unknown id changes nothing.
  base::Error ApplyCloudService(const std::string& id);
  // Stores a keys file and switches to its service (the file's default, the
  // current service if the file has its key, else the first id with a key):
  // "Ключи: claude, groq — включён Anthropic Claude".
  base::Error ImportKeys(const std::string& text, std::string* message);

 private:
  struct UndoRecord {
    std::shared_ptr<Target> target;
    std::string old_text;
    std::string new_text;
    int64_t seq = 0;
    int64_t recordings = 0;  // BusyFlags::recordings when it was made
  };
  struct BrainRun {
    std::shared_ptr<Target> target;
    std::vector<brain::Message> msgs;  // as built, before the global system prompt
    std::string out;                   // the text that stands in the target now
  };
  struct PendingRun {
    const Target* target = nullptr;
    std::vector<brain::Message> msgs;
  };

  base::Error ask(const std::vector<brain::Message>& messages, const std::string& label,
                  int max_tokens, bool reasoning, std::string* answer);
  // A job's busy guard, or null (silently) when another job runs.
  std::shared_ptr<BusyGuard> TakeBusy();
  // Gives the busy flag back and reports the change however a job ends.
  struct JobEnd {
    Brain* self;
    BusyGuard* guard;
    ~JobEnd();
  };
  bool Idle() const;
  // An undo record stands and no recording has started since it was made.
  // Caller holds brain_mu_.
  bool undoLive() const;
  void Report(const std::string& text, Kind kind) const;
  void Changed() const;
  // Puts `text` on the clipboard and reports `done` (KindWarn).
  void ToClipboard(const std::string& text, const std::string& done) const;
  // Places `result` in the target instead of `text` and remembers it.
  bool Place(const std::shared_ptr<Target>& target, const std::string& text,
             const std::string& result);
  // Replaces the dictated `old_text` by the answer to `command` over `text`.
  void replaceDictation(const std::shared_ptr<Target>& target, const std::string& old_text,
                        const std::string& text, const std::string& command);

  BrainDeps deps_;
  NoLocalEngine no_engine_;
  std::unique_ptr<win::Http> http_;  // the default chat's client

  mutable std::mutex brain_mu_;
  std::optional<UndoRecord> last_undo_;    // guarded by brain_mu_
  std::optional<BrainRun> last_brain_;     // guarded by brain_mu_
  std::optional<PendingRun> pending_;      // guarded by brain_mu_
  std::vector<brain::Message> chat_;       // guarded by brain_mu_
  std::map<int, std::string> chat_think_;  // guarded by brain_mu_
  int64_t chat_gen_ = 0;                   // guarded by brain_mu_; ClearChat bumps it
  std::string last_think_;                 // guarded by brain_mu_
  int64_t undo_seq_ = 0;                   // guarded by brain_mu_
};

}  // namespace core

#endif  // SLOGAR_CORE_BRAIN_H_
