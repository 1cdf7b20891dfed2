// A dictation that ends with a spoken command, answered by the program's own
// engine: the App and a real Brain, the real engine manager running fake-llm
// as llama-server on a loopback port, and the real HTTP client.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "brain/network.h"
#include "core/app_testing.h"
#include "core/brain.h"
#include "localllm/manager.h"
#include "localllm/manager_testing.h"
#include "win/http.h"
#include "win/http_testserver.h"

namespace core {
namespace {

using testing::Phrases;
using testing::Rig;

constexpr char kBread[] = "Купить хлеб и молоко.";
constexpr char kList[] = "- Купить хлеб\n- Купить молоко";

TEST(AppLocalEngineTest, SpokenCommandIsAnsweredByTheEngineAndUndone) {
  win::ClearProxyEnv();
  localllm::EngineFolder folder;
  folder.AddModel("m", base::Dump(base::Json{{"ready_ms", 300}, {"answer", kList}}));
  localllm::Manager manager(folder.Options());
  ManagedEngine engine(&manager);
  std::unique_ptr<win::Http> http = win::NewHttp();
  brain::RequestLog log;
  Rig rig([&](BrainDeps& deps) {
    deps.local = &engine;
    deps.chat = brain::ChatOver({brain::NetworkFn(*http), deps.clock, &log});
  });
  rig.Configure([](Config& cfg) {
    cfg.brain_mode = BrainMode::kLocal;
    cfg.local_model = "m";
  });
  rig.loader->speech().Map("a50", kBread);
  rig.loader->speech().Map("a30", "Слогарь, сделай списком");
  auto field = std::make_shared<FakeTarget>();
  rig.Dictate(field, false, Phrases({0.5f, 0.3f}, 16000));
  const std::string dictated = std::string(kBread) + " Слогарь, сделай списком";
  ASSERT_EQ(rig.app->SessionText(), dictated);

  EXPECT_EQ(field->text(), kList) << folder.ServerLog();
  EXPECT_EQ(manager.Current(), "m");
  EXPECT_EQ(
      rig.LastStatus(),
      std::make_pair(std::string("Мозг поправил текст (6 сл.) — можно вернуть как было"), KindOK));
  rig.real_brain->Undo();
  EXPECT_EQ(field->text(), dictated);
  EXPECT_EQ(rig.LastStatus(), std::make_pair(std::string("Вернул как было"), KindOK));
  rig.Idle();
}

}  // namespace
}  // namespace core
