// One running copy of the program per data folder, and "show yourself".
//
// The supervisor (or the single process) takes an InstanceLock on the data
// folder and keeps it for its whole life; the lock goes away with the process
// however it ends. The working process serves a ShowServer on the same
// folder; a second start that finds the lock taken asks it to show its main
// window with AskToShow and ends.
//
//   win::InstanceLock lock;
//   base::Error err = lock.Acquire(dir);
//   if (err.Is(win::kErrAlreadyRunning)) {
//     if (!quiet) win::AskToShow(dir).IgnoreError();
//     return 0;
//   }                                      // other errors: run without a lock
//
// Two folder paths name the same instance when their PathKey is equal: the
// absolute path, cleaned and lower-cased, hashed with 32-bit FNV-1a.
//
// Linux: flock(LOCK_EX | LOCK_NB) on "slogar-<hash>.lock" in $XDG_RUNTIME_DIR,
// else in a private 0700 folder "slogar-<uid>" under the temporary folder; the
// show request is the text "show" on the unix socket "slogar-<hash>.sock"
// beside it, taken only from the same user. Windows: the mutex
// CreateMutexW("Local\Slogar-<hash>"); AskToShow finds the window of class
// "SlogarMain" with FindWindowW and posts it WM_APP+3 after
// AllowSetForegroundWindow(ASFW_ANY), and ShowServer is not needed.
//
// InstanceLock and ShowServer are thread-compatible; AskToShow and the free
// functions are thread-safe. Paths are UTF-8.
#ifndef SLOGAR_WIN_INSTANCE_H_
#define SLOGAR_WIN_INSTANCE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace win {

inline const base::Error kErrAlreadyRunning =
    base::Error::New("Слогарь уже работает с этой папкой данных");

// The absolute form of `path` (the text itself when that fails), cleaned
// (redundant separators, "." and ".." elements and a trailing separator
// removed) and lower-cased.
std::string PathKey(std::string_view path);
// 32-bit FNV-1a of the bytes.
uint32_t Fnv1a32(std::string_view bytes);
// Fnv1a32(PathKey(dataDir)) in lower-case hexadecimal without leading zeros.
std::string InstanceId(std::string_view dataDir);

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock of `dataDir` until Release() or destruction.
  // kErrAlreadyRunning: another process holds it. Any other error: the lock
  // cannot be set up here (the caller goes on without one).
  base::Error Acquire(const std::string& dataDir);
  void Release();
  bool held() const { return handle_ != -1; }

 private:
  intptr_t handle_ = -1;
};

// Asks the process that serves `dataDir` to show its main window. An error
// when nobody listens.
base::Error AskToShow(const std::string& dataDir);

// Listens for show requests on a thread of its own.
class ShowServer {
 public:
  ShowServer();
  ~ShowServer();  // Stop()
  ShowServer(const ShowServer&) = delete;
  ShowServer& operator=(const ShowServer&) = delete;

  // Starts listening for `dataDir`. `on_show` runs on the server's thread for
  // each request (it must not block: post to the UI thread).
  base::Error Start(const std::string& dataDir, std::function<void()> on_show);
  // Stops listening and waits for the thread (at most about a second).
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace win

#endif  // SLOGAR_WIN_INSTANCE_H_
