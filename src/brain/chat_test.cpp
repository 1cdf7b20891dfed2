/*
 * Checks the chat path stage by stage, then end to end: ChatRequest turns ChatArgs into an HTTP
 * request, ReadChatReply turns a status and body into thinking, answer and error, and Chat, Send
 * and Ask run exchanges through a Client. The base address picks the protocol in both directions,
 * so the request and reply tests come in an OpenAI and an Anthropic variant. The end-to-end tests
 * use a FakeNet, which supplies network, clock and log together, so they can assert what was sent,
 * how long it took and what was logged.
 */
#include "brain/chat.h"

#include <gtest/gtest.h>

#include "base/clock_fake.h"
#include "base/utf8.h"
#include "brain/cloud.h"

namespace brain {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Headers = std::vector<std::pair<std::string, std::string>>;

// These run before main(), which works because the service table is built on first use.
// ServiceByID returns nullptr for an unknown id, so renaming one of these ids in the table would
// crash the test program at start instead of failing a single test.
const std::string kOpenAI = ServiceByID("openai")->base;
const std::string kClaude = ServiceByID("claude")->base;
const std::string kGroq = ServiceByID("groq")->base;

// A network that records every request and answers from a script.
struct FakeNet {
  // In sending order and never cleared, so a test with several exchanges must count the earlier
  // ones when it picks an index.
  std::vector<HttpRequest> requests;
  // Given to every request until a test replaces it. The third member is the error for the caller,
  // the fourth the transport's own text, which goes to the log. The default body has the OpenAI
  // shape, so a test that sends to an Anthropic base must set its own.
  HttpReply reply{200, R"({"choices":[{"message":{"content":"Ответ"}}]})", {}, ""};
  base::FakeClock clock;
  RequestLog log;
  // The client holds `this` and pointers to the clock and log, so the FakeNet must stay alive and
  // in place while the client is in use.
  Client client() {
    return Client{[this](const HttpRequest& r) {
                    requests.push_back(r);
                    // The clock is moved inside the request, so a caller that reads it before and
                    // after measures exactly 250 ms. The log and Ask tests rely on that number.
                    clock.Advance(milliseconds(250));
                    return reply;
                  },
                  &clock, &log};
  }
};

// Parses the body so that tests compare JSON values, not spacing or member order. A body that does
// not parse becomes a JSON string holding the raw text, which makes the comparison fail with the
// text in the message.
base::Json Body(const HttpRequest& r) {
  std::optional<base::Json> j = base::Parse(r.body);
  return j ? *j : base::Json("not json: " + r.body);
}

TEST(ChatRequestTest, OpenAIProtocolBodies) {
  const std::vector<Message> msgs = {{"system", "правила"}, {"user", "текст"}};
  const base::Json msgs_json = base::Json::parse(
      R"([{"role":"system","content":"правила"},{"role":"user","content":"текст"}])");
  struct Case {
    const char* name;
    ChatArgs args;
    base::Json body;
    const char* url;
    Headers headers;
  };
  // Extras are merged last, so in the third case {"stream", true} replaces the built-in false.
  // That case also shows the host rule: on OpenAI's own host the token limit goes into
  // max_completion_tokens and temperature is absent, while the other hosts get max_tokens and 0.3.
  const Case cases[] = {
      {"a server: temperature, max_tokens, no model, no key",
       {.base = "http://127.0.0.1:8080/v1/", .messages = msgs},
       {{"messages", msgs_json}, {"temperature", 0.3}, {"max_tokens", 2048}, {"stream", false}},
       "http://127.0.0.1:8080/v1/chat/completions",
       {{"Content-Type", "application/json"}}},
      {"noThink, model, tokens, key",
       {.base = kGroq,
        .messages = msgs,
        .key = "gsk",
        .model = "m",
        .max_tokens = 100,
        .no_think = true},
       {{"messages", msgs_json},
        {"temperature", 0.3},
        {"max_tokens", 100},
        {"stream", false},
        {"model", "m"},
        {"chat_template_kwargs", {{"enable_thinking", false}}}},
       "https://api.groq.com/openai/v1/chat/completions",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer gsk"}}},
      {"OpenAI host: max_completion_tokens, no temperature; extras override",
       {.base = kOpenAI,
        .messages = msgs,
        .key = "sk",
        .model = "gpt-5",
        .extras = {{"reasoning_effort", "low"}, {"stream", true}}},
       {{"messages", msgs_json},
        {"max_completion_tokens", 2048},
        {"stream", true},
        {"model", "gpt-5"},
        {"reasoning_effort", "low"}},
       "https://api.openai.com/v1/chat/completions",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest r = ChatRequest(c.args);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, c.url);
    EXPECT_EQ(Body(r), c.body);
    // Headers is a vector, so the order counts too: Content-Type comes before Authorization.
    EXPECT_EQ(r.headers, c.headers);
    // No case sets a timeout or a reply limit, so these are the defaults: 120 seconds and 4 MiB (4
    // * 1024 * 1024 = 4194304 bytes).
    EXPECT_EQ(r.timeout, milliseconds(seconds(120)));
    EXPECT_EQ(r.limit, 4194304);
  }
}

// The Anthropic body differs in more than names. System messages leave the list and are joined by
// a blank line into one "system" member, while the others keep their order. The effort moves to
// output_config, temperature and no_think leave no trace, and the model is sent even when empty.
TEST(ChatRequestTest, AnthropicProtocolBodies) {
  ChatArgs a{.base = kClaude,
             .messages = {{"system", "один"},
                          {"user", "вопрос"},
                          {"system", "два"},
                          {"assistant", "ответ"}},
             .key = "sk-ant",
             .max_tokens = 1024,
             .no_think = true,
             .extras = {{"reasoning_effort", "high"}, {"temperature", 1}},
             .timeout = seconds(300)};
  HttpRequest r = ChatRequest(a);
  EXPECT_EQ(r.url, "https://api.anthropic.com/v1/messages");
  // The requested 1024 tokens are raised to 4096, while the 8000 asked for below pass unchanged,
  // so small limits are lifted and large ones kept.
  EXPECT_EQ(Body(r), base::Json::parse(R"({"model":"","max_tokens":4096,
      "messages":[{"role":"user","content":"вопрос"},{"role":"assistant","content":"ответ"}],
      "system":"один\n\nдва","output_config":{"effort":"high"}})"));
  EXPECT_EQ(r.headers, (Headers{{"Content-Type", "application/json"},
                                {"anthropic-version", "2023-06-01"},
                                {"x-api-key", "sk-ant"}}));
  EXPECT_EQ(r.timeout, milliseconds(seconds(300)));

  // The opposite cases: without a system message there is no "system" member, and an empty effort
  // gives no output_config instead of an empty one.
  a = ChatArgs{.base = kClaude,
               .messages = {{"user", "в"}},
               .model = "claude-haiku-5-5",
               .max_tokens = 8000,
               .extras = {{"reasoning_effort", ""}}};
  r = ChatRequest(a);
  EXPECT_EQ(Body(r), base::Json::parse(R"({"model":"claude-haiku-5-5","max_tokens":8000,
      "messages":[{"role":"user","content":"в"}]})"));
  // No timeout is set here, yet the result is 180 seconds and not the 120 of the other protocol.
  // The explicit 300 above was left alone.
  EXPECT_EQ(r.timeout, milliseconds(seconds(180)));
}

TEST(ChatRequestTest, InvalidUtf8IsReplacedInTheBody) {
  // The byte 0xFF cannot occur in UTF-8. It must be replaced before the text goes into JSON, and
  // the rest of the message survives.
  HttpRequest r = ChatRequest({.base = kGroq, .messages = {{"user", "a\xFF"}}});
  EXPECT_EQ(Body(r)["messages"][0]["content"], "a\uFFFD");
}

TEST(ReadChatReplyTest, OpenAIReplies) {
  // Each "ж" takes two bytes in UTF-8, so this is 500 bytes, long enough to pass the 400-byte cut
  // of error messages.
  const std::string long_msg = [] {
    std::string s;
    for (int i = 0; i < 250; ++i) s += "ж";
    return s;
  }();
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* thinking;
    const char* answer;
    // nullptr marks the case whose expected text is built in the loop, since it depends on
    // long_msg.
    const char* err;
  };
  // The think-tag cases fix how content is split. With a closing tag, the text before it is
  // thinking and the text after it the answer, and anything ahead of the opening tag is lost:
  // "до<think>м</think>после" gives "м" and "после". Without a closing tag the text before
  // "<think>" is the answer. Separate reasoning members are trimmed and repeats dropped, so three
  // copies of "одно" give one. A 200 with no usable answer is an error, but its thinking is still
  // returned.
  const Case cases[] = {
      {"plain", 200, R"({"choices":[{"message":{"content":"  Ответ \n"}}]})", "", "Ответ", ""},
      {"closed think block", 200,
       R"({"choices":[{"message":{"content":"<think> думаю </think>\n\nОтвет"}}]})", "думаю",
       "Ответ", ""},
      {"unclosed think block", 200,
       R"({"choices":[{"message":{"content":"Вступление <think>думаю и не"}}]})", "думаю и не",
       "Вступление", ""},
      {"close tag only", 200, R"({"choices":[{"message":{"content":"мысли</think>Ответ"}}]})",
       "мысли", "Ответ", ""},
      {"text before the opening tag dropped", 200,
       R"({"choices":[{"message":{"content":"до<think>м</think>после"}}]})", "м", "после", ""},
      {"same reasoning listed once", 200,
       R"({"choices":[{"message":{"content":"<think>одно</think>О","reasoning_content":" одно ","reasoning":"одно"}}]})",
       "одно", "О", ""},
      {"reasoning of other types ignored", 200,
       R"({"choices":[{"message":{"content":"О","reasoning_content":{"a":1},"reasoning":"р"}}]})",
       "р", "О", ""},
      {"empty choices", 200, R"({"choices":[]})", "", "", "нейронка ничего не ответила"},
      {"blank content keeps thinking", 200,
       R"({"choices":[{"message":{"content":" \n","reasoning":"р"}}]})", "р", "",
       "нейронка ничего не ответила"},
      {"content of a wrong type", 200, R"({"choices":[{"message":{"content":5}}]})", "", "",
       "нейронка ничего не ответила"},
      {"choices of a wrong type", 200, R"({"choices":{"a":1}})", "", "",
       "нейронка ничего не ответила"},
      {"not JSON", 200, "<html>", "", "", "нейронка ничего не ответила"},
      {"cut off", 200, R"({"choices":[{"message":{"content":"Отв)", "", "",
       "нейронка ничего не ответила"},
      {"invalid UTF-8 replaced", 200, "{\"choices\":[{\"message\":{\"content\":\"a\xFF\"}}]}", "",
       "a\uFFFD", ""},
      {"401", 401, "{}", "", "", "нужен ключ доступа"},
      {"403", 403, "", "", "", "нужен ключ доступа"},
      {"429", 429, R"({"error":{"message":"slow"}})", "", "",
       "слишком много запросов подряд, подождите минуту"},
      {"500 array", 500, R"( [{"error":{"message":"упало","code":500}}] )", "", "",
       "сервер ответил 500: упало"},
      {"long message cut", 400, R"({"error":{"message":")" + long_msg + R"("}})", "", "", nullptr},
      {"error as a string", 502, R"({"error":"bad gateway"})", "", "", "сервер ответил 502"},
      {"529 elsewhere", 529, "", "", "", "сервер ответил 529"},
      {"302", 302, "", "", "", "сервер ответил 302"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatResult r = ReadChatReply(kGroq, c.status, c.body);
    EXPECT_EQ(r.thinking, c.thinking);
    EXPECT_EQ(r.answer, c.answer);
    if (c.err == nullptr) {
      // The cut counts bytes: 400 of them are 200 whole letters, followed by the ellipsis.
      EXPECT_EQ(r.err.text(), "сервер ответил 400: " + long_msg.substr(0, 400) + "…");
    } else {
      EXPECT_EQ(r.err.text(), c.err);
    }
  }
  // Callers can tell these two errors apart with Is() instead of comparing the Russian text.
  EXPECT_TRUE(ReadChatReply(kGroq, 401, "").err.Is(kErrNeedKey));
  EXPECT_TRUE(ReadChatReply(kGroq, 200, "{}").err.Is(kErrNoAnswer));
}

// Text blocks are joined with nothing between them and the result is trimmed, so " Нач" and "ало "
// give "Начало". Thinking blocks are trimmed one by one, blank ones skipped, and the rest
// separated by a blank line. A refusal discards text that did arrive. Status 529 has the overload
// message here, while on other hosts it is a plain server error.
TEST(ReadChatReplyTest, AnthropicReplies) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* thinking;
    const char* answer;
    const char* err;
  };
  const Case cases[] = {
      {"text blocks joined, thinking apart", 200,
       R"({"content":[{"type":"thinking","thinking":" раз "},{"type":"text","text":" Нач"},
          {"type":"thinking","thinking":" "},{"type":"text","text":"ало "},
          {"type":"thinking","thinking":"два"}],"stop_reason":"end_turn"})",
       "раз\n\nдва", "Начало", ""},
      {"refusal", 200, R"({"content":[{"type":"text","text":"x"}],"stop_reason":"refusal"})", "",
       "", "Claude отказался отвечать на этот запрос"},
      {"only thinking", 200, R"({"content":[{"type":"thinking","thinking":"м"}]})", "м", "",
       "нейронка ничего не ответила"},
      {"wrong types", 200, R"({"content":[{"type":"text","text":1}]})", "", "",
       "нейронка ничего не ответила"},
      {"429", 429, "", "", "", "сервис перегружен или кончился лимит, подождите минуту"},
      {"529", 529, "", "", "", "сервис перегружен или кончился лимит, подождите минуту"},
      {"403", 403, "", "", "", "нужен ключ доступа"},
      {"400 with message", 400,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"first message must use the user role"}})",
       "", "", "сервер ответил 400: first message must use the user role"},
      {"array not unwrapped", 500, R"([{"error":{"message":"m"}}])", "", "", "сервер ответил 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatResult r = ReadChatReply(kClaude, c.status, c.body);
    EXPECT_EQ(r.thinking, c.thinking);
    EXPECT_EQ(r.answer, c.answer);
    EXPECT_EQ(r.err.text(), c.err);
  }
}

