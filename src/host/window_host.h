// The window host's start: the page server, the bridge, the main view (a
// GTK window, or a browser told the address), the pages' handlers, and the
// recogniser's background load.
//
//   base::Error err;
//   auto host = host::WindowHost::Start({.events = &events, .app = app.get(), ...}, &err);
//   if (!host) Fail(err);
//   loop->Run();  // until the page's quit or a closed window calls opts.quit
//
// Everything runs on the UI thread, the thread of `loop`: Start, Show and
// the destructor too (after the loop has ended).
#ifndef SLOGAR_HOST_WINDOW_HOST_H_
#define SLOGAR_HOST_WINDOW_HOST_H_

#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/task.h"
#include "brain/history.h"
#include "core/app.h"
#include "core/brain.h"
#include "host/window_control.h"
#include "win/clipboard.h"
#include "win/http.h"

namespace host {

struct WindowHostOptions {
  core::Events* events = nullptr;  // required: the core's, shared by app and brain
  core::App* app = nullptr;        // required
  core::Brain* brain = nullptr;    // required
  // The local engine, for the brain settings' installs and tests; null:
  // the settings have no local engine.
  localllm::Manager* engine = nullptr;
  brain::History* history = nullptr;    // may be null
  base::Loop* loop = nullptr;           // required: the UI thread's loop
  win::Clipboard* clipboard = nullptr;  // required
  base::Clock* clock = nullptr;         // required
  base::Sleeper* sleeper = nullptr;     // required: the update checks' waits
  win::Http* http = nullptr;            // required: update checks and downloads
  // The executable as the entry found it at start: what an update replaces.
  std::string exe;
  // Refreshes the local model catalogue from the site before each update
  // check; `count` gets the number of models. Empty: the catalogue of the
  // data folder's brain folder, from the site_base setting's address.
  std::function<base::Error(int* count)> refresh_catalog;
  // Show the main window (InitDisplay succeeded); else the page is left to a
  // browser: its address goes to `control` or, without one, to `print` (the
  // user's terminal only: the address holds the bridge token).
  bool window = false;
  ControlChannel* control = nullptr;
  std::function<void(const std::string& line)> print;
  // Diagnostics for the log (standard error).
  std::function<void(const std::string& line)> log;
  std::function<void()> quit;  // required: ends the loop
  // Opens folders and files in the desktop's programs; null: win::ShellOpen.
  std::function<base::Error(const std::string& path)> shell_open;
};

class WindowHost {
 public:
  static std::unique_ptr<WindowHost> Start(WindowHostOptions options, base::Error* err);
  virtual ~WindowHost() = default;
  // Brings the main window forward; windowless, announces the address again.
  virtual void Show() = 0;
  // Status texts from outside the pages (the windowless clipboard's notice).
  virtual void Notice(const std::string& text) = 0;
};

}  // namespace host

#endif  // SLOGAR_HOST_WINDOW_HOST_H_
