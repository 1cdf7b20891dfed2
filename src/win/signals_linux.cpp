/*
 * Routes termination signals for a supervising process and for the process that waits to quit. The
 * supervisor's SIGTERM handler and PassTerminationTo share two atomics, so a request arriving
 * before the child is known is kept, then delivered. The waiting side calls BlockQuitSignals
 * before WaitQuitSignal, since sigwait needs its signals blocked; threads created afterwards
 * inherit that mask.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "win/signals.h"

namespace win {
namespace {

std::atomic<pid_t> g_term_child{0};
std::atomic<int> g_term_pending{0};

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

sigset_t QuitSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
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

void BlockQuitSignals() {
  sigset_t set = QuitSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitQuitSignal() {
  sigset_t set = QuitSet();
  int sig = 0;
  while (::sigwait(&set, &sig) != 0) {
  }
  return sig;
}

void ExitOnAbort() { Handle(SIGABRT, OnAbort); }

}  // namespace win
