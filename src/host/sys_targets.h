// The targets of system-wide dictation: another program's window in front.
//
// A ForegroundTarget types each phrase into the window that was in front when
// the dictation began (win::Typer: pasted, or key by key into terminals and
// remote viewers). Once that window cannot be brought back to the front, the
// rest goes to the clipboard, accumulated, and the lost handler is told:
//
//   host::TypingMemory memory;  // one per process
//   auto target = NewForegroundTarget({typer, desk, clock, sleeper, memory, on_lost});
//   core: target->Insert("Привет"); ... target->ReplaceSession(old, tidied);
//
// The window's selection is read on the first Selection() call, not at
// creation, so the microphone starts first; the first Insert() reads it too
// (a leading blank is typed only over no selection).
//
// Thread-safe: the core calls from its tasks, the host reads the texts.
#ifndef SLOGAR_HOST_SYS_TARGETS_H_
#define SLOGAR_HOST_SYS_TARGETS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "core/target.h"
#include "win/foreground.h"
#include "win/typing.h"

namespace host {

// The process's memory of the last typing into another window: which window,
// the last character, when. Thread-safe.
class TypingMemory {
 public:
  void Typed(win::Window w, const std::string& text, std::chrono::steady_clock::time_point at);
  // Whether a dictation into `w` at `now` continues the last typing there
  // (less than 30 minutes ago, and it did not end with white space).
  bool Continues(win::Window w, std::chrono::steady_clock::time_point now);

 private:
  std::mutex mu_;
  win::Window window_ = 0;                        // guarded by mu_
  char32_t last_ = 0;                             // guarded by mu_
  std::chrono::steady_clock::time_point when_{};  // guarded by mu_
};

// What a target of system-wide dictation tells the host besides Target's.
class SysTarget : public core::Target {
 public:
  // Everything put into the window so far.
  virtual std::string InsertedText() = 0;
  // Everything that went to the clipboard instead.
  virtual std::string LostText() = 0;
  // The window's title at the start.
  virtual std::string Title() = 0;
};

struct ForegroundSeams {
  win::Typer& typer;
  win::DesktopWindows& desk;
  base::Clock& clock;
  base::Sleeper& sleeper;
  TypingMemory& memory;
  // Called (from the calling task) after each piece that went to the
  // clipboard.
  std::function<void()> on_lost;
  // The virtual key of the hotkey that may still be held (0: none).
  uint32_t held = 0;
};

// A target on the window in front now (none: every piece is lost). The
// seams' references must outlive it.
std::unique_ptr<SysTarget> NewForegroundTarget(ForegroundSeams seams);

// More text than this (UTF-16 units) is not erased for a replacement.
inline constexpr int64_t kMaxErase = 400;

}  // namespace host

#endif  // SLOGAR_HOST_SYS_TARGETS_H_