TEST(ChatTest, SendsOnceAndReadsTheAnswer) {
  FakeNet net;
  ChatResult r = Chat(net.client(), {.base = kGroq, .messages = {{"user", "т"}}, .key = "k"});
  EXPECT_TRUE(r.err.ok());
  EXPECT_EQ(r.answer, "Ответ");
  ASSERT_EQ(net.requests.size(), 1u);
  EXPECT_EQ(net.requests[0].url, "https://api.groq.com/openai/v1/chat/completions");

  const base::Error refused = base::Error::New("не отвечает — запущена ли программа?");
  // Status 0 with an error set is how the network reports that no reply came. Chat must return
  // that error so that it still matches, not report a missing answer.
  net.reply = {0, "", refused, "Couldn't connect to server"};
  r = Chat(net.client(), {.base = kGroq, .messages = {{"user", "т"}}});
  EXPECT_TRUE(r.err.Is(refused));
}

// The base is checked before the client is used, so the requests stay empty through all the cases.
// The message quotes the address with a key in its query masked to the last four characters:
// "secret-value-1234" becomes "***1234", with the stars percent-encoded.
TEST(ChatTest, BadBaseSendsNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://h/v1", "неверный адрес «ftp://h/v1» — нужен http:// или https://"},
      {"localhost:8080", "неверный адрес «localhost:8080» — нужен http:// или https://"},
      {"https://", "неверный адрес «https://» — нужен http:// или https://"},
      {"http://h x", "неверный адрес «http://h x» — нужен http:// или https://"},
      {"", "неверный адрес «» — нужен http:// или https://"},
      {"gopher://h?key=secret-value-1234",
       "неверный адрес «gopher://h?key=%2A%2A%2A1234» — нужен http:// или https://"},
  };
  FakeNet net;
  for (const auto& [b, want] : cases) {
    SCOPED_TRACE(b);
    EXPECT_EQ(Chat(net.client(), {.base = b, .messages = {{"user", "т"}}}).err.text(), want);
  }
  EXPECT_TRUE(net.requests.empty());
  // Blanks around the address and capitals in the scheme are accepted.
  EXPECT_TRUE(CheckBase(" HTTPS://Host:1/x ").ok());
}

