// The real program, started the way a user starts it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "win/files.h"
#include "win/http_testserver.h"
#include "win/instance.h"
#include "win/process.h"
#include "win/scratch_fake.h"

namespace host {
namespace {

namespace fs = std::filesystem;

const std::string kSlogar = SLOGAR_BINARY_DIR "/src/host/slogar";

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    fs::create_directories(root_ + "/home");
    fs::create_directories(root_ + "/run");
    dir_ = root_ + "/Данные";
  }
  void TearDown() override {
    for (auto& p : running_) {
      if (pid_t working = p.id() ? WorkingProcess(p.id()) : 0) kill(working, SIGKILL);
      p.Kill();
      p.Wait();
    }
  }

  std::vector<std::pair<std::string, std::string>> Env() {
    return {{"HOME", root_ + "/home"},  {"XDG_RUNTIME_DIR", root_ + "/run"},
            {"XDG_DATA_HOME", ""},      {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},    {"SLOGAR_CHILD", ""},
            {"SLOGAR_NOSUPERVISE", ""}, {"ASAN_OPTIONS", "handle_segv=0"}};
  }
  // Starts `exe` with its standard output and error in the file `out`.
  win::Process Start(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& out) {
    win::LogFile log;
    EXPECT_TRUE(win::LogFile::Create(root_ + "/" + out, 0644, &log).ok());
    win::Process p;
    base::Error err = win::Process::Start({exe, args, Env(), &log}, &p);
    EXPECT_TRUE(err.ok()) << err.text();
    return p;
  }
  // Runs the program to its end; its standard output goes to "out" and its
  // standard error to "err".
  win::ExitStatus Run(const std::vector<std::string>& args) {
    std::vector<std::string> sh{"-c", "exec \"$0\" \"$@\" 2>\"" + root_ + "/err\"", kSlogar};
    sh.insert(sh.end(), args.begin(), args.end());
    win::LogFile log;
    EXPECT_TRUE(win::LogFile::Create(root_ + "/out", 0644, &log).ok());
    win::Process p;
    EXPECT_TRUE(win::Process::Start({"/bin/sh", sh, Env(), &log}, &p).ok());
    return p.Wait();
  }
  std::string Read(const std::string& path) {
    std::string text;
    win::ReadFile(path, &text).IgnoreError();
    return text;
  }
  // Waits (for a program of ours, not for time) until `done` holds.
  static bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Starts a supervised instance (output in "first.out") and waits until its
  // working process serves show requests.
  win::Process& StartInstance(const std::vector<std::string>& args,
                              const std::string& exe = kSlogar) {
    running_.push_back(Start(exe, args, "first.out"));
    EXPECT_TRUE(Eventually([&] {
      for (const auto& e : fs::directory_iterator(root_ + "/run")) {
        if (e.path().extension() == ".sock") return true;
      }
      return false;
    }));
    return running_.back();
  }
  // Asks the instance to quit as the system does at log-out; its exit status.
  std::string Quit(win::Process& supervisor) {
    kill(static_cast<pid_t>(supervisor.id()), SIGTERM);
    return supervisor.Wait().Text();
  }
  // The working process started by the supervisor `pid`.
  static pid_t WorkingProcess(int64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    in >> child;
    return child;
  }
  std::string CrashLog() { return dir_ + "/crash.log"; }

  win::ScratchDir scratch_{"entry"};
  std::string root_, dir_;
  std::deque<win::Process> running_;
};

TEST_F(EntryTest, VersionHelpAndBadInput) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{"--version"}, 0, "Слогарь 1.3.6 сборка 61\n", ""},
      {{"-version", "--dir", "/proc/нельзя"}, 0, "Слогарь 1.3.6 сборка 61\n", ""},
      {{"--help"}, 0, "Использование: slogar [ключи]\n", ""},
      {{"--dir", "D", "-x"}, 2, "", "неизвестный ключ: -x\nИспользование: slogar [ключи]\n"},
      {{"-dir"}, 2, "", "ключу -dir нужно значение\nИспользование: slogar [ключи]\n"},
      {{"--dir=D", "x"}, 2, "", "лишний аргумент: x\nИспользование: slogar [ключи]\n"},
      {{"-tray=да"}, 2, "", "неверное значение ключа -tray: да\nИспользование: slogar [ключи]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(Run(c.args).Text(), "exit status " + std::to_string(c.code));
    // Only the first line of the usage is compared; its body has its own test.
    std::string out = Read(root_ + "/out"), err = Read(root_ + "/err");
    EXPECT_EQ(out.substr(0, c.out.size()), c.out);
    EXPECT_EQ(err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(out.empty(), c.out.empty());
    EXPECT_EQ(err.empty(), c.err.empty());
    EXPECT_TRUE(fs::is_empty(root_ + "/home")) << "nothing created";
    EXPECT_TRUE(fs::is_empty(root_ + "/run"));
  }
}

TEST_F(EntryTest, SecondStartShowsTheFirstAndEnds) {
  win::Process& first = StartInstance({"--dir", dir_});
  EXPECT_TRUE(fs::exists(CrashLog())) << "the log exists while the program runs";

  // A quiet second start (as autostart does) asks nothing; a plain one asks
  // the first instance to show itself; both end at once.
  EXPECT_EQ(Run({"--dir", dir_ + "/", "--tray"}).Text(), "exit status 0");
  EXPECT_EQ(Run({"-dir=" + root_ + "/данные"}).Text(), "exit status 0");
  EXPECT_EQ(Read(root_ + "/out") + Read(root_ + "/err"), "");
  const std::string asked = "просьба показать главное окно: программа работает без окна\n";
  EXPECT_TRUE(Eventually([&] { return Read(CrashLog()).find(asked) != std::string::npos; }));
  std::string log = Read(CrashLog());
  EXPECT_EQ(log.find(asked), log.rfind(asked)) << "one request, from the plain start";

  EXPECT_EQ(Quit(first), "exit status 0");  // passed on to the working process
  EXPECT_FALSE(fs::exists(CrashLog()));
  EXPECT_EQ(Read(root_ + "/first.out"), "");
}

