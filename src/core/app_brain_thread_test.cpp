// A dictation that ends with a spoken command, or with automatic tidying,
// through the whole chain: the App's session on the fake capture and
// recogniser, a real Brain sharing the App's settings and busy flags, the
// real HTTP client, and the fake model server on loopback, first as a server
// of the user's and then as the Anthropic service.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brain/debug.h"
#include "brain/hosts.h"
#include "brain/model_server_fake.h"
#include "brain/network.h"
#include "brain/prompts.h"
#include "core/app_testing.h"
#include "core/brain.h"
#include "win/http.h"
#include "win/http_testserver.h"

namespace core {
namespace {

using testing::Phrases;
using testing::Rig;

constexpr char kKey[] = "sk-TEST-claude-0123456789abcdefWXYZ";
constexpr char kBread[] = "Купить хлеб и молоко.";
constexpr char kList[] = "- Купить хлеб\n- Купить молоко";

// Holds each request before it goes out, until Open.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void WaitHeld() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ > 0; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

// What a composition root does: the Brain and the App on one settings
// store, busy flags and events sink, with the program's HTTP client (here
// trusting the test authority and sending the Anthropic host to the fake).
struct BrainRig {
  // `gate`: requests wait at it.
  explicit BrainRig(const win::HttpOptions& options, Gate* gate = nullptr)
      : http(win::NewHttp(options)),
        rig([this, gate](BrainDeps& deps) {
          deps.chat = [gate, chat = brain::ChatOver({brain::NetworkFn(*http), &rig.clock, &log})](
                          const brain::ChatArgs& args) {
            if (gate != nullptr) gate->Pass();
            return chat(args);
          };
        }),
        brain(rig.real_brain.get()) {}
  ~BrainRig() { rig.Idle(); }