// A failed exchange is logged too, with the key masked in both the address and the header. The
// query comes out re-encoded, with "a" ahead of "key".
TEST(SendTest, LogsMaskedExchange) {
  FakeNet net;
  net.clock.SetWallTime(std::chrono::system_clock::time_point(seconds(1700000000)));
  net.reply = {0, "", base::Error::New("сервер не отвечает"), "Operation timed out"};
  net.log.SetOn(true);
  const std::string key(40, 'k');
  HttpReply r = Send(net.client(), {"POST",
                                    "https://h/v1/x?key=" + key + "&a=1",
                                    {{"Authorization", "Bearer " + key}, {"X-Other", "v"}},
                                    "тело",
                                    seconds(5),
                                    10});
  EXPECT_EQ(r.err.text(), "сервер не отвечает");
  std::vector<DebugEntry> list = net.log.List();
  ASSERT_EQ(list.size(), 1u);
  const DebugEntry& e = list[0];
  EXPECT_EQ(e.id, 1);
  EXPECT_EQ(e.ts, 1700000000);
  EXPECT_EQ(e.ms, 250);
  EXPECT_EQ(e.method, "POST");
  EXPECT_EQ(e.url, "https://h/v1/x?a=1&key=%2A%2A%2Akkkk");
  EXPECT_EQ(e.req_headers, (std::map<std::string, std::string>{{"Authorization", "Bearer ***kkkk"},
                                                               {"X-Other", "v"}}));
  EXPECT_EQ(e.req_body, "тело");
  EXPECT_EQ(e.status, 0);
  // The log keeps the transport's wording, while the caller got the readable error checked above.
  EXPECT_EQ(e.err, "Operation timed out");
  // Searches the whole serialized entry, so a key that leaked through any other member would be
  // found as well.
  EXPECT_EQ(base::Dump(ToJson(e)).find(key), std::string::npos);

  // The body never exceeds the limit, in the reply and in the log.
  net.reply = {200, std::string(20, 'x'), {}, ""};
  // The fake ignores the limit of 10 and returns 20 bytes, so the cut has to happen in Send
  // itself.
  r = Send(net.client(), {"GET", "https://h", {}, "", seconds(5), 10});
  EXPECT_EQ(r.body, std::string(10, 'x'));
  EXPECT_EQ(net.log.List().back().resp_body, std::string(10, 'x'));
  EXPECT_EQ(net.log.List().back().err, "");
}

