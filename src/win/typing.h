// Typing into other programs' windows: pasting through the clipboard without
// losing what the user keeps there, typing key by key, erasing what was
// typed, and reading a window's selection.
//
// Typer drives a KeyInput (win/keyinput.h), a ClipboardOwner and the desktop's
// windows (win/foreground.h), and waits on an injected Clock and Sleeper:
//
//   win::Typer typer(*keys, *owner, *desk, clock, sleeper, log);
//   if (auto err = typer.TypeText(target, "Привет, мир")) report(err);
//   typer.Erase("Привет, мир");           // one Backspace per character
//
// A paste takes a snapshot of every format on the clipboard (text, images,
// file lists...), offers the text, presses Ctrl+V and waits until the
// target itself has read the text: the X client or Windows process of the
// target window, not a clipboard manager that reads every new content. Then,
// and only while the clipboard is still ours (the user copied nothing in the
// meantime), the snapshot goes back. A target that reads nothing within 2 s
// leaves the text on the clipboard, and the log says so. While the clipboard
// stays ours, later pastes reuse the first snapshot.
//
// Every operation of every Typer in the process takes one process-wide lock
// for its whole sequence (dictations can overlap), so keys and clipboard
// contents of two sequences never mix; the remembered content is the
// process's too, so one dictation never takes another's text for the user's.
// Operations may be called from any thread.
#ifndef SLOGAR_WIN_TYPING_H_
#define SLOGAR_WIN_TYPING_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "win/foreground.h"
#include "win/keyinput.h"

namespace win {

// One format of the clipboard's content: its name (an X selection target,
// "image/png"; on Windows a registered format's name or "#" and the number of
// a standard one, "#8" for CF_DIB) and its bytes as the owner gave them.
struct ClipFormat {
  std::string name;
  std::string data;
  bool operator==(const ClipFormat&) const = default;
};
using ClipContent = std::vector<ClipFormat>;

// A snapshot keeps formats of at most 16 MiB each and 64 MiB in all, and
// gives up on the rest after 1 s.
inline constexpr size_t kClipFormatCap = size_t{16} << 20;
inline constexpr size_t kClipTotalCap = size_t{64} << 20;
inline constexpr std::chrono::milliseconds kClipSnapshotTime{1000};

struct ClipNotice {
  enum class Kind { kRead, kLost };
  Kind kind = Kind::kRead;
  uint64_t offer = 0;   // the offer it is about
  uint64_t client = 0;  // kRead: who read it (as WindowFacts::client)
};

// The clipboard as an owner sees it: it offers content, hears who reads it
// and when someone else takes the clipboard. Thread-safe.
class ClipboardOwner {
 public:
  virtual ~ClipboardOwner() = default;
  // Every format on the clipboard now, within the caps above; empty for an
  // empty clipboard or one that does not answer.
  virtual ClipContent Snapshot() = 0;
  // The clipboard's text now; "" for none.
  virtual std::string Text() = 0;
  // Takes the clipboard with `text` in the system's text formats, or with
  // `content` as a snapshot held it (empty: an empty clipboard). Returns the
  // offer's number (never 0), or 0 and sets `*err`.
  virtual uint64_t OfferText(const std::string& text, base::Error* err) = 0;
  virtual uint64_t Offer(const ClipContent& content, base::Error* err) = 0;
  // Whether `offer` is still the clipboard's content.
  virtual bool Holds(uint64_t offer) = 0;
  // The oldest notice not yet taken: a read of an offer's content (of a data
  // format; format lists and time stamps do not count), or the loss of the
  // clipboard to another program.
  virtual std::optional<ClipNotice> Next() = 0;
};

// The desktop's clipboard owner: an X thread with a hidden window on
// DISPLAY (Linux), a message-only window thread (Windows); nullptr with
// kErrNoWindows when there is none.
std::unique_ptr<ClipboardOwner> NewClipboardOwner(base::Error* err);

// How long a paste waits for the target to read, a copy for the target to
// take the clipboard, and the held modifiers to be let go.
inline constexpr std::chrono::milliseconds kReadWait{2000};
inline constexpr std::chrono::milliseconds kCopyWait{500};
inline constexpr std::chrono::milliseconds kModifierWait{500};

// Said to the log when a target took no text: «title» stands for the window.
std::string NotTakenText(std::string_view title);

// Backspaces that erase `typed`: one per character, a CR LF once.
int64_t BackspacesFor(std::string_view typed);

// `text` as keys for KeyInput: code points, line ends (CR LF, CR, LF) as
// '\n', NUL left out.
std::u32string KeysFor(std::string_view text);

class Typer {
 public:
  using Log = std::function<void(const std::string& text)>;
  // Every argument must outlive the typer.
  Typer(KeyInput& keys, ClipboardOwner& clip, DesktopWindows& desk, base::Clock& clock,
        base::Sleeper& sleeper, Log log);

  // Puts `text` into window `target` (which is in front) at its caret: key
  // by key into KeyByKeyClass windows, else pasted as above. `held` is the
  // virtual key of a hotkey that may still be down (0: none): typing waits
  // up to 500 ms for it and the modifiers to be let go.
  base::Error TypeText(Window target, std::string_view text, uint32_t held = 0);
  // Types `text` key by key into the window in front: batches with 15 ms
  // after each, 50 ms at the end.
  base::Error TypeKeys(std::string_view text, uint32_t held = 0);
  // Erases `typed`, the text typed just before, with BackspacesFor(typed)
  // Backspaces: batches with 25 ms after each, 50 ms at the end.
  base::Error Erase(std::string_view typed, uint32_t held = 0);
  // The selection of the window in front: copied with Ctrl+C, waiting until
  // the window takes the clipboard (at most 500 ms); "" when it does not.
  // The clipboard's content comes back afterwards.
  std::string Selection(uint32_t held = 0);
  // The clipboard's text.
  std::string ClipboardText();
  // Leaves `text` on the clipboard (cut at a NUL): later pastes will not
  // put an earlier content back over it.
  base::Error SetClipboardText(std::string_view text);

 private:
  void WaitModifiers(uint32_t held);
  base::Error SendKeys(std::u32string_view keys, std::chrono::milliseconds pause);
  // The content to put back after our offers: a snapshot, or the one taken
  // before while the clipboard has stayed ours since.
  ClipContent Remembered();
  enum class Outcome { kRead, kLost, kNone };
  Outcome WaitRead(uint64_t offer, uint64_t client);
  void Restore(const ClipContent& before, uint64_t offer);
  // Notes `offer` (0: none) as ours, the one the remembered content goes
  // back over. Under the process-wide lock.
  void SetOurs(uint64_t offer);

  KeyInput& keys_;
  ClipboardOwner& clip_;
  DesktopWindows& desk_;
  base::Clock& clock_;
  base::Sleeper& sleeper_;
  Log log_;
};

}  // namespace win

#endif  // SLOGAR_WIN_TYPING_H_