// Any thread of the working process may take a quit signal, those that
// libraries start before main included; each case runs often enough that a
// lucky pick of thread cannot hide one that dies of it.
TEST_F(EntryTest, QuitRequestsEndCleanly) {
  enum Target { kGroup, kWorking, kSupervisor };
  struct Case {
    const char* name;
    int signal;
    Target target;
    const char* extra;
  } cases[] = {
      {"Ctrl+C in the terminal", SIGINT, kGroup, "--tray"},
      {"terminal closed", SIGHUP, kGroup, "--classic"},
      {"working process terminated", SIGTERM, kWorking, "--classic"},
      {"log-out", SIGTERM, kSupervisor, "--tray"},
  };
  constexpr int kRuns = 10;
  for (const Case& c : cases) {
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
      // setsid: the instance gets a process group of its own, as in a
      // terminal. Its show socket exists once the quit signals are caught.
      win::Process& group = StartInstance({kSlogar, "--dir", dir_, c.extra}, "/usr/bin/setsid");
      pid_t pid = static_cast<pid_t>(group.id());
      pid_t to = c.target == kGroup ? -pid : c.target == kWorking ? WorkingProcess(pid) : pid;
      ASSERT_NE(to, 0);
      kill(to, c.signal);
      ASSERT_EQ(group.Wait().Text(), "exit status 0");
      ASSERT_FALSE(fs::exists(CrashLog()));
      ASSERT_EQ(Read(root_ + "/first.out"), "");
    }
  }
}

// A quit signal cancels `slogar install`: a download that has stalled ends at
// once and the command says so, whichever thread took the signal.
TEST_F(EntryTest, QuitSignalsCancelTheInstall) {
  auto server = win::TestServer::Start(
      [](const win::TestRequest&) {
        win::TestReply reply;
        reply.body = std::string(100000, 'x');
        reply.cut_after = 10;
        reply.stall = true;
        return reply;
      },
      /*tls=*/false);
  fs::create_directories(dir_);
  std::ofstream(dir_ + "/config.json") << "{\"ort_base\": \"" << server->Url("/") << "\"}";
  constexpr int kRuns = 10;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE(std::string(strsignal(sig)) + ", run " + std::to_string(run));
      const size_t asked = server->Requests().size();
      running_.push_back(Start(kSlogar, {"install", "--dir", dir_}, "install.out"));
      win::Process& p = running_.back();
      ASSERT_TRUE(Eventually([&] { return server->Requests().size() > asked; }));
      kill(static_cast<pid_t>(p.id()), sig);
      ASSERT_EQ(p.Wait().Text(), "exit status 1");
      const std::string said = "Слогарь: onnxruntime: отменено\n";
      std::string out = Read(root_ + "/install.out");
      ASSERT_GE(out.size(), said.size()) << out;
      ASSERT_EQ(out.substr(out.size() - said.size()), said);
    }
  }
  server->Stop();
}

TEST_F(EntryTest, CrashOfTheWorkingProcessIsReported) {
  win::Process& first = StartInstance({"--dir", dir_});
  pid_t working = WorkingProcess(first.id());
  ASSERT_GT(working, 0);
  kill(working, SIGSEGV);
  EXPECT_EQ(first.Wait().Text(), "exit status 0");
  const std::string failure = "процесс завершился с ошибкой: signal SIGSEGV\n";
  std::string log = Read(CrashLog());
  ASSERT_GT(log.size(), failure.size());
  EXPECT_EQ(log.substr(log.size() - failure.size()), failure);
  EXPECT_EQ(Read(root_ + "/first.out"),
            "signal SIGSEGV\nСлогарь: Слогарь закрылся с ошибкой.\n\nПодробности записаны в "
            "файл:\n" +
                CrashLog() +
                "\n\nПришлите его разработчику. Запуск с прежним окном: slogar --classic\n");
}

TEST_F(EntryTest, FirstRunNoticeOnlyBeforeTheDataFolderExists) {
  // A copy of its own, so that a data folder beside the executable would be
  // made here too.
  const std::string exe = root_ + "/prog/slogar";
  fs::create_directories(root_ + "/prog");
  fs::copy_file(kSlogar, exe);

  win::Process& first = StartInstance({}, exe);
  EXPECT_EQ(Quit(first), "exit status 0");
  const std::string caption = "Слогарь — первый запуск: ";
  std::string notice = Read(root_ + "/first.out");
  ASSERT_EQ(notice.substr(0, caption.size()), caption);
  // The folder it names (the line after the first) now exists.
  size_t from = notice.find('\n') + 1;
  std::string folder = notice.substr(from, notice.find('\n', from) - from);
  EXPECT_TRUE(fs::is_directory(folder)) << folder;

  win::Process& second = StartInstance({}, exe);
  EXPECT_EQ(Quit(second), "exit status 0");
  EXPECT_EQ(Read(root_ + "/first.out"), "");
}

}  // namespace
}  // namespace host
