/*
 * Checks the masking and clipping functions on their own first, then the request log that applies
 * them. The function tests compare exact strings, so they also fix the order and escaping of a
 * rewritten query. The log tests each build their own RequestLog instead of using DebugLog(),
 * which keeps IDs starting at 1 and leaves no entries or listener behind for another test.
 */
#include "brain/debug.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace brain {
namespace {

TEST(MaskHeaderTest, Values) {
  // 3 + 33 + 4 = 40 characters, of which only the final "abcd" may show.
  const std::string key40 = "sk-" + std::string(33, 'x') + "abcd";
  struct Case {
    const char* name;
    std::string value;
    std::string want;
  };
  // The values of 8 and 9 characters sit on either side of the limit for showing a tail. The
  // Authorization rows cover a scheme, no blank at all, and a leading blank, where no scheme is
  // kept.
  const Case cases[] = {
      {"Authorization", "Bearer " + key40, "Bearer ***abcd"},
      {"authorization", "Bearer 123456", "Bearer ***"},
      {"AUTHORIZATION", "tokenwithoutscheme1234", "***1234"},
      {"Authorization", " leading-space-key-9876", "***9876"},
      {"x-api-key", key40, "***abcd"},
      {"X-Goog-Api-Key", "12345678", "***"},
      {"api_key", "123456789", "***6789"},
      {"Token", "ключ-секрет-ёжик", "***ёжик"},  // characters, not bytes
      {"x-api-key", "", "***"},
      {"Content-Type", "application/json", "application/json"},
      {"anthropic-version", "2023-06-01", "2023-06-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(": ") + c.value);
    EXPECT_EQ(MaskHeader(c.name, c.value), c.want);
  }
}

TEST(MaskURLTest, Addresses) {
  // The expected queries are sorted and re-encoded: KEY comes before a, the masked stars become
  // %2A, and the broken escape %zz comes out as %25zz. The two b values keep their order, 2 before
  // 1.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/v1beta/models?pageSize=200&key=AIzaSyABCDEF1234",
       "https://h/v1beta/models?key=%2A%2A%2A1234&pageSize=200"},
      {"https://h/p?z=1&KEY=a&KEY=b&a=x+y%21#frag", "https://h/p?KEY=%2A%2A%2A&a=x+y%21&z=1#frag"},
      {"https://h/p?access_token=0123456789&b=2&b=1",
       "https://h/p?access_token=%2A%2A%2A6789&b=2&b=1"},
      {"https://h/p?bad=%zz&token=12345", "https://h/p?bad=%25zz&token=%2A%2A%2A"},
      {"https://h/p", "https://h/p"},
      {"https://h/p?", "https://h/p?"},
      {"https://h/p#key=1234567890", "https://h/p#key=1234567890"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(MaskURL(in), want);
  }
}

TEST(ClipBodyTest, CutsOnACodePoint) {
  EXPECT_EQ(ClipBody(std::string(65536, 'a')), std::string(65536, 'a'));
  std::string cyr;
  while (cyr.size() < 70000) cyr += "ж";  // 2 bytes each: the cut falls inside none
  // Letters now start at odd offsets, so one spans bytes 65535 and 65536; the cut must step back
  // and keep 65535 bytes.
  std::string odd = "a" + cyr;            // the cut falls inside a letter
  for (const std::string& body : {cyr, odd}) {
    std::string out = ClipBody(body);
    const std::string note = "\n… [обрезано, всего " + std::to_string(body.size()) + " байт]";
    // Stops here if the note is missing, since the subtraction below would wrap around.
    ASSERT_GT(out.size(), note.size());
    EXPECT_EQ(out.substr(out.size() - note.size()), note);
    const std::string kept = out.substr(0, out.size() - note.size());
    EXPECT_TRUE(base::utf8::Valid(kept));
    EXPECT_EQ(kept, body.substr(0, kept.size()));
    EXPECT_GE(kept.size(), 65535u);
    EXPECT_LE(kept.size(), 65536u);
  }
}

TEST(RequestLogTest, KeepsTheNewest200AndNeverReusesIds) {
  RequestLog log;
  log.SetOn(true);
  // One more than the limit: the entry with ID 1 drops out, leaving IDs 2 to 201.
  for (int i = 0; i < 201; ++i) log.Add({.url = "https://h/" + std::to_string(i)});
  std::vector<DebugEntry> list = log.List();
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front().id, 2);
  EXPECT_EQ(list.front().url, "https://h/1");
  EXPECT_EQ(list.back().id, 201);
  log.Clear();
  EXPECT_TRUE(log.List().empty());
  log.Add({});
  ASSERT_EQ(log.List().size(), 1u);
  EXPECT_EQ(log.List()[0].id, 202);
}

TEST(RequestLogTest, MasksClipsAndTellsTheListener) {
  RequestLog log;
  std::vector<DebugEntry> heard;
  size_t listed = 0;
  log.SetListener([&](const DebugEntry& e) {
    heard.push_back(e);
    listed = log.List().size();  // the listener runs outside the lock
  });
  log.Add({.url = "https://h?key=1"});  // off: nothing
  EXPECT_TRUE(log.List().empty());
  EXPECT_TRUE(heard.empty());

  log.SetOn(true);
  log.Add({.url = "https://h?key=0123456789", .req_body = std::string(70000, 'b')});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(listed, 1u);
  // ID 1 shows that the call made while the log was off used up no number.
  EXPECT_EQ(heard[0].id, 1);
  EXPECT_EQ(heard[0].url, "https://h?key=%2A%2A%2A6789");
  EXPECT_EQ(heard[0].req_body.substr(65536), "\n… [обрезано, всего 70000 байт]");
  EXPECT_EQ(log.List()[0].url, heard[0].url);
  // The body can be spliced into the JSON text unescaped because it is all 'b'; the \n in the raw
  // string is JSON's own escape.
  EXPECT_EQ(
      ToJson(heard[0]),
      base::Json::parse(R"({"id":1,"ts":0,"ms":0,"method":"","url":"https://h?key=%2A%2A%2A6789",
                "reqHeaders":{},"reqBody":")" +
                        heard[0].req_body.substr(0, 65536) +
                        R"(\n… [обрезано, всего 70000 байт]","status":0,"respBody":"","err":""})"));
}

}  // namespace
}  // namespace brain
