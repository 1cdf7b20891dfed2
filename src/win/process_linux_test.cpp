/*
 * Checks the Linux process starter with real children, and the Windows quoting by pure string
 * comparison. ProcessTest cases send child output to one log file and read it back by path, so
 * results are compared as text. Where a shell script is not enough, this program starts itself
 * again and ChildExtras plays the child, passing what it learned back as a printed line in that
 * log. The quoting tests compare WindowsCommandLine with fixed lines and then undo it with
 * SplitLikeWindows.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <thread>

#include "win/files.h"
#include "win/process.h"
#include "win/process_testing.h"
#include "win/scratch_fake.h"

namespace win {

// The Linux child modes of process_testing.h.
void ChildExtras(const std::string& mode) {
  if (mode == "descriptors") {
    std::string fds;
    DIR* d = ::opendir("/proc/self/fd");
    for (dirent* e; d && (e = ::readdir(d));) {
      // Skips "." and ".." as well as the descriptor that opendir itself holds for this listing.
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(d)) {
        fds += std::string(fds.empty() ? "" : " ") + e->d_name;
      }
    }
    if (d) ::closedir(d);
    std::printf("fds=%s\n", fds.c_str());
  } else if (mode == "parent") {
    ProcessOptions o = ChildOptions("sleep", nullptr);
    o.die_with_parent = true;
    Process child;
    // Returning without a "child=" line ends this process, which stops the loop in
    // BoundChildEndsWithItsParent with no id found.
    if (!Process::Start(o, &child).ok()) return;
    std::printf("child=%lld\n", static_cast<long long>(child.id()));
    // Output to a file is buffered, and this process is ended by SIGKILL, which flushes nothing;
    // without this the id would never reach the log.
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LogFile::Create(log_path(), 0644, &log_).ok()); }

  std::string log_path() const { return dir_.Join("out.log"); }
  std::string LogText() {
    std::string text;
    EXPECT_TRUE(ReadFile(log_path(), &text).ok());
    return text;
  }
  // Runs `script` under /bin/sh with its output in the log.
  ExitStatus RunShell(const std::string& script, std::vector<std::string> extra_args = {},
                      std::vector<std::pair<std::string, std::string>> env = {}) {
    // After -c and the script, sh takes the first extra argument as $0 and the second as $1.
    std::vector<std::string> args{"-c", script};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    Process p;
    base::Error err = Process::Start({"/bin/sh", args, env, &log_}, &p);
    // The check does not stop the test: after a failed start Wait returns at once with code -1.
    EXPECT_TRUE(err.ok()) << err.text();
    return p.Wait();
  }

  // Declared before log_, so the log is closed before the folder object is destroyed.
  ScratchDir dir_{"process"};
  LogFile log_;
};

TEST_F(ProcessTest, EndsAndOutput) {
  struct Case {
    std::string script;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string status;
    std::string output;
  } cases[] = {
      {"exit 0", {}, {}, "exit status 0", ""},
      {"exit 3", {}, {}, "exit status 3", ""},
      {"echo out; echo err >&2; exit 1", {}, {}, "exit status 1", "out\nerr\n"},
      {"kill -SEGV $$", {}, {}, "signal SIGSEGV", ""},
      {"echo \"$0|$1\"", {"первый аргумент", "b c"}, {}, "exit status 0", "первый аргумент|b c\n"},
      {"echo \"$SLOGAR_CHILD\"", {}, {{"SLOGAR_CHILD", "1"}}, "exit status 0", "1\n"},
      {"cat; echo end", {}, {}, "exit status 0", "end\n"},  // stdin is empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Truncates the log, so each case sees only its own output.
    ASSERT_TRUE(LogFile::Create(log_path(), 0644, &log_).ok());
    ExitStatus st = RunShell(c.script, c.args, c.env);
    EXPECT_EQ(st.Text(), c.status);
    EXPECT_EQ(st.ok(), c.status == "exit status 0");
    EXPECT_EQ(LogText(), c.output);
  }
}

TEST_F(ProcessTest, ExtraVariableReplacesInheritedOne) {
  setenv("SLOGAR_PROCESS_TEST", "old", 1);
  // The first line shows the value that won, the count that the name occurs once in the
  // environment the shell passes on.
  RunShell("echo \"$SLOGAR_PROCESS_TEST\"; env | grep -c ^SLOGAR_PROCESS_TEST=", {},
           {{"SLOGAR_PROCESS_TEST", "new"}});
  unsetenv("SLOGAR_PROCESS_TEST");
  EXPECT_EQ(LogText(), "new\n1\n");
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignals) {
  // The supervisor ignores SIGINT; a blocked SIGTERM must not stay blocked
  // in the child either.
  struct sigaction ignore {
  }, old_int{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_int);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old_mask);

  // If the signal were still ignored or blocked, the shell would go on to sleep and end with
  // status 0, so the test would fail after five seconds instead of hanging.
  ExitStatus by_int = RunShell("kill -INT $$; sleep 5");
  ExitStatus by_term = RunShell("kill -TERM $$; sleep 5");

  // Mask and action are put back before the checks, so later tests start from the old state.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
  EXPECT_EQ(by_int.Text(), "signal SIGINT");
  EXPECT_EQ(by_term.Text(), "signal SIGTERM");
}

TEST_F(ProcessTest, ParentLinesAndChildOutputInOrder) {
  ASSERT_TRUE(log_.Append("header\n").ok());
  RunShell("echo child");
  ASSERT_TRUE(log_.Append("after\n").ok());
  EXPECT_EQ(LogText(), "header\nchild\nafter\n");
  // 7 bytes for "header\n", 6 for "child\n" and 6 for "after\n"; the child's bytes count too.
  EXPECT_EQ(log_.Size(), 19);
}

TEST_F(ProcessTest, MissingExecutable) {
  Process p;
  base::Error err = Process::Start({dir_.Join("нет-такого"), {}, {}, &log_}, &p);
  EXPECT_EQ(err.text(),
            "не удалось запустить " + dir_.Join("нет-такого") + ": нет такого файла или папки");
}

TEST_F(ProcessTest, Kill) {
  Process p;
  // With exec, sleep takes over the shell's process id, so Kill hits it directly and leaves no
  // sleeping orphan.
  ASSERT_TRUE(Process::Start({"/bin/sh", {"-c", "exec sleep 30"}, {}, &log_}, &p).ok());
  EXPECT_GT(p.id(), 0);
  p.Kill();
  EXPECT_EQ(p.Wait().Text(), "signal SIGKILL");
  EXPECT_EQ(p.Wait().Text(), "signal SIGKILL");
  EXPECT_EQ(p.id(), 0);
}

TEST_F(ProcessTest, NothingPastTheThreeStreamsReachesTheChild) {
  // A descriptor opened without close-on-exec, as a library might.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  Process p;
  ASSERT_TRUE(Process::Start(ChildOptions("descriptors", &log_), &p).ok());
  EXPECT_TRUE(p.Wait().ok());
  ::close(stray);
  // Searched for, not compared whole, as the child's test framework writes to the same log; the
  // newline rules out a further descriptor.
  EXPECT_NE(LogText().find("fds=0 1 2\n"), std::string::npos) << LogText();
}

TEST_F(ProcessTest, BoundChildEndsWithItsParent) {
  // Orphans come to this process, so the grandchild's end can be awaited.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Process parent;
  ASSERT_TRUE(Process::Start(ChildOptions("parent", &log_), &parent).ok());
  pid_t child = 0;
  std::string text;
  ExitStatus st;
  // Looks at the log about every 20 ms, and gives up if the parent ends before an id is seen.
  while (child == 0 && !parent.WaitFor(std::chrono::milliseconds(20), &st)) {
    text = LogText();
    size_t at = text.find("child=");
    size_t end = text.find('\n', at);
    // Waiting for the newline keeps a half-written number from being parsed; 6 is the length of
    // "child=".
    if (at != std::string::npos && end != std::string::npos) {
      std::from_chars(text.data() + at + 6, text.data() + end, child);
    }
  }
  ASSERT_GT(child, 0) << text;
  parent.Kill();
  EXPECT_EQ(parent.Wait().Text(), "signal SIGKILL");
  int status = 0;
  // The grandchild sleeps for an hour and nothing here signals it, so a SIGKILL end must come from
  // its bond to the parent.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST(WindowsCommandLineTest, Table) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{}, R"("C:\p\Slogar.exe")"},
      {{"--dir", R"(C:\Users\Иван\Слогарь)"}, R"("C:\p\Slogar.exe" --dir C:\Users\Иван\Слогарь)"},
      {{R"(C:\Program Files\data\)"}, R"("C:\p\Slogar.exe" "C:\Program Files\data\\")"},
      {{""}, R"("C:\p\Slogar.exe" "")"},
      {{R"(a"b)"}, R"("C:\p\Slogar.exe" "a\"b")"},
      {{R"(a\"b)"}, R"("C:\p\Slogar.exe" "a\\\"b")"},
      {{R"(a\\b c)"}, R"("C:\p\Slogar.exe" "a\\b c")"},
  };
  // The trailing backslash of the data folder is doubled because the closing quote follows it. In
  // a\"b, one backslash before a quote becomes 2 * 1 + 1 = 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(WindowsCommandLine(R"(C:\p\Slogar.exe)", c.args), c.line);
  }
}

// The documented rules by which a Windows program splits its command line
// (after the program name): 2n backslashes and a quote give n backslashes and
// open or close a quoted part; 2n+1 backslashes and a quote give n backslashes
// and a quote; other backslashes stand for themselves.
std::vector<std::string> SplitLikeWindows(const std::string& line) {
  std::vector<std::string> out;
  size_t i = line.find('"', 1) + 1;  // past the quoted program name
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return out;
    std::string arg;
    bool quoted = false;
    for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
      size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        // Three backslashes and a quote add one backslash and a literal quote; four add two
        // backslashes and toggle quoting.
        arg.append(n / 2, '\\');
        if (n % 2) {
          arg.push_back('"');
        } else {
          quoted = !quoted;
        }
      } else {
        arg.append(n, '\\');
        if (i >= line.size()) break;
        // The loop condition saw only the character before the backslashes, so a blank right after
        // them must end the argument here.
        if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
        arg.push_back(line[i]);
      }
    }
    // Reached for "" as well: the two quotes toggle and add nothing, which keeps an empty
    // argument.
    out.push_back(arg);
  }
}

// All 9 * 9 * 9 = 729 combinations share one line, so a wrongly quoted argument can also upset
// those after it.
TEST(WindowsCommandLineTest, EveryArgumentComesBackUnchanged) {
  const std::string pieces[] = {"", "a", " ", "\\", "\"", "\t", "я", "\\\"", "b c"};
  std::vector<std::string> args;
  for (const auto& x : pieces) {
    for (const auto& y : pieces) {
      for (const auto& z : pieces) args.push_back(x + y + z);
    }
  }
  EXPECT_EQ(SplitLikeWindows(WindowsCommandLine("C:\\p\\Slogar.exe", args)), args);
}

}  // namespace
}  // namespace win
