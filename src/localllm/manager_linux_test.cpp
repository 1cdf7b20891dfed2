// The manager with fake-llm as the server: real processes on loopback ports.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <charconv>
#include <filesystem>
#include <string_view>
#include <thread>

#include "base/path.h"
#include "localllm/manager.h"
#include "localllm/manager_testing.h"
#include "win/http_testserver.h"
#include "win/process.h"
#include "win/system.h"

namespace localllm {
namespace {

// gtest builds a new fixture, and so a new folder_, for each test; proxy variables are cleared
// first because the requests here go to loopback.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { win::ClearProxyEnv(); }
  EngineFolder folder_;
};

// Runs each plan against a manager of its own and compares the outcome: the error text, Current,
// and whether the process is left. An empty error means the server must come up; the other cases
// must fail with that text followed by the log path.
TEST_F(ManagerTest, StartsAsTheModelFileSays) {
  struct Case {
    std::string name;
    std::string plan;
    std::string error;  // empty: served
  } cases[] = {
      {"ready at 300 ms", R"({"ready_ms": 300})", ""},
      {"dies while loading", R"({"start": "die", "ready_ms": 100})",
       "движок завершился при запуске модели, подробности в "},
      {"never healthy", R"({"start": "never"})", "не поднялась за 3 минуты, подробности в "},
      {"health checks hang", R"({"start": "hang"})", "не поднялась за 3 минуты, подробности в "},
      {"serves another port", R"({"start": "other_port"})",
       "не поднялась за 3 минуты, подробности в "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFolder folder;
    folder.AddModel("m", c.plan);
    ManagerOptions o = folder.Options();
    // Servers that never answer are given up early; the others get the
    // whole time, however loaded the machine.
    if (c.error.starts_with("не поднялась")) o.start_limit = std::chrono::seconds(3);
    Manager engine(o);
    std::string base;
    base::Error err = engine.Ensure("m", &base);
    // Noted before Stop, so that the last check of the loop looks at this very process; engine is
    // still alive there, so Ensure or Stop must have ended it, not the destructor.
    const int pid = folder.EnginePid();
    EXPECT_GT(pid, 0);
    if (c.error.empty()) {
      ASSERT_TRUE(err.ok()) << err.text() << "\n" << folder.ServerLog();
      EXPECT_EQ(base, "http://127.0.0.1:" + std::to_string(folder.port));
      EXPECT_EQ(engine.Current(), "m");
      EXPECT_FALSE(Gone(pid));
      EXPECT_EQ(folder.lines(),
                (std::vector<std::string>{"Запускаю m.gguf…", "   ✓ m.gguf готова"}));
      engine.Stop();
      EXPECT_EQ(engine.Current(), "");
    } else {
      EXPECT_EQ(err.text(), c.error + engine.LogPath()) << folder.ServerLog();
      EXPECT_EQ(engine.Current(), "");
    }
    EXPECT_TRUE(Gone(pid));
  }
}

TEST_F(ManagerTest, TheModelServedIsNotCheckedAgain) {
  folder_.AddModel("m", "{}");
  Manager engine(folder_.Options());
  std::string base;
  ASSERT_TRUE(engine.Ensure("m", &base).ok()) << folder_.ServerLog();
  const int checks = folder_.HealthChecks();
  // How many checks a start takes depends on timing, so only a lower bound is set here, and the
  // second Ensure must leave the number as it is.
  EXPECT_GE(checks, 1);
  ASSERT_TRUE(engine.Ensure("m", &base).ok());
  EXPECT_EQ(folder_.HealthChecks(), checks);
  // A start logs two lines, launching and ready; a second start would make four.
  EXPECT_EQ(folder_.lines().size(), 2u);  // one start
}

TEST_F(ManagerTest, AnotherModelEndsTheServerOfTheFirst) {
  folder_.AddModel("a", "{}");
  folder_.AddModel("b", "{}");
  Manager engine(folder_.Options());
  std::string base;
  ASSERT_TRUE(engine.Ensure("a", &base).ok()) << folder_.ServerLog();
  const int first = folder_.EnginePid();
  ASSERT_TRUE(engine.Ensure("b", &base).ok()) << folder_.ServerLog();
  // Both servers use the same port, so the second can come up only after Ensure has killed the
  // first and waited for its end.
  EXPECT_TRUE(Gone(first));
  EXPECT_NE(folder_.EnginePid(), first);
  EXPECT_EQ(engine.Current(), "b");
}

TEST_F(ManagerTest, ServerGetsItsCommandLineFolderAndOnlyThreeStreams) {
  folder_.AddModel("Qwen3-4B", "{}");
  Manager engine(folder_.Options());
  // Set before Ensure because the thread count is read while the command line is built; it is the
  // 3 after -t below.
  engine.SetEngine("cpu", 3);
  std::string base;
  ASSERT_TRUE(engine.Ensure("Qwen3-4B", &base).ok()) << folder_.ServerLog();
  base::Json e = folder_.Engine();
  const std::string model = folder_.dir.Join("models/Qwen3-4B.gguf");
  EXPECT_EQ(e["argv"],
            base::Json({"-m", model, "--host", "127.0.0.1", "--port", std::to_string(folder_.port),
                        "-c", "8192", "-t", "3", "-ngl", "99", "--jinja", "--no-webui"}));
  EXPECT_EQ(
      e["folder"],
      base::PathToUtf8(std::filesystem::canonical(base::PathFromUtf8(folder_.dir.Join("bin")))));
  // A descriptor beyond the three standard streams would be one inherited from this process, which
  // the server could keep open.
  EXPECT_EQ(e["fds"], base::Json({0, 1, 2}));
}

TEST_F(ManagerTest, PortHeldByAnotherProgramStartsNothing) {
  auto other =
      win::TestServer::Start([](const win::TestRequest&) { return win::TestReply{}; }, false);
  // The test server already listens on this port, so the manager finds it busy before it creates
  // the log or starts anything.
  folder_.port = other->port();
  folder_.AddModel("m", "{}");
  Manager engine(folder_.Options());
  std::string base;
  EXPECT_EQ(engine.Ensure("m", &base).text(), "порт " + std::to_string(folder_.port) +
                                                  " занят другой программой — движок не запущен");
  EXPECT_FALSE(std::filesystem::exists(base::PathFromUtf8(engine.LogPath())));
  EXPECT_TRUE(other->Requests().empty());  // not even a health check
  EXPECT_EQ(engine.Current(), "");
}

TEST_F(ManagerTest, MissingPiecesAreNamed) {
  folder_.AddModel("m", "{}");
  folder_.AddModel("empty", "");
  ManagerOptions no_engine = folder_.Options();
  no_engine.exe = folder_.dir.Join("bin/нет");
  Manager engine(folder_.Options());
  Manager without(no_engine);
  std::string base;
  EXPECT_EQ(engine.Ensure("x", &base).text(), "модель «x» не скачана");
  EXPECT_EQ(engine.Ensure("empty", &base).text(), "модель «empty» не скачана");
  // The model lookup comes before the engine check, so m has to exist for this error to be
  // reached.
  EXPECT_TRUE(without.Ensure("m", &base).Is(kErrNoEngine));
  EXPECT_FALSE(std::filesystem::exists(base::PathFromUtf8(engine.LogPath())));
}

// Run as its own process by the test below: serves the model of
// SLOGAR_TEST_ENGINE_DIR, prints "served" and waits to be killed.
TEST(ManagerChild, DISABLED_ChildBody) {
  // Supplies default options only; the folder and port are then replaced by those of the parent
  // test, so both processes look at the same server.
  EngineFolder folder;
  ManagerOptions o = folder.Options();
  o.dir = win::GetEnv("SLOGAR_TEST_ENGINE_DIR").value_or("");
  const std::string port = win::GetEnv("SLOGAR_TEST_ENGINE_PORT").value_or("");
  std::from_chars(port.data(), port.data() + port.size(), o.port);
  Manager engine(o);
  std::string base;
  if (engine.Ensure("m", &base).ok()) std::printf("served\n");
  // stdout is a file here and so fully buffered; unflushed, the word would stay in memory during
  // the sleep and the parent would not see it.
  std::fflush(stdout);
  // Keeps the manager from being destroyed, since its destructor would stop the server and the
  // parent could not tell what ended it.
  std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST_F(ManagerTest, ServerEndsWithAKilledProgram) {
  // Orphans come to this process, so the server's end can be awaited.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  folder_.AddModel("m", "{}");
  win::LogFile out;
  ASSERT_TRUE(win::LogFile::Create(folder_.dir.Join("program.log"), 0644, &out).ok());
  win::Process program;
  ASSERT_TRUE(win::Process::Start(
                  {win::ExePath(),
                   {"--gtest_also_run_disabled_tests", "--gtest_filter=*.DISABLED_ChildBody"},
                   {{"SLOGAR_TEST_ENGINE_DIR", folder_.dir.path()},
                    {"SLOGAR_TEST_ENGINE_PORT", std::to_string(folder_.port)}},
                   &out},
                  &program)
                  .ok());
  std::string text;
  win::ExitStatus st;
  while (text.find("served\n") == std::string::npos &&
         !program.WaitFor(std::chrono::milliseconds(20), &st)) {
    win::ReadFile(folder_.dir.Join("program.log"), &text).IgnoreError();
  }
  ASSERT_NE(text.find("served\n"), std::string::npos) << text << folder_.ServerLog();
  const int server = folder_.EnginePid();
  ASSERT_GT(server, 0);
  // SIGKILL gives the program no chance to run destructors, so only the tie between parent and
  // child can end the server.
  program.Kill();
  EXPECT_EQ(program.Wait().Text(), "signal SIGKILL");
  // A server left running fails the test instead of holding it.
  int status = 0;
  pid_t ended = 0;
  // waitpid with WNOHANG gives 0 while the server runs, its pid once it has ended and -1 on error;
  // 6000 rounds of 20 ms allow about two minutes.
  for (int i = 0; i < 6000 && ended == 0; ++i) {
    ended = ::waitpid(server, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) ::kill(server, SIGKILL);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(ended, server);
  // A server that exited by itself would have a normal exit status and fail here.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST_F(ManagerTest, ServerOutlivesTheThreadThatAskedForIt) {
  folder_.AddModel("m", "{}");
  Manager engine(folder_.Options());
  pid_t asker = 0;
  base::Error err;
  // A short-lived thread asks for the server and ends, as a task would; had it started the child
  // itself, its end would fire the child's death signal.
  std::thread([&] {
    asker = ::gettid();
    std::string base;
    err = engine.Ensure("m", &base);
  }).join();
  ASSERT_TRUE(err.ok()) << err.text();
  // The thread is gone once the system has let go of its task entry (its
  // exit, death signals included, is complete by then).
  const std::string task = "/proc/self/task/" + std::to_string(asker);
  while (std::filesystem::exists(task)) std::this_thread::yield();
  const int pid = folder_.EnginePid();
  const int checks = folder_.HealthChecks();
  // The request goes straight to the port, since another Ensure would start a new server if the
  // first had died, and so hide the failure.
  auto http = win::NewHttp();
  win::HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(folder_.port) + "/health";
  struct : win::HttpSink {
    bool OnHead(const win::HttpHead& head) override {
      status = head.status;
      return true;
    }
    bool OnData(std::string_view) override { return true; }
    int status = 0;
  } sink;
  EXPECT_TRUE(http->Send(req, sink).ok());
  EXPECT_EQ(sink.status, 200);
  EXPECT_EQ(folder_.HealthChecks(), checks + 1);  // the first server answered
  EXPECT_EQ(folder_.EnginePid(), pid);
  EXPECT_EQ(engine.Current(), "m");
}

}  // namespace
}  // namespace localllm
