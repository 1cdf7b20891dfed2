// Chat with a language model: the OpenAI chat-completions protocol (every
// cloud service but Anthropic, compatible servers, the local engine) and the
// Anthropic messages protocol, one non-streamed POST each.
//
// The network is behind HttpFn: one call performs one request and returns
// the status and body, or a transport error already worded for the user.
// Send() wraps it with the request log. Chat() builds the body for the
// protocol of the base address, sends it and reads the answer and the
// model's reasoning ("thinking") apart. Nothing here keeps state: Chat, Ask
// and Send may run on several background threads at once.
//
//   brain::Client client{MakeHttp()};
//   brain::ChatArgs args{.base = base, .messages = msgs, .key = key, .model = model};
//   brain::ChatResult r = brain::Chat(client, args);
//   if (r.err.Is(brain::kErrNeedKey)) ...;
//   else if (r.err) status(r.err.Prefixed("Мозг: "));
#ifndef SLOGAR_BRAIN_CHAT_H_
#define SLOGAR_BRAIN_CHAT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "brain/debug.h"

namespace brain {

// One chat message; role is "system", "user" or "assistant".
struct Message {
  std::string role;     // JSON "role"
  std::string content;  // JSON "content"
  bool operator==(const Message&) const = default;
};

inline const base::Error kErrNeedKey = base::Error::New("нужен ключ доступа");
inline const base::Error kErrNoAnswer = base::Error::New("нейронка ничего не ответила");

// Most bytes of a chat answer that are read.
inline constexpr int64_t kChatReadLimit = 4 << 20;

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{0};  // the whole exchange
  int64_t limit = 0;  // most response body bytes read; the rest is dropped silently
};

struct HttpReply {
  int status = 0;  // 0 when no response arrived
  std::string body;
  base::Error err;      // transport failure, worded for the status line
  std::string raw_err;  // the failure's own text, for the request log
};

// Performs one request: no redirects followed, TLS verified.
using HttpFn = std::function<HttpReply(const HttpRequest&)>;

// What a request needs from outside: the network, time and the request log.
struct Client {
  HttpFn http;
  base::Clock* clock = &base::SystemClock();
  RequestLog* log = &DebugLog();
};

// Performs `req` through the client and records it in the request log (when
// that is on). The body is never longer than `req.limit`.
HttpReply Send(const Client& client, const HttpRequest& req);

struct ChatArgs {
  std::string base{};  // API base address; its host picks the protocol
  std::vector<Message> messages{};
  std::string key{};                     // empty: no authentication header
  std::string model{};                   // empty: the server's loaded model (OpenAI protocol)
  int max_tokens = 0;                    // 0: 2048 (at least 4096 for Anthropic)
  bool no_think = false;                 // asks template-driven servers not to reason
  base::Json extras{};                   // members merged into the body; null when none
  std::chrono::milliseconds timeout{0};  // 0: 120 s, 180 s for Anthropic
};

struct ChatResult {
  std::string thinking;
  std::string answer;
  base::Error err;
};

// The request Chat() sends for `args`.
HttpRequest ChatRequest(const ChatArgs& args);
// Reads a reply of the protocol of `base`: the answer, or a short Russian
// error for the status (kErrNeedKey, kErrNoAnswer by identity).
ChatResult ReadChatReply(std::string_view base, int status, std::string_view body);

// One chat request. A base that is no http(s) address fails before any
// request is made.
ChatResult Chat(const Client& client, const ChatArgs& args);

// Chat as a function value, so that callers can be handed a fake.
using ChatFn = std::function<ChatResult(const ChatArgs& args)>;
// Chat() through `client`, which is copied into the function.
ChatFn ChatOver(Client client);

// A base address with an http or https scheme and a host; otherwise
// "неверный адрес «…» — нужен http:// или https://" (secrets masked).
base::Error CheckBase(std::string_view base);

struct AskResult {
  std::string answer;
  std::chrono::milliseconds elapsed{0};
  base::Error err;
};

// The settings window's connection test: a short question to the service
// `service_id` (a server of the user's when the id is not a known service).
AskResult Ask(const Client& client, std::string_view service_id, std::string_view base,
              std::string_view key, std::string_view model, std::string_view prompt);

// Whether a test answer reads as language rather than garbage.
bool ClearAnswer(std::string_view text);

}  // namespace brain

#endif  // SLOGAR_BRAIN_CHAT_H_
