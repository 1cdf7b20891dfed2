// The program's own updates as the window host runs them: the check 20 s
// after start and every 12 hours after (the local model catalogue is
// refreshed before each), the check the user asks for, and the installation
// of the build on offer, which ends the program so that it starts again as
// the new build (host::updated).
//
// The offer and the `updating` flag live in the WebUI and change only on its
// UI thread; the checks and the installation run in background tasks that
// post their outcome there. A program that the system's package manager
// installed never checks: its updates come from the package manager.
//
//   host::Updater updater({.ui = ui, .http = http, .clock = clock, ...});
//   updater.Start();       // the background loop
//   updater.CheckNow();    // the page's "Проверить обновления"
//   updater.Install();     // "Обновить и перезапустить"; Dismiss(): "Позже"
//   // the destructor (at quit) wakes the loop, cancels what runs, and waits
//
// Threads: Start, CheckNow, Install and Dismiss on the UI thread;
// CancelDownload on any thread. The destructor runs on the UI thread after
// its loop has ended.
#ifndef SLOGAR_HOST_WINDOW_UPDATE_H_
#define SLOGAR_HOST_WINDOW_UPDATE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "base/task.h"
#include "host/window_webui.h"
#include "update/manifest.h"
#include "update/update.h"
#include "win/exe_files.h"
#include "win/http.h"

namespace host {

inline constexpr std::chrono::seconds kFirstUpdateCheck{20};
inline constexpr std::chrono::hours kUpdateCheckEvery{12};

struct UpdaterDeps {
  WebUI* ui = nullptr;               // required: status, event log, state, quit
  win::Http* http = nullptr;         // required
  base::Clock* clock = nullptr;      // required
  base::Sleeper* sleeper = nullptr;  // required: the loop's waits
  win::ExeFiles* files = nullptr;    // required
  std::string exe;                   // the executable as found at start
  bool packaged = false;             // the system's package manager owns `exe`
  // Where updates come from now (the site_base setting and the release key).
  std::function<update::Site()> site;
  // Refreshes the local model catalogue from the site; `count` gets the
  // number of models. Empty: nothing to refresh.
  std::function<base::Error(int* count)> refresh_catalog;
};

// The page's form of a build: version, build, commit, date, notes, files.
base::Json ToJson(const update::Build& build);

class Updater {
 public:
  explicit Updater(UpdaterDeps deps);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Starts the background loop.
  void Start();
  // The check the user asked for; its outcome goes to the status line.
  void CheckNow();
  // Installs the build on offer; nothing without one or while one installs.
  void Install();
  // Forgets the offer.
  void Dismiss();
  // Stops a running installation's download (its part file is deleted).
  void CancelDownload() { cancel_install_.store(1); }

  // Waits until no check or installation runs (tests).
  bool WaitIdle(std::chrono::milliseconds timeout) { return tasks_.WaitIdle(timeout); }

 private:
  void Loop();
  // Reads the site's manifest on this background thread and posts what it
  // offers; `manual` checks report their outcome.
  void Check(bool manual);
  void Checked(bool manual, const base::Error& err, const std::optional<update::Build>& offer);
  // Runs a task on the UI thread if this is still there then.
  std::function<void(std::function<void()>)> Later();

  const UpdaterDeps d_;
  std::atomic<int32_t> stop_{0};            // the program quits: ends the loop and its request
  std::atomic<int32_t> cancel_install_{0};  // the download's cancel (also set by quit)
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted tasks hold a weak ref
  base::TaskRunner tasks_;                                 // last: taken down (joined) first
};

}  // namespace host

#endif  // SLOGAR_HOST_WINDOW_UPDATE_H_
