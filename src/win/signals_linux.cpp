#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "win/signals.h"

namespace win {
namespace {

std::atomic<pid_t> g_term_child{0};
std::atomic<int> g_term_pending{0};

// The self-pipe of the quit signals: a handler writes the signal's number,
// WaitQuitSignal reads it.
int g_quit_read = -1;
int g_quit_write = -1;

void OnTerm(int) {
  // kill may change errno under the interrupted code, so it is restored on exit.
  int saved = errno;
  pid_t child = g_term_child.load();
  if (child > 0) {
    ::kill(child, SIGTERM);
  } else {
    g_term_pending.store(1);
  }
  errno = saved;
}

void OnQuit(int sig) {
  int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  // Non-blocking: a full pipe already holds a request.
  ssize_t n = ::write(g_quit_write, &byte, 1);
  (void)n;
  errno = saved;
}

void OnAbort(int) {
  static const char kText[] = "аварийная остановка (abort)\n";
  ssize_t n = ::write(2, kText, sizeof kText - 1);
  (void)n;
  ::_exit(kAbortExitCode);
}

void Handle(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void SupervisorSignals() {
  Handle(SIGINT, SIG_IGN);
  Handle(SIGHUP, SIG_IGN);
  Handle(SIGTERM, OnTerm);
}

void PassTerminationTo(const Process* child) {
  pid_t pid = child ? static_cast<pid_t>(child->id()) : 0;
  // Publish the pid first: a SIGTERM landing after this store goes straight to the child.
  g_term_child.store(pid);
  if (pid > 0 && g_term_pending.exchange(0)) ::kill(pid, SIGTERM);
}

void CatchQuitSignals() {
  if (g_quit_read < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    g_quit_read = fds[0];
    g_quit_write = fds[1];
  }
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Handle(sig, OnQuit);
    sigaddset(&set, sig);
  }
  // A mask inherited from whoever started us must not hold them back.
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int WaitQuitSignal() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = ::read(g_quit_read, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    // No pipe (CatchQuitSignals could not make one): the signals end the
    // process themselves, so there is nothing to wait for.
    ::pause();
  }
}

void ExitOnAbort() { Handle(SIGABRT, OnAbort); }

}  // namespace win
