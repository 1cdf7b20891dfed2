/*
 * Checks the order and content of the brain test's targets, how configured cloud values override
 * those of the keys file, and the two forms of the prompt, all on plain records with no network.
 */
#include "host/settings_brains.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

// Joins id, name and failure so that one comparison covers the order and all three; a target
// without a failure ends in " | ".
std::vector<std::string> Names(const std::vector<BrainTarget>& targets) {
  std::vector<std::string> out;
  for (const BrainTarget& t : targets) out.push_back(t.id + " | " + t.name + " | " + t.fail);
  return out;
}

TEST(BrainTargets, LocalThenOwnServersThenCloudServicesWithKeys) {
  core::Config cfg;
  EXPECT_TRUE(BrainTargets(cfg, "").empty()) << "nothing configured";

  cfg.local_model = "qwen";
  cfg.pc_base = "http://127.0.0.1:8091/v1";
  cfg.server_base = "https://srv.example/v1";
  cfg.server_key = "sk";
  cfg.cloud_service = "groq";
  cfg.cloud_key = "own-groq";
  cfg.cloud_model = "my-model";
  // groq has a key in both places, and cloudflare has a key but no account, so one record covers
  // both the override and the unfilled address.
  cfg.cloud_keys = R"({"groq":"file-groq","cloudflare":{"key":"cf"}})";
  const std::vector<BrainTarget> t = BrainTargets(cfg, "");
  EXPECT_EQ(Names(t), (std::vector<std::string>{
                          "local | На этом компьютере · qwen | ",
                          "pc | Korvel / Ollama · http://127.0.0.1:8091/v1 | ",
                          "server | Сервер · https://srv.example/v1 | ",
                          "groq | GroqCloud · my-model | ",
                          "cloudflare | " + brain::ServiceByID("cloudflare")->name +
                              " | в адресе не заполнен ACCOUNT_ID",
                      }));
  // The indexes rely on the order just compared: 0 is local, 2 is the server, 3 is groq.
  EXPECT_TRUE(t[0].local);
  EXPECT_TRUE(t[0].args.no_think);
  EXPECT_EQ(t[0].args.timeout, std::chrono::seconds(90));
  EXPECT_EQ(t[2].args.key, "sk");
  EXPECT_TRUE(t[2].args.no_think);
  EXPECT_EQ(t[3].args.key, "own-groq") << "the configured key before the keys file's";
  EXPECT_FALSE(t[3].args.no_think);
  EXPECT_EQ(t[3].args.timeout, std::chrono::seconds(30));
}

TEST(CloudCreds, TheConfiguredServiceOverridesWhereSet) {
  core::Config cfg;
  cfg.cloud_service = "groq";
  // Empty means "not set", so groq keeps its table values; clearing both here keeps the test
  // independent of the record's defaults.
  cfg.cloud_base = "";
  cfg.cloud_model = "";
  cfg.cloud_keys = R"({"groq":{"key":"file"}})";
  std::vector<CloudCred> creds = CloudCreds(cfg);
  // Stops the test here on a wrong count, before creds[0] is read.
  ASSERT_EQ(creds.size(), 1u);
  EXPECT_EQ(creds[0].key, "file");
  EXPECT_EQ(creds[0].model, brain::ServiceByID("groq")->model);
  cfg.cloud_key = "own";
  cfg.cloud_base = "https://proxy.example/v1";
  creds = CloudCreds(cfg);
  EXPECT_EQ(creds[0].key, "own");
  EXPECT_EQ(creds[0].base, "https://proxy.example/v1");
}

TEST(TestMessages, ABlankQuestionAsksForOneWord) {
  // Spaces trim to nothing, so this takes the same path as an empty question.
  const TestPrompt blank = TestMessages("  ");
  EXPECT_EQ(blank.max_tokens, 16);
  EXPECT_EQ(blank.messages, (std::vector<brain::Message>{{"system", "Отвечай одним словом."},
                                                         {"user", "Скажи «работает»."}}));
  const TestPrompt q = TestMessages(" Кто ты? ");
  EXPECT_EQ(q.max_tokens, 400);
  EXPECT_EQ(q.messages, (std::vector<brain::Message>{{"system", "Отвечай по-русски и кратко."},
                                                     {"user", "Кто ты?"}}));
}

}  // namespace
}  // namespace host
