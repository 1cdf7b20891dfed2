/*
 * Checks the exact text of outgoing scripts, which page messages are accepted, and what Params
 * gives for values of the wrong type. Most tests walk a table of cases and add a trace for each,
 * so a failure names its row. Expected strings are compared byte for byte, which pins key order
 * and escaping as well as content.
 */
#include "host/page_script.h"

#include <gtest/gtest.h>

#include <limits>

namespace host {
namespace {

TEST(PageJson, SortsKeysAndEscapesForScript) {
  struct Case {
    base::Json value;
    std::string want;
  };
  // The first row lists b before a to show the sorting; the row with byte \xff shows invalid UTF-8
  // replaced by the three bytes of U+FFFD.
  const Case cases[] = {
      {{{"b", 1}, {"a", 2}}, R"({"a":2,"b":1})"},
      {"</script><b>&", R"("\u003c/script\u003e\u003cb\u003e\u0026")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {std::string("bad \xff byte"), "\"bad \xEF\xBF\xBD byte\""},
      {base::Json::array(), "[]"},
      {"Привет", "\"Привет\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(PageJson(c.value), c.want);
  }
}

TEST(Builders, WriteExactScripts) {
  EXPECT_EQ(ReplyScript(7, {{"z", true}, {"a", nullptr}}, ""),
            R"(window.__rpcDone(7,{"a":null,"z":true},null))");
  EXPECT_EQ(ReplyScript(3, nullptr, "нет метода <x>"),
            R"(window.__rpcDone(3,null,"нет метода \u003cx\u003e"))");
  EXPECT_EQ(EventScript("setText", {{"id", "text"}, {"text", "a&b"}}),
            R"(window.__ev("setText",{"id":"text","text":"a\u0026b"}))");
  EXPECT_EQ(EventScript("reasoningDone", nullptr), R"(window.__ev("reasoningDone",null))");
  EXPECT_EQ(EventScript("state", {{"records", base::Json::array()}}),
            R"(window.__ev("state",{"records":[]}))");
  EXPECT_EQ(LookScript({{"theme", "dark"}, {"contrast", false}}),
            R"(window.__look&&__look({"contrast":false,"theme":"dark"}))");
}

TEST(DecodeRpc, AcceptsOnlyWellFormedCalls) {
  struct Case {
    std::string text;
    bool ok;
    // The defaults from here on let refused rows stop after `ok`; the loop skips these fields for
    // them.
    int64_t id = 0;
    std::string method = "";
    std::string params = "";
  };
  const Case cases[] = {
      {R"({"id":1,"method":"echo","params":["x",2]})", true, 1, "echo", R"(["x",2])"},
      {R"({"id":2,"method":"ready"})", true, 2, "ready", "[]"},
      {R"({"id":3,"method":"ready","params":null})", true, 3, "ready", "[]"},
      {R"({"id":-4,"method":"m","params":[]})", true, -4, "m", "[]"},
      // A lone surrogate from JSON.stringify is read as U+FFFD, not dropped.
      {R"({"id":5,"method":"editor","params":["a\ud800b"]})", true, 5, "editor",
       "[\"a\xEF\xBF\xBD"
       "b\"]"},
      {R"({"id":6,"method":"m","params":["\ud83d\ude00"]})", true, 6, "m",
       "[\"\xF0\x9F\x98\x80\"]"},
      {R"({"id":1.5,"method":"m"})", false},
      {R"({"id":"1","method":"m"})", false},
      {R"({"id":18446744073709551615,"method":"m"})", false},
      {R"({"method":"m"})", false},
      {R"({"id":1})", false},
      {R"({"id":1,"method":7})", false},
      {R"({"id":1,"method":"m","params":{"a":1}})", false},
      {R"({"id":1,"method":"m","params":"x"})", false},
      {R"([1,"m",[]])", false},
      {R"({"id":1,"method":"m")", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<RpcMsg> msg = DecodeRpc(c.text);
    // An ASSERT, because the lines below dereference the optional and must not run when it is
    // empty.
    ASSERT_EQ(msg.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(msg->id, c.id);
    EXPECT_EQ(msg->method, c.method);
    EXPECT_EQ(base::Dump(msg->params), c.params);
  }
}

TEST(Params, ReadWrongTypesAsZeroValues) {
  Params p(base::Json::parse(
      R"(["text", 42, true, 2.9, -2.9, null, {"a":1}, 1e300, -1e300, 18446744073709551615])"));
  struct Case {
    size_t i;
    std::string str;
    int64_t num;
    bool flag;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // No element satisfies more than one reader: true sets the flag but reads as 0, and 42 reads as
  // "" in Str. Indexes 7 and 8 saturate on the floating-point path, index 9 on the unsigned one.
  const Case cases[] = {
      {0, "text", 0, false}, {1, "", 42, false},   {2, "", 0, true},   {3, "", 2, false},
      {4, "", -2, false},    {5, "", 0, false},    {6, "", 0, false},  {7, "", kMax, false},
      {8, "", kMin, false},  {9, "", kMax, false}, {10, "", 0, false},  // past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.i);
    EXPECT_EQ(p.Str(c.i), c.str);
    EXPECT_EQ(p.Num(c.i), c.num);
    EXPECT_EQ(p.Flag(c.i), c.flag);
  }
  EXPECT_TRUE(p.At(10).is_null());
}

TEST(Params, GetLeavesTheDestinationAloneWhenItCannot) {
  Params p(base::Json::parse(R"([{"a":1}, "x"])"));
  std::map<std::string, int> m;
  EXPECT_TRUE(p.Get(0, &m));
  EXPECT_EQ(m.at("a"), 1);
  // Starts at a value other than 0, so a failed Get that wrote a default would be noticed.
  int n = 5;
  EXPECT_FALSE(p.Get(1, &n));  // a string is no int
  EXPECT_FALSE(p.Get(2, &n));  // past the end
  EXPECT_EQ(n, 5);
  // A null is not an array, so it counts as no params.
  EXPECT_EQ(Params(base::Json()).size(), 0u);
}

}  // namespace
}  // namespace host
