/*
 * Drives RunBrain in-process against a fake model server on the loopback, through the real network
 * code. Each test writes a config.json into a scratch folder, queues the server's reply, calls Run
 * and then looks at the exit code, the two captured streams and the request the server saw.
 * WriteConfig needs the server started by SetUp, because it stores the server's address.
 */
#include "host/cmd_brain.h"

#include <gtest/gtest.h>

#include <sstream>

#include "brain/model_server_fake.h"
#include "core/config.h"
#include "win/files.h"
#include "win/http_testserver.h"
#include "win/scratch_fake.h"
#include "win/secret_fake.h"

namespace host {
namespace {

constexpr char kKey[] = "sk-TEST-0123456789abcdefWXYZ";

class BrainCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the environment could divert the loopback requests.
    win::ClearProxyEnv();
    server_ = brain::FakeModelServer::Start();
  }

  // A data folder whose settings point the brain at the fake server, the key
  // protected the way the program stores it.
  void WriteConfig(const std::string& key = "") {
    core::Config cfg = core::DefaultConfig(4);
    cfg.brain_mode = core::BrainMode::kServer;
    cfg.server_base = server_->Base();
    if (!key.empty()) {
      // An ASSERT in a helper ends only the helper: the test goes on and fails further down.
      ASSERT_TRUE(secrets_.Protect(key, &cfg.server_key).ok());
    }
    ASSERT_TRUE(core::Save(cfg, dir_.path()).ok());
    // Kept so that a test can compare the file byte for byte after the command.
    ASSERT_TRUE(win::ReadFile(dir_.Join("config.json"), &config_file_).ok());
  }

  int Run(std::vector<std::string> args, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out, err;
    // The null chat function selects the real network, so the requests do reach the fake server.
    BrainCmdDeps deps{&secrets_, nullptr};
    const int rc = RunBrain(args, deps, in, out, err);
    out_ = out.str();
    err_ = err.str();
    return rc;
  }

  win::ScratchDir dir_{"brain-cmd"};
  win::FakeSecretStore secrets_;
  std::unique_ptr<brain::FakeModelServer> server_;
  std::string config_file_;
  std::string out_, err_;
};

// The input splits into the text "Купить хлеб и молоко." and the command "сделай списком". The
// request must carry the command in the system message and only the text in the user message.
TEST_F(BrainCommandTest, SpokenCommandInTheTextIsAnswered) {
  WriteConfig(kKey);
  server_->Push({.answer = "- хлеб\n- молоко"});
  ASSERT_EQ(Run({"--dir", dir_.path()}, "Купить хлеб и молоко. Слогарь, сделай списком"), 0)
      << err_;
  EXPECT_EQ(out_, "- хлеб\n- молоко\n");
  EXPECT_NE(err_.find("Причёсываю…"), std::string::npos) << err_;
  ASSERT_EQ(server_->Requests().size(), 1u);
  const brain::FakeRequest req = server_->Requests()[0];
  EXPECT_EQ(req.Header("authorization"), std::string("Bearer ") + kKey);
  const base::Json& body = req.json;
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find(
                std::string(core::kBuiltinDictationPrompt) +
                "\n\nКоманда пользователя к тексту: сделай списком."),
            std::string::npos);
  EXPECT_EQ(body["messages"][1],
            (base::Json{{"role", "user"}, {"content", "Купить хлеб и молоко."}}));
  EXPECT_EQ(body["chat_template_kwargs"], (base::Json{{"enable_thinking", false}}));
  std::string after;
  ASSERT_TRUE(win::ReadFile(dir_.Join("config.json"), &after).ok());
  EXPECT_EQ(after, config_file_);  // only read
}

TEST_F(BrainCommandTest, CommandOnTheLineAndSelection) {
  WriteConfig();
  server_->Push({.answer = "Hello"});
  ASSERT_EQ(
      Run({"--dir=" + dir_.path(), "--selection", "переведи", "на", "английский"}, "  Привет\n"), 0)
      << err_;
  // The two leading spaces and the newline come from the input "  Привет\n", put back around the
  // answer "Hello". The newline is already there, so no second one is added.
  EXPECT_EQ(out_, "  Hello\n");
  EXPECT_NE(err_.find("Перевожу…"), std::string::npos);
  const base::Json body = server_->Requests()[0].json;
  EXPECT_TRUE(
      body["messages"][0]["content"].get<std::string>().starts_with(core::kBuiltinSelectionPrompt));
  EXPECT_EQ(body["messages"][1]["content"], "  Привет\n");
}

TEST_F(BrainCommandTest, NoCommandLeavesTheText) {
  WriteConfig();
  EXPECT_EQ(Run({"--dir", dir_.path()}, "Просто текст.\n"), 0);
  EXPECT_EQ(out_, "Просто текст.\n");
  // Compared whole, so a configuration warning or a status line would fail the test too.
  EXPECT_EQ(err_, "команды не нашёл\n");
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(BrainCommandTest, FailuresAndBadLines) {
  WriteConfig(kKey);
  // A server that quotes the key back: the key stays masked.
  server_->Push(
      {.status = 400, .body = std::string(R"({"error":{"message":"bad key )") + kKey + R"("}})"});
  EXPECT_EQ(Run({"--dir", dir_.path(), "короче"}, "Текст"), 1);
  EXPECT_EQ(out_, "");
  // Only the last four characters of the key survive the masking; the next check makes sure its
  // middle appears nowhere.
  EXPECT_NE(err_.find("Мозг: сервер ответил 400: bad key ***WXYZ\n"), std::string::npos) << err_;
  EXPECT_EQ(err_.find("0123456789abcdef"), std::string::npos);

  server_->Stop();
  EXPECT_EQ(Run({"--dir", dir_.path(), "короче"}, "Текст"), 1);
  EXPECT_NE(err_.find("Мозг: не отвечает — запущена ли программа?\n"), std::string::npos) << err_;

  // A folder without config.json runs on the default settings, where the brain is off.
  win::ScratchDir empty("brain-cmd-off");
  EXPECT_EQ(Run({"--dir", empty.path(), "короче"}, "Текст"), 1);
  EXPECT_NE(err_.find("Мозг: мозг выключен: Настройки → Мозг\n"), std::string::npos) << err_;

  EXPECT_EQ(Run({"--dir"}, "Текст"), 2);
  // The usage text follows the reason, so only the first line is compared.
  EXPECT_EQ(err_.substr(0, err_.find('\n')), "после --dir нужна папка");
  EXPECT_EQ(Run({"--fast", "короче"}, "Текст"), 2);
  EXPECT_EQ(err_.substr(0, err_.find('\n')), "неизвестный ключ: --fast");
  EXPECT_EQ(out_, "");
}

}  // namespace
}  // namespace host
