/*
 * Runs the real supervisor over a small child program and checks what is left behind: the log, the
 * "runs" file, the message boxes and the text printed. The fixture passes a plan through the
 * environment; the child picks its step by counting the lines earlier runs left in the data
 * folder, so that folder is the state which links one run to the next. A fake clock and a fixed
 * time zone make the log lines exact. The last tests need no child and drive AfterUpdateWait with
 * a fake sleeper.
 */
#include "host/supervise.h"

#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/clock_fake.h"
#include "base/path.h"
#include "core/config_layout.h"
#include "host/entry_texts.h"
#include "win/files.h"
#include "win/process.h"
#include "win/scratch_fake.h"
#include "win/system.h"

namespace host {
namespace {

namespace fs = std::filesystem;

const std::string kChild = SLOGAR_TEST_CHILD;

// Paths from the tests' UTF-8 texts (the folders have Cyrillic names).
fs::path Path(const std::string& utf8) { return base::PathFromUtf8(utf8); }

// Runs the supervisor over the stand-in working process in a fresh data folder.
class SuperviseTest : public ::testing::Test {
 protected:
  // dir_ is only named here, not created: the supervisor has to make it, which the test of folder
  // permissions relies on. The zone is fixed because the log lines show local time.
  void SetUp() override {
    root_ = scratch_.path();
    dir_ = root_ + "/данные";
    win::SetEnv("TZ", "UTC");
    tzset();
    clock_.SetWallTime(std::chrono::system_clock::from_time_t(1741356309));  // 2025-03-07 14:05:09
    exe_ = kChild;
  }
  // The environment belongs to the whole test process, so a plan left set would carry over into
  // later tests.
  void TearDown() override { win::UnsetEnv("SLOGAR_TEST_PLAN"); }

