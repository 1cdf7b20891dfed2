/*
 * Runs tables of inputs through the masking, the origin comparison and the reading of a key field,
 * with the refused cases next to the accepted ones.
 */
#include "host/settings_keys.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(MaskKey, ShowsAtMostTheLastFourOfLongKeys) {
  EXPECT_EQ(MaskKey(""), "");
  // Eight characters is the longest key that shows no tail.
  EXPECT_EQ(MaskKey("12345678"), "***");
  EXPECT_EQ(MaskKey("sk-abcdefgh1234"), "***1234");
}

TEST(SameOrigin, SchemeHostAndPortOnly) {
  // The whole text between the scheme and the path is compared, so a longer host that merely
  // begins like the other, or a name before "@", makes a different origin. The last two rows are
  // equal texts that still fail for want of a scheme.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://api.example.com/v1", "https://API.example.com:443/other", true},
      {"http://127.0.0.1:8091/v1", "http://127.0.0.1:8091", true},
      {"http://example.com", "http://example.com:80/x?y#z", true},
      {"https://api.example.com", "http://api.example.com", false},
      {"https://api.example.com", "https://api.example.com.evil.test", false},
      {"https://api.example.com", "https://evil.test@api.example.com", false},
      {"http://127.0.0.1:8091", "http://127.0.0.1:8092", false},
      {"", "", false},
      {"api.example.com", "api.example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(SameOrigin(c.a, c.b), c.same);
  }
}

TEST(KeyFromPage, AMaskStandsForTheStoredKeyOnlyWhereItBelongs) {
  // Its mask is "***9876". The path is not compared, so "/v2" in the first row still matches this
  // "/v1".
  const StoredKey stored{"sk-secret-value-9876", "https://api.example.com/v1"};
  // An empty `key` has two meanings that the rows keep apart: with `refused` false the field was
  // cleared, with `refused` true a mask was turned down.
  const struct {
    const char* name;
    const char* sent;
    const char* base;
    const char* key;
    bool refused;
  } cases[] = {
      {"its mask, same server", "***9876", "https://api.example.com/v2", "sk-secret-value-9876",
       false},
      {"its mask, other server", "***9876", "https://evil.test/v1", "", true},
      {"its mask, other port", "***9876", "https://api.example.com:8443/v1", "", true},
      {"another mask", "***1111", "https://api.example.com/v1", "", true},
      {"a bare mask", "***", "https://api.example.com/v1", "", true},
      {"cleared", "", "https://evil.test", "", false},
      {"blanks clear", "   ", "https://api.example.com", "", false},
      {"a new key anywhere", " sk-new ", "https://evil.test", "sk-new", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyUse use = KeyFromPage(c.sent, stored, c.base);
    EXPECT_EQ(use.key, c.key);
    EXPECT_EQ(use.refused, c.refused);
  }
  // A short key's mask is "***"; with no key stored a mask is nothing.
  EXPECT_EQ(KeyFromPage("***", {"short", "http://h"}, "http://h").key, "short");
  // The origin matches here, so it is the missing stored key that refuses the mask.
  EXPECT_TRUE(KeyFromPage("***", {"", "http://h"}, "http://h").refused);
  // A slot without an address (the hub's token) keeps its key by its mask.
  EXPECT_EQ(KeyFromPage("***abcd", {"hf_0123456789abcd", ""}, "").key, "hf_0123456789abcd");
}

}  // namespace
}  // namespace host
