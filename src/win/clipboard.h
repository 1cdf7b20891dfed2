// The clipboard: put text on it and read text from it.
//
// Text is UTF-8 with LF line ends and is cut at its first NUL character (the
// system clipboard holds zero-terminated text). The Windows backend writes
// line ends as CR LF, the convention there, and reads them back as LF. Every implementation may be
// called from any thread; callers never run two clipboard operations at the same time (they come
// one after another from one task).
//
//   auto clip = win::NewClipboard(ui_loop, [&](const std::string& s) { status(s); });
//   worker: if (auto err = clip->SetText(answer)) report(err);
//
// Linux: the desktop's CLIPBOARD selection through GTK
// (gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gtk_clipboard_set_text,
// gtk_clipboard_request_text; gtk_clipboard_wait_for_text on the UI thread
// itself); text read back has LF line ends. GTK lives on the UI thread, so a call from another
// thread is posted to the UI loop and waited for (at most 10 s; an ended loop or no answer gives
// the failure results). Without a desktop the text stays in an in-memory clipboard inside the
// program, and the first text put there is announced once with kWindowlessClipboard. Windows:
// the system clipboard as CF_UNICODETEXT from the calling thread; when
// another program holds it for about 200 ms, reading gives "" and writing
// kErrClipboardRefused.
#ifndef SLOGAR_WIN_CLIPBOARD_H_
#define SLOGAR_WIN_CLIPBOARD_H_

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/task.h"

namespace win {

inline const base::Error kErrClipboardMemory = base::Error::New("буфер обмена: нет памяти");
inline const base::Error kErrClipboardRefused = base::Error::New("буфер обмена не принял текст");

// Said once when text first stays inside the program for want of a desktop.
inline constexpr char kWindowlessClipboard[] = "Нет окна: текст остаётся внутри программы";

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; empty when it holds none or cannot be read.
  virtual std::string Text() = 0;
  // Replaces the clipboard's content by `text` (an empty text empties it).
  // Fails with kErrClipboardMemory or kErrClipboardRefused.
  virtual base::Error SetText(const std::string& text) = 0;
};

// Receives a status text for the user (kWindowlessClipboard).
using Notice = std::function<void(const std::string& text)>;

// The in-memory clipboard of a run without a desktop.
std::unique_ptr<Clipboard> NewMemoryClipboard(Notice notice);

// The desktop's clipboard when HasDesktop() (win/desktop.h), reached through
// `ui`, the loop of the thread that runs the toolkit; else
// NewMemoryClipboard(notice). Call on that UI thread; `ui` must outlive the
// clipboard.
std::unique_ptr<Clipboard> NewClipboard(base::Loop& ui, Notice notice);

// `text` up to its first NUL.
std::string ClipboardCut(const std::string& text);

}  // namespace win

#endif  // SLOGAR_WIN_CLIPBOARD_H_
