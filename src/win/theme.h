// The desktop's colour scheme: whether it prefers dark colours, and notice
// when that changes.
//
//   auto theme = win::SystemTheme::Watch([&](bool dark) { window->SetDark(dark); });
//   window->SetDark(theme->Dark());
//
// Linux: the desktop portal's setting org.freedesktop.appearance
// color-scheme on the session bus (Settings.ReadOne, else the older Read;
// 1 means prefer dark), its changes from the portal's SettingChanged
// signal; without a session bus or a running portal the answer is light.
// Windows: AppsUseLightTheme under the current user's
// Software\Microsoft\Windows\CurrentVersion\Themes\Personalize (0 means
// dark); changes reach the windows as WM_SETTINGCHANGE, whose handlers ask
// Dark() again, so the callback is not called.
//
// UI thread only: Watch, Dark and the callback run on it.
#ifndef SLOGAR_WIN_THEME_H_
#define SLOGAR_WIN_THEME_H_

#include <functional>
#include <memory>

namespace win {

class SystemTheme {
 public:
  // `changed` gets the new answer after every change (it may be null).
  static std::unique_ptr<SystemTheme> Watch(std::function<void(bool dark)> changed);
  virtual ~SystemTheme() = default;
  // Whether the desktop prefers dark colours now.
  virtual bool Dark() = 0;
};

}  // namespace win

#endif  // SLOGAR_WIN_THEME_H_
