// A GTK test window in a process of its own (typing_testwin), for the X
// desktop tests and benches: start it, wait until it has the keyboard focus,
// wait for its text.
#ifndef SLOGAR_WIN_TYPING_TESTWIN_TESTING_H_
#define SLOGAR_WIN_TYPING_TESTWIN_TESTING_H_

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win/foreground.h"

extern char** environ;

namespace win {

// Long enough for a loaded machine; the tests end as soon as what they wait
// for is there.
inline constexpr std::chrono::seconds kPatience{30};

template <typename Pred>
bool WaitFor(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One test window process; ended by PID.
class TestWindow {
 public:
  TestWindow(const std::string& title, std::vector<std::string> options) {
    static int count = 0;
    const char* tmp = std::getenv("TMPDIR");
    out_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/typing_testwin_" +
           std::to_string(getpid()) + "_" + std::to_string(++count);
    std::vector<std::string> args = {std::getenv("SLOGAR_TYPING_TESTWIN"), "--title=" + title,
                                     "--out=" + out_};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~TestWindow() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::remove(out_.c_str());
  }

  // Waits until the window is shown, in front, and has written its text.
  Window Shown(DesktopWindows& desk) {
    Window w = 0;
    WaitFor([&] {
      Window a = desk.Active();
      if (a != 0 && desk.Facts(a).pid == pid_) w = a;
      return w != 0 && std::ifstream(out_).good();
    });
    return w;
  }
  std::string Text() { return ReadFile(out_); }
  // Waits until the window's text is `want`; false when it never became
  // that.
  bool Wait(const std::string& want) {
    return WaitFor([&] { return Text() == want; });
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  std::string out_;
};

}  // namespace win

#endif  // SLOGAR_WIN_TYPING_TESTWIN_TESTING_H_