// Ask refuses bad settings before it sends. A blank base or key counts as missing, and an address
// that still holds ACCOUNT_ID is turned down even with a key.
TEST(AskTest, ChecksAndArguments) {
  FakeNet net;
  struct Case {
    const char* name;
    const char* id;
    const char* base;
    const char* key;
    const char* err;
  };
  const Case refused[] = {
      {"no base", "groq", "  ", "k", "не задан адрес"},
      {"placeholder", "cloudflare", ServiceByID("cloudflare")->base.c_str(), "k",
       "в адресе не заполнен ACCOUNT_ID"},
      {"known service without key", "groq", "https://api.groq.com/openai/v1", " ",
       "сначала вставьте ключ API"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ask(net.client(), c.id, c.base, c.key, "m", "").err.text(), c.err);
  }
  EXPECT_TRUE(net.requests.empty());

  // Base, key and model are trimmed, and a blank question is replaced by the default greeting. The
  // effort comes from the extras of the "openai" row in the service table.
  AskResult r = Ask(net.client(), "openai", " " + kOpenAI + " ", " sk ", " gpt-5 ", "  ");
  EXPECT_TRUE(r.err.ok());
  EXPECT_EQ(r.answer, "Ответ");
  EXPECT_EQ(r.elapsed, milliseconds(250));
  ASSERT_EQ(net.requests.size(), 1u);
  EXPECT_EQ(net.requests[0].timeout, milliseconds(seconds(60)));
  EXPECT_EQ(Body(net.requests[0]), base::Json::parse(R"({"max_completion_tokens":512,
      "messages":[{"role":"system","content":"Отвечай по-русски и кратко."},
                  {"role":"user","content":"Привет! Кто ты? Ответь одной фразой."}],
      "model":"gpt-5","stream":false,"reasoning_effort":"low"})"));

  // A server of the user's: no key needed, no reasoning, no extras.
  r = Ask(net.client(), "server", "http://127.0.0.1:8080", "", "", " Как дела? ");
  EXPECT_TRUE(r.err.ok());
  // Index 1 is the second request, as the refused calls above added none.
  EXPECT_EQ(Body(net.requests[1]), base::Json::parse(R"({"max_tokens":512,"temperature":0.3,
      "messages":[{"role":"system","content":"Отвечай по-русски и кратко."},
                  {"role":"user","content":"Как дела?"}],
      "stream":false,"chat_template_kwargs":{"enable_thinking":false}})"));
  EXPECT_EQ(net.requests[1].headers, (Headers{{"Content-Type", "application/json"}}));
}

TEST(ClearAnswerTest, Texts) {
  // The share of letters matters, not just their number: "ab12" passes with two letters of four
  // characters, "12345 ab" fails with two of seven. Chat-template markers, replacement characters
  // and invalid UTF-8 fail at once. The literal with 0xFF is split because "b" and "c" are hex
  // digits and would otherwise extend the escape.
  const std::pair<const char*, bool> cases[] = {
      {"Привет! Я помощник.", true},
      {"Hi", true},
      {"  ", false},
      {"a", false},
      {"ab\uFFFD", false},
      {"<|im_end|> ok ok", false},
      {"[INST] привет", false},
      {"12345 ab", false},
      {"ab12", true},
      {"日本語です", true},
      {"a\xFF"
       "bc",
       false},
      {"!!!??? да", false},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ClearAnswer(text), want);
  }
}

}  // namespace
}  // namespace brain
