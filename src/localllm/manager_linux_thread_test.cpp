// The manager's locks with real servers (fake-llm) started and stopped from
// several threads.
#include <gtest/gtest.h>

#include <thread>

#include "localllm/manager.h"
#include "localllm/manager_testing.h"
#include "win/http_testserver.h"

namespace localllm {
namespace {

// Ensure runs in its own thread because the model's plan keeps the fake from becoming ready, so
// only Stop can end the call.
TEST(ManagerThreadTest, StopEndsAStartOnItsWay) {
  win::ClearProxyEnv();
  EngineFolder folder;
  folder.AddModel("m", R"({"start": "never"})");
  Manager engine(folder.Options());
  base::Error first;
  std::thread starter([&] {
    std::string base;
    first = engine.Ensure("m", &base);
  });
  while (folder.EnginePid() == 0) std::this_thread::yield();
  // The loop above waits until the fake has logged its pid, so Stop meets a live process and not a
  // start that has yet to happen.
  const int pid = folder.EnginePid();
  EXPECT_EQ(engine.Current(), "");  // starting is not serving
  engine.Stop();
  // A zombie still answers kill(pid, 0), so this passes only if Stop has reaped the child before
  // returning.
  EXPECT_TRUE(Gone(pid));
  starter.join();
  EXPECT_TRUE(first.Is(kErrStopped)) << first.text();
  EXPECT_EQ(first.text(), "запуск нейронки остановлен");
  EXPECT_EQ(engine.Current(), "");
}

// The 300 ms before readiness gives the second call time to arrive while the first is still
// starting the server.
TEST(ManagerThreadTest, TwoCallsForOneModelShareOneServer) {
  win::ClearProxyEnv();
  EngineFolder folder;
  folder.AddModel("m", R"({"ready_ms": 300})");
  Manager engine(folder.Options());
  std::string bases[2];
  base::Error errs[2];
  std::thread a([&] { errs[0] = engine.Ensure("m", &bases[0]); });
  std::thread b([&] { errs[1] = engine.Ensure("m", &bases[1]); });
  a.join();
  b.join();
  EXPECT_TRUE(errs[0].ok()) << errs[0].text();
  EXPECT_TRUE(errs[1].ok()) << errs[1].text();
  EXPECT_EQ(bases[0], bases[1]);
  // A second start would have logged its own pair of lines.
  EXPECT_EQ(folder.lines(), (std::vector<std::string>{"Запускаю m.gguf…", "   ✓ m.gguf готова"}));
  EXPECT_EQ(engine.Current(), "m");
}

}  // namespace
}  // namespace localllm
