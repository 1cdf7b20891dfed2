// A standard message box, shown before or without any window of our own.
//
// MessageBox returns when the user has closed the box. With no desktop to
// show it on (no display, or the toolkit cannot start), the caption and text
// go to standard error instead, so a message is never lost:
//
//   win::MessageBox("Слогарь закрылся с ошибкой. …", "Слогарь", win::MessageIcon::kError);
//
// Linux: a GTK 3 dialog when HasDesktop() (win/desktop.h). Windows:
// MessageBoxW with MB_ICONERROR or MB_ICONINFORMATION and no owner (a desktop
// is always there); the Windows file undefines the windows.h MessageBox macro
// after the include.
//
// Call from the start thread (or the UI thread once one runs). Texts are UTF-8.
#ifndef SLOGAR_WIN_MESSAGEBOX_H_
#define SLOGAR_WIN_MESSAGEBOX_H_

#include <string>

namespace win {

enum class MessageIcon { kError, kInformation };

void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon);

}  // namespace win

#endif  // SLOGAR_WIN_MESSAGEBOX_H_
