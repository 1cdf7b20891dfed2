// The control channel to a harness that drives the program from outside
// (the browser tests): JSON lines over an inherited pipe or socket named by
// SLOGAR_CONTROL_FD ("N" for one two-way descriptor, "W,R" for a pipe pair);
// on Windows, where descriptors cannot be inherited (nor enter wine), over a
// TCP connection to the loopback port SLOGAR_CONTROL_PORT names.
//
// The host writes what a window would have shown ({"op":"navigate",
// "view":"main","url":...}, "show", "hide", dialog requests) and reads the
// answers to its requests. The URLs carry the bridge token: the channel is
// the harness's own pipe, never a log.
//
//   if (auto control = host::ControlChannel::FromEnv()) control->Send({{"op", "show"}});
//
// File dialogs go to the harness as {"op":"openFile"|"saveFile","title",
// "name","ext","filters":[{"name","pattern"}],"id"}; it answers
// {"id":…,"path":"…"} for a choice and a null or missing path for a cancel.
//
// Thread-safe; Ask() calls are served one at a time.
#ifndef SLOGAR_HOST_WINDOW_CONTROL_H_
#define SLOGAR_HOST_WINDOW_CONTROL_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/task.h"
#include "win/filedialog.h"

namespace host {

class ControlChannel {
 public:
  // The channel named by SLOGAR_CONTROL_FD (Windows: SLOGAR_CONTROL_PORT);
  // null when it is unset or names no open pipe or socket (no listener).
  static std::unique_ptr<ControlChannel> FromEnv();
  // Over descriptors (Windows: sockets) the caller already holds (the
  // channel closes them).
  ControlChannel(int write_fd, int read_fd);
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // Writes `message` as one line; false when the other end has gone.
  bool Send(const base::Json& message);
  // Sends `request` with a fresh "id" and waits for the line whose "id" is
  // that number; nullopt when the channel closes first. Lines that answer
  // nothing asked are skipped.
  std::optional<base::Json> Ask(base::Json request);

 private:
  std::optional<std::string> ReadLine();  // holds ask_mu_
  // Backend: reads what has arrived, up to `size` bytes; 0 at the end, < 0
  // on failure.
  long ReadSome(char* buf, size_t size);

  const int write_fd_;
  const int read_fd_;
  std::mutex write_mu_;
  std::mutex ask_mu_;
  int64_t next_id_ = 1;  // guarded by ask_mu_
  std::string pending_;  // guarded by ask_mu_
};

// File dialogs answered by the harness over `control` (which must outlive
// them). Each question waits on a task of `tasks`; the answer comes back on
// the UI thread through `post`.
std::unique_ptr<win::FileDialogs> NewControlDialogs(ControlChannel* control,
                                                    std::function<bool(std::function<void()>)> post,
                                                    base::TaskRunner* tasks);

}  // namespace host

#endif  // SLOGAR_HOST_WINDOW_CONTROL_H_