  std::unique_ptr<win::Http> http;
  brain::RequestLog log;  // the run's own, off as by default
  Rig rig;
  Brain* brain;
};

TEST(AppBrainTest, DictatedCommandAndTidyOverLoopback) {
  SLOGAR_SKIP_WITHOUT_TEST_TLS();
  win::ClearProxyEnv();
  auto server = brain::FakeModelServer::Start();
  auto cloud =
      brain::FakeModelServer::Start({.tls = true, .hosts = {brain::hosts::kAnthropicHost}});
  win::HttpOptions options{win::TestServer::CaPem()};
  options.test_connect_to = {std::string(brain::hosts::kAnthropicHost) +
                             ":443:127.0.0.1:" + std::to_string(cloud->port())};
  server->SetDefault({.answer = kList});
  cloud->SetDefault({.answer = kList});

  const std::string tidy = BuiltinChips().front().command;
  struct Case {
    const char* name;
    bool claude;
    std::vector<std::string> said;  // one phrase each
    std::string command;            // what the model is asked to do
  };
  const Case cases[] = {
      {"server, spoken command", false, {kBread, "Слогарь, сделай списком"}, "сделай списком"},
      {"server, auto-tidy", false, {kBread}, tidy},
      {"claude, spoken command", true, {kBread, "Слогарь, сделай списком"}, "сделай списком"},
      {"claude, auto-tidy", true, {kBread}, tidy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrainRig r(options);
    brain::FakeModelServer& fake = c.claude ? *cloud : *server;
    const size_t before = fake.Requests().size();
    r.rig.Configure([&](Config& cfg) {
      cfg.auto_tidy = true;  // a spoken command goes first
      if (c.claude) {
        cfg.brain_mode = BrainMode::kCloud;
        cfg.cloud_service = "claude";
        cfg.cloud_key = kKey;
      } else {
        cfg.brain_mode = BrainMode::kServer;
        cfg.server_base = server->Base();
      }
    });
    const char* words[] = {"a50", "a30"};
    const float peaks[] = {0.5f, 0.3f};
    std::vector<float> amps;
    for (size_t i = 0; i < c.said.size(); ++i) {
      r.rig.loader->speech().Map(words[i], c.said[i]);
      amps.push_back(peaks[i]);
    }
    auto field = std::make_shared<FakeTarget>();
    r.rig.Dictate(field, false, Phrases(amps, 16000));
    const std::string dictated =
        c.said.size() == 2 ? std::string(kBread) + " " + c.said[1] : kBread;
    ASSERT_EQ(r.rig.app->SessionText(), dictated);

    // One request, built from the dictation.
    const std::vector<brain::FakeRequest> got = fake.Requests();
    ASSERT_EQ(got.size(), before + 1);
    const brain::FakeRequest& req = got.back();
    const std::string system = std::string(kBuiltinDictationPrompt) +
                               "\n\nКоманда пользователя к тексту: " + c.command + ".\n\n" +
                               brain::kOneVariantRule;
    const base::Json user = {{{"role", "user"}, {"content", kBread}}};
    if (c.claude) {
      EXPECT_EQ(req.path, "/v1/messages");
      EXPECT_EQ(req.Header("host"), brain::hosts::kAnthropicHost);
      EXPECT_EQ(req.Header("x-api-key"), kKey);
      EXPECT_EQ(req.json["system"], system);
      EXPECT_EQ(req.json["messages"], user);
      EXPECT_FALSE(req.json.contains("chat_template_kwargs"));  // the cloud may think
      // The key reached the request from the secret store, never config.json.
      std::string file;
      ASSERT_TRUE(win::ReadFile(r.rig.dir.Join("config.json"), &file).ok());
      EXPECT_EQ(file.find("0123456789abcdef"), std::string::npos);
    } else {
      EXPECT_EQ(req.path, "/v1/chat/completions");
      ASSERT_EQ(req.json["messages"].size(), 2u);
      EXPECT_EQ(req.json["messages"][0], (base::Json{{"role", "system"}, {"content", system}}));
      EXPECT_EQ(req.json["messages"][1], user[0]);
      EXPECT_EQ(req.json["chat_template_kwargs"], (base::Json{{"enable_thinking", false}}));
    }

    // The answer stands in place of the whole dictation, with undo.
    EXPECT_EQ(field->text(), kList);
    EXPECT_EQ(r.rig.LastStatus(),
              std::make_pair(std::string("Мозг поправил текст (6 сл.) — можно вернуть как было"),
                             KindOK));
    EXPECT_TRUE(r.brain->CanUndo());
    EXPECT_TRUE(r.brain->CanContinue());
    EXPECT_FALSE(r.rig.app->Busy());

    r.brain->Undo();
    EXPECT_EQ(field->text(), dictated);
    EXPECT_EQ(r.rig.LastStatus(), std::make_pair(std::string("Вернул как было"), KindOK));
    EXPECT_FALSE(r.brain->CanUndo());
    EXPECT_FALSE(r.brain->CanContinue());
    EXPECT_TRUE(r.rig.clipboard.texts().empty());
  }
}

// The App's finishing request and the brain commands share one busy flag:
// while the dictation's command is with the model, a typed command is
// ignored and "cancel" reaches the finishing request, whose answer is then
// dropped.
TEST(AppBrainTest, CancelReachesTheDictationsRequest) {
  win::ClearProxyEnv();
  auto server = brain::FakeModelServer::Start();
  server->SetDefault({.answer = kList});
  Gate gate;
  BrainRig r({}, &gate);
  r.rig.Configure([&](Config& cfg) {
    cfg.brain_mode = BrainMode::kServer;
    cfg.server_base = server->Base();
  });
  r.rig.loader->speech().Map("a50", kBread);
  r.rig.loader->speech().Map("a30", "Слогарь, сделай списком");
  auto field = std::make_shared<FakeTarget>();
  ASSERT_TRUE(r.rig.app->StartRecording(field).ok());
  r.rig.mics.Play(Phrases({0.5f, 0.3f}, 16000));
  r.rig.mics.WaitPlayed();
  r.rig.app->StopRecording();
  gate.WaitHeld();

  EXPECT_TRUE(r.rig.app->Busy());
  auto other = std::make_shared<FakeTarget>();
  other->Insert("Другое поле");
  r.brain->RunCommand(other, other->text(), "короче", false);  // ignored: busy
  r.brain->CancelBrain();
  gate.Open();
  r.rig.Idle();

  EXPECT_EQ(server->Requests().size(), 1u);  // the dictation's, answered and dropped
  EXPECT_EQ(field->text(), std::string(kBread) + " Слогарь, сделай списком");
  EXPECT_EQ(other->text(), "Другое поле");
  EXPECT_EQ(r.rig.LastStatus(),
            std::make_pair(std::string("Отменено — текст оставлен как есть"), KindWarn));
  EXPECT_TRUE(r.rig.Said("Отменяю — ответ нейронки не будет применён"));
  EXPECT_FALSE(r.brain->CanUndo());
  EXPECT_FALSE(r.brain->CanContinue());
  EXPECT_FALSE(r.rig.app->Busy());
}

// "Вернуть как было" takes back the last replacement only until the next
// recording starts.
TEST(AppBrainTest, ANewRecordingEndsTheUndo) {
  win::ClearProxyEnv();
  auto server = brain::FakeModelServer::Start();
  server->SetDefault({.answer = kList});
  BrainRig r({});
  r.rig.Configure([&](Config& cfg) {
    cfg.brain_mode = BrainMode::kServer;
    cfg.server_base = server->Base();
  });
  r.rig.loader->speech().Map("a50", kBread);
  r.rig.loader->speech().Map("a30", "Слогарь, сделай списком");
  auto field = std::make_shared<FakeTarget>();
  r.rig.Dictate(field, false, Phrases({0.5f, 0.3f}, 16000));
  ASSERT_EQ(field->text(), kList);
  EXPECT_TRUE(r.brain->CanUndo());

  ASSERT_TRUE(r.rig.app->StartRecording(std::make_shared<FakeTarget>()).ok());
  EXPECT_FALSE(r.brain->CanUndo());
  r.brain->Undo();
  EXPECT_EQ(field->text(), kList);
  r.rig.app->CancelRecording();
  EXPECT_FALSE(r.brain->CanUndo());
}

}  // namespace
}  // namespace core