  // Supervises with `plan` (see test_child_main.cpp); true when handled.
  bool Run(const std::string& plan) {
    // The child inherits this variable; the supervisor itself adds only SLOGAR_CHILD.
    win::SetEnv("SLOGAR_TEST_PLAN", plan);
    SuperviseOptions opt;
    opt.exe = exe_;
    opt.args = {"--dir", dir_, "--tray"};
    opt.show_error = [this](const std::string& text) { boxes_.push_back(text); };
    opt.print_error = [this](const std::string& text) { printed_ += text; };
    opt.clock = &clock_;
    return Supervise(dir_, opt);
  }
  std::string Read(const char* name) {
    std::string text;
    // A missing file reads as empty text, which is why Runs() gives 0 when no child has started.
    win::ReadFile(dir_ + "/" + name, &text).IgnoreError();
    return text;
  }
  bool LogExists() { return fs::exists(Path(dir_ + "/crash.log")); }
  // Whether the log is gone once the working process's handles have closed:
  // wine reports a process's end before it closes them, and a deleted file
  // that is still open stays until then.
  bool LogGone() {
    // Gives up after 1000 waits of 10 ms, about 10 seconds, so a log that stays fails the test
    // instead of hanging it.
    for (int i = 0; i < 1000 && LogExists(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !LogExists();
  }
  int Runs() {
    // Each run ends its line with one newline, so newlines count runs.
    std::string runs = Read("runs");
    return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
  }
  // The version is written out here, so this text has to change together with kVersion.
  std::string Header() { return "Слогарь 1.3.6 · 2025-03-07 14:05:09 · " + exe_ + "\n"; }
  // The supervisor shows an absolute path while this one is taken as it stands, so the two match
  // only as long as dir_ is absolute.
  std::string Box() {
    return "Слогарь закрылся с ошибкой.\n\nПодробности записаны в файл:\n" +
           core::DataLayout(dir_).CrashLog() +
           "\n\nПришлите его разработчику. Запуск с прежним окном: " + kExeName + " --classic";
  }

  win::ScratchDir scratch_{"supervise"};
  std::string root_, dir_, exe_;
  base::FakeClock clock_;
  std::vector<std::string> boxes_;
  std::string printed_;
};

TEST_F(SuperviseTest, CleanEndDeletesTheLog) {
  EXPECT_TRUE(Run("0"));
  EXPECT_TRUE(LogGone());
  // The leading 1 is SLOGAR_CHILD, the empty field after it is the unset SLOGAR_AFTER_UPDATE, and
  // the arguments follow in order.
  EXPECT_EQ(Read("runs"), "1||--dir|" + dir_ + "|--tray\n");
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(printed_, "");
}

// The runs find 0, 1 and 2 earlier lines and so take the steps update, update and 0: three
// identical lines in one supervised run.
TEST_F(SuperviseTest, UpdatesRestartWithTheSameArguments) {
  EXPECT_TRUE(Run("update,update,0"));
  EXPECT_TRUE(LogGone());
  std::string line = "1||--dir|" + dir_ + "|--tray\n";
  EXPECT_EQ(Read("runs"), line + line + line);
  EXPECT_FALSE(fs::exists(Path(dir_ + "/update.restart")));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SuperviseTest, OneRestartLinePerUpdate) {
  EXPECT_TRUE(Run("update,update,1"));
  const std::string restart = "обновление поставлено · 14:05:09 — перезапуск\n";
  // The restart lines count as the supervisor's own bytes. Measured against the header alone, the
  // log would look as if the child had spoken, and the last line would be missing.
  EXPECT_EQ(Read("crash.log"),
            Header() + restart + restart + "процесс завершился с ошибкой: exit status 1\n");
  EXPECT_EQ(Runs(), 3);
  EXPECT_EQ(boxes_, std::vector<std::string>{Box()});
}

#ifndef _WIN32  // Windows files carry no POSIX mode
// The log holds the working process's output, which may quote dictated
// text: only its owner may read it, also when an older version made it.
TEST_F(SuperviseTest, TheLogAndANewFolderArePrivate) {
  EXPECT_TRUE(Run("1"));
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_ + "/crash.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Loosens the mode of the existing log, so the second run shows that opening it again restores
  // 0600 and not just that a new file gets it.
  fs::permissions(dir_ + "/crash.log", fs::perms(0644));
  EXPECT_TRUE(Run("1"));
  EXPECT_EQ(fs::status(dir_ + "/crash.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST_F(SuperviseTest, Failures) {
  struct Case {
    std::string plan;
    std::string log_after_header;
    std::string printed;
    int runs;
  } cases[] = {
      // A bare 3 without the marker is a failure, never a restart.
      {"3", "процесс завершился с ошибкой: exit status 3\n", "exit status 3\n", 1},
      {"1", "процесс завершился с ошибкой: exit status 1\n", "exit status 1\n", 1},
      // The process said something: its words stay, no line of ours.
      {"say:1", "рабочий процесс что-то сказал\n", "", 1},
      {"abort", "аварийная остановка (abort)\n", "", 1},
      {"throw", "необработанное исключение: сбой при запуске\n", "", 1},
  };
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    boxes_.clear();
    printed_.clear();
    // In a shared folder the "runs" file would keep growing, and the second case would count 2
    // runs instead of 1.
    dir_ = root_ + "/данные " + std::to_string(++folder);  // a fresh one for each
    EXPECT_TRUE(Run(c.plan));
    EXPECT_EQ(Read("crash.log"), Header() + c.log_after_header);
    EXPECT_EQ(printed_, c.printed);
    EXPECT_EQ(Runs(), c.runs);
    EXPECT_EQ(boxes_, std::vector<std::string>{Box()});
  }
}

// The child ends with code 3 and leaves no marker of its own. If the old marker survived until
// then, it would be taken for an update and Runs() would be 2.
TEST_F(SuperviseTest, StaleMarkerDoesNotTurnACrashIntoARestart) {
  ASSERT_TRUE(win::MakeDirs(dir_).ok());
  std::ofstream(Path(dir_ + "/update.restart")).put('\n');
  EXPECT_TRUE(Run("3"));
  EXPECT_EQ(Runs(), 1);
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(SuperviseTest, SilentCrashUnderALongCyrillicPath) {
  // The header alone is far longer than 200 bytes here, while the paths
  // stay within Windows' 260 characters.
  std::string long_name = "программы";
  while (root_.size() + long_name.size() < 360) long_name += "/очень_длинная_папка";
  // Each added folder name is 20 characters with its slash but 37 bytes in UTF-8, which is how the
  // header grows long in bytes while the path stays short in characters.
  fs::create_directories(Path(root_ + "/" + long_name));
  exe_ = root_ + "/" + long_name + "/слогарь" + base::PathToUtf8(Path(kChild).extension());
  // The child has to be started from the long path, because the header quotes the executable; its
  // extension is kept so that Windows can still run it.
  win::LinkOrCopy(kChild, exe_);
  dir_ = root_ + "/" + long_name + "/данные";
  ASSERT_GT(Header().size(), 400u);

  EXPECT_TRUE(Run("1"));
  EXPECT_EQ(Read("crash.log"), Header() + "процесс завершился с ошибкой: exit status 1\n");
  EXPECT_EQ(printed_, "exit status 1\n");
  EXPECT_EQ(boxes_, std::vector<std::string>{Box()});
}

// A start that fails takes the same way out as a silent child: the log holds only the header, so
// the reason is both printed and appended.
TEST_F(SuperviseTest, MissingExecutable) {
  exe_ = root_ + "/нет-такого";
  EXPECT_TRUE(Run("0"));
  const std::string failure = "не удалось запустить " + exe_ + ": нет такого файла или папки";
  EXPECT_EQ(Read("crash.log"), Header() + "процесс завершился с ошибкой: " + failure + "\n");
  EXPECT_EQ(printed_, failure + "\n");
  EXPECT_EQ(boxes_, std::vector<std::string>{Box()});
}

TEST_F(SuperviseTest, NotHandled) {
  struct Case {
    const char* name;
    const char* variable;  // set to "1" for the case
    bool no_exe;
    bool log_is_folder;
  } cases[] = {
      {"working process", "SLOGAR_CHILD", false, false},
      {"supervision off", "SLOGAR_NOSUPERVISE", false, false},
      {"own path unknown", nullptr, true, false},
      {"no crash log", nullptr, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left, above all a "runs" file or a folder in place of the log.
    fs::remove_all(Path(dir_));
    if (c.variable) win::SetEnv(c.variable, "1");
    exe_ = c.no_exe ? "" : kChild;
    // A folder with the log's name makes creating the log fail.
    if (c.log_is_folder) fs::create_directories(Path(dir_ + "/crash.log"));
    EXPECT_FALSE(Run("0"));
    // Left set, it would make the later cases return false for the wrong reason.
    if (c.variable) win::UnsetEnv(c.variable);
    EXPECT_EQ(Runs(), 0);
    EXPECT_TRUE(boxes_.empty());
  }
}

TEST_F(SuperviseTest, UnsupervisedUpdateStartsTheNewProcess) {
  // Without a supervisor the restart starts the executable itself, marked as
  // a start after an update, and ends with code 0.
  win::SetEnv("SLOGAR_TEST_PLAN", "update,0");
  // No supervisor runs here to make the folder, and the child does not create it before it opens
  // "runs".
  ASSERT_TRUE(win::MakeDirs(dir_).ok());
  win::Process first;
  ASSERT_TRUE(win::Process::Start({kChild, {"--dir", dir_}, {}, nullptr}, &first).ok());
  EXPECT_EQ(first.Wait().Text(), "exit status 0");
  // The first process ends without waiting for the second, so its line is polled for, up to 3000
  // times 10 ms, about 30 seconds.
  for (int i = 0; i < 3000 && Runs() < 2; ++i) {  // the new process runs on its own
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Read("runs"), "||--dir|" + dir_ + "\n|1|--dir|" + dir_ + "\n");
  EXPECT_FALSE(fs::exists(Path(dir_ + "/update.restart")));
}

// The pause also follows the last failed try, so 30 tries of 500 ms make exactly 15 seconds on the
// fake clock.
TEST(AfterUpdateWaitTest, WaitsFifteenSecondsForTheOldInstance) {
  base::FakeClock clock;
  clock.set_auto_advance(true);
  auto start = clock.Now();
  std::vector<bool> calls;
  win::SetEnv("SLOGAR_AFTER_UPDATE", "1");
  EXPECT_FALSE(AfterUpdateWait(
      [&](bool quiet) {
        calls.push_back(quiet);
        return false;
      },
      clock));
  EXPECT_FALSE(getenv("SLOGAR_AFTER_UPDATE")) << "removed from the environment";
  EXPECT_EQ(calls, std::vector<bool>(30, true));
  EXPECT_EQ(clock.Now() - start, std::chrono::seconds(15));
}

TEST(AfterUpdateWaitTest, GoesOnOnceTheOldInstanceHasGone) {
  base::FakeClock clock;
  clock.set_auto_advance(true);
  int calls = 0;
  win::SetEnv("SLOGAR_AFTER_UPDATE", "1");
  EXPECT_TRUE(AfterUpdateWait([&](bool) { return ++calls == 3; }, clock));
  EXPECT_EQ(calls, 3);
  // The third try succeeds and returns at once, so there are pauses only after the first two.
  EXPECT_EQ(clock.sleeps(),
            std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(500)));
}

// Relies on SLOGAR_AFTER_UPDATE being unset; both answers must come back unchanged and without a
// pause.
TEST(AfterUpdateWaitTest, OrdinaryStartTestsOnceAndNotQuietly) {
  base::FakeClock clock;
  std::vector<bool> calls;
  for (bool answer : {true, false}) {
    calls.clear();
    EXPECT_EQ(AfterUpdateWait(
                  [&](bool quiet) {
                    calls.push_back(quiet);
                    return answer;
                  },
                  clock),
              answer);
    EXPECT_EQ(calls, std::vector<bool>{false});
  }
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
}  // namespace host
