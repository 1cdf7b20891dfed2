/*
 * Pins down the service table and the rules built on it: how a keys file becomes credentials, how
 * an account id gets into an address, how a base is shortened and which headers carry the key. The
 * table tests guard links between entries, such as a default model that must be among the picks,
 * so editing one table without the other fails here. The rest are mostly lists of inputs and
 * expected results, each traced by its name or input.
 */
#include "brain/cloud.h"

#include <gtest/gtest.h>

#include <set>

#include "brain/hosts.h"

namespace brain {
namespace {

// The order is part of the contract, so a new service has to be added to this list at its exact
// place.
TEST(ServicesTest, TableIntegrity) {
  const std::vector<std::string> order = {"gemini",  "claude",      "openai",
                                          "groq",    "openrouter",  "opencode",
                                          "mistral", "huggingface", "cloudflare"};
  // Must stop the test on a mismatch, since the loop and the Services()[8] check below index the
  // table without looking.
  ASSERT_EQ(Services().size(), order.size());
  std::set<std::string> with_extras;
  for (size_t i = 0; i < order.size(); ++i) {
    const CloudService& s = Services()[i];
    SCOPED_TRACE(s.id);
    EXPECT_EQ(s.id, order[i]);
    // Compares addresses: the lookup must return the table's own row, not a copy.
    EXPECT_EQ(ServiceByID(s.id), &s);
    EXPECT_EQ(s.base.rfind("https://", 0), 0u);
    EXPECT_EQ(s.key_url.rfind("https://", 0), 0u);
    EXPECT_FALSE(s.name.empty());
    EXPECT_FALSE(s.note.empty());
    EXPECT_EQ(s.lists_models, s.id != "cloudflare");
    // Null means no extras. The ids that have them are collected and compared after the loop, so a
    // service gaining or losing extras is noticed.
    if (!s.extras.is_null()) {
      with_extras.insert(s.id);
      EXPECT_EQ(s.extras, (base::Json{{"reasoning_effort", "low"}}));
    }
    // Every service has picks, the default model among them, ids unique.
    auto picks = Picks().find(s.id);
    ASSERT_NE(picks, Picks().end());
    ASSERT_FALSE(picks->second.empty());
    std::set<std::string> ids;
    for (const Pick& p : picks->second) {
      EXPECT_TRUE(ids.insert(p.id).second) << p.id;
      EXPECT_FALSE(p.note.empty());
    }
    // A set holds an id at most once, so 1 means the default model was found.
    EXPECT_EQ(ids.count(s.model), 1u);
    // Only Gemini's base does not end in /v1.
    EXPECT_EQ(NormBase(s.base) != s.base, s.id != "gemini");
  }
  EXPECT_EQ(with_extras, (std::set<std::string>{"gemini", "claude", "openai"}));
  // Every service was found in Picks() above, so equal sizes mean that no entry is left over for
  // an unknown id.
  EXPECT_EQ(Picks().size(), order.size());
  EXPECT_EQ(ServiceByID("Groq"), nullptr);
  EXPECT_EQ(ServiceByID(""), nullptr);
  EXPECT_NE(ServiceByID("claude")->base.find(hosts::kAnthropicHost), std::string::npos);
  EXPECT_NE(ServiceByID("openai")->base.find(hosts::kOpenAIHost), std::string::npos);
  EXPECT_EQ(Services()[8].base, std::string("https://") + hosts::kCloudflareHost +
                                    "/client/v4/accounts/ACCOUNT_ID/ai/v1");
}

TEST(ParseKeysTest, Files) {
  struct Case {
    const char* name;
    std::string text;
    // Key and account are put into one string so that a case fits in a table row. A missing
    // account leaves the bar at the end, as in "gsk-1|".
    std::map<std::string, std::string> keys;  // id → key + "|" + account
    std::string default_id;
    const char* err;  // nullptr: success
  };
  // A member counts only with a usable key. A blank key is as good as none, and a wrong type drops
  // that service alone, even when just the account is wrong: cloudflare with account 5 is skipped
  // although its key is a string. The default is read from the top level and is kept only if its
  // service has a key.
  const Case cases[] = {
      {"flat, trimmed, unknown member ignored",
       R"({"groq": "  gsk-1  ", "nosuch": "x", "format": "slogar-keys/1"})",
       {{"groq", "gsk-1|"}},
       "",
       nullptr},
      {"wrapped with default",
       R"({"format":"slogar-keys/1","services":{"claude":{"key":"sk-a"},"groq":"g"},"default":"claude"})",
       {{"claude", "sk-a|"}, {"groq", "g|"}},
       "claude",
       nullptr},
      {"default without a key",
       R"({"services":{"groq":"g","gemini":"  "},"default":"gemini"})",
       {{"groq", "g|"}},
       "",
       nullptr},
      {"default inside services is not read",
       R"({"services":{"groq":"g","default":"groq"}})",
       {{"groq", "g|"}},
       "",
       nullptr},
      {"services as an array: top level read",
       R"({"services":[1,2],"mistral":"m"})",
       {{"mistral", "m|"}},
       "",
       nullptr},
      {"byte-order mark and blanks",
       "\xEF\xBB\xBF \n{\"openai\": \"sk-o\"}\n",
       {{"openai", "sk-o|"}},
       "",
       nullptr},
      {"cloudflare with account",
       R"({"cloudflare":{"key":" cf ","account":" acc-1 "}})",
       {{"cloudflare", "cf|acc-1"}},
       "",
       nullptr},
      {"wrong member types skipped",
       R"({"cloudflare":{"key":"k","account":5},"groq":7,"gemini":{"key":3},"openai":null,"mistral":["m"],"claude":"c"})",
       {{"claude", "c|"}},
       "",
       nullptr},
      {"no known service",
       R"({"nosuch":"x","groq":" "})",
       {},
       "",
       "в файле нет ни одного известного сервиса"},
      {"array", R"(["groq"])", {}, "", "это не JSON"},
      {"broken", R"({"groq": )", {}, "", "это не JSON"},
      {"empty", "", {}, "", "это не JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeysFile out;
    // Set beforehand to prove both outcomes: a failure must leave it alone, and a success must
    // replace it, even by an empty string.
    out.default_id = "untouched";
    base::Error err = ParseKeys(c.text, &out);
    if (c.err != nullptr) {
      EXPECT_EQ(err.text(), c.err);
      EXPECT_EQ(out.default_id, "untouched");
      continue;
    }
    ASSERT_TRUE(err.ok()) << err.text();
    std::map<std::string, std::string> got;
    for (const auto& [id, e] : out.keys) got[id] = e.key + "|" + e.account;
    EXPECT_EQ(got, c.keys);
    EXPECT_EQ(out.default_id, c.default_id);
  }
}

// An unacceptable account leaves the placeholder in place instead of being escaped or shortened.
// Characters such as "/", "?" and "#" would otherwise change the path or query of the address.
TEST(BaseForTest, AccountGoesIntoThePlaceholderOnlyWhenSafe) {
  const CloudService& cf = *ServiceByID("cloudflare");
  const std::string prefix =
      std::string("https://") + hosts::kCloudflareHost + "/client/v4/accounts/";
  const std::pair<const char*, std::string> cases[] = {
      {"0123abcdEF_-", prefix + "0123abcdEF_-/ai/v1"},
      {"", cf.base},
      {"../../x", cf.base},
      {"a?b", cf.base},
      {"a#b", cf.base},
      {"a/b", cf.base},
      {"a b", cf.base},
      {"счёт", cf.base},
  };
  for (const auto& [account, want] : cases) {
    SCOPED_TRACE(account);
    KeyEntry e{"key", account};
    EXPECT_EQ(BaseFor(cf, &e), want);
  }
  // The two sides of the length limit: 65 characters are refused, 64 accepted.
  KeyEntry long_account{"key", std::string(65, 'a')};
  EXPECT_EQ(BaseFor(cf, &long_account), cf.base);
  KeyEntry max_account{"key", std::string(64, 'a')};
  EXPECT_EQ(BaseFor(cf, &max_account), prefix + std::string(64, 'a') + "/ai/v1");
  EXPECT_EQ(BaseFor(cf, nullptr), cf.base);
  KeyEntry e{"key", "acc"};
  // This base has no placeholder, so the account has no effect.
  EXPECT_EQ(BaseFor(*ServiceByID("groq"), &e), ServiceByID("groq")->base);
}

TEST(NormBaseTest, Bases) {
  const std::pair<const char*, const char*> cases[] = {
      {"  https://api.groq.com/openai/v1/  ", "https://api.groq.com/openai"},
      {"https://h/v1//", "https://h"},
      {"https://h/v1/v1", "https://h/v1"},
      {"https://h/v10", "https://h/v10"},
      {"https://h/x/v1beta/openai", "https://h/x/v1beta/openai"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(NormBase(in), want);
  }
}

// Whole maps are compared, so an extra header fails too: Anthropic gets no Authorization, and an
// empty key drops even anthropic-version.
TEST(AuthHeadersTest, ByHost) {
  using Headers = std::map<std::string, std::string>;
  const std::string claude = ServiceByID("claude")->base;
  EXPECT_EQ(AuthHeaders(claude, "sk-ant"),
            (Headers{{"x-api-key", "sk-ant"}, {"anthropic-version", "2023-06-01"}}));
  EXPECT_EQ(AuthHeaders(ServiceByID("groq")->base, "gsk"),
            (Headers{{"Authorization", "Bearer gsk"}}));
  EXPECT_EQ(AuthHeaders("http://127.0.0.1:1234", "k"), (Headers{{"Authorization", "Bearer k"}}));
  EXPECT_EQ(AuthHeaders(claude, ""), Headers{});
  EXPECT_EQ(AuthHeaders(ServiceByID("openai")->base, ""), Headers{});
}

}  // namespace
}  // namespace brain
