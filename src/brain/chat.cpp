/*
 * Turns a list of chat messages into one HTTP POST and the reply into reasoning, answer and error,
 * for two protocols chosen by the base address. Chat runs the path: CheckBase, ChatRequest, Send,
 * then ReadChatReply, which hands a 200 body to the parser of that protocol. Ask wraps Chat for a
 * connection test, and ClearAnswer judges the text of an answer. Failures travel as base::Error
 * values in the results. The only state shared between calls is constant data and whatever the
 * Client points to.
 */
#include "brain/chat.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/utf8.h"
#include "brain/cloud.h"
#include "brain/hosts.h"

namespace brain {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string Trimmed(std::string_view s) { return std::string(base::utf8::Trim(s)); }

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// ChatRequest and ReadChatReply both use this test, so the same base must be given to both or the
// reply is read with the wrong parser.
bool IsAnthropic(std::string_view base) { return Contains(base, hosts::kAnthropicHost); }

// Parses a body, replacing invalid UTF-8 with U+FFFD first.
std::optional<base::Json> ParseBody(std::string_view body) {
  // Valid bodies are parsed in place; only a damaged one pays for a copy. Damage inside a string
  // value then costs a few characters instead of the whole answer.
  if (base::utf8::Valid(body)) return base::Parse(body);
  return base::Parse(base::utf8::Sanitize(body));
}

// Member `name` of object `obj` when it is a string; "" when it is missing or
// null; false when it has another type.
bool OptString(const base::Json& obj, const char* name, std::string* out) {
  // Cleared first, so `out` holds no old value even when false is returned.
  out->clear();
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

// Member `name` when it is an array of objects (missing or null: empty).
bool OptObjects(const base::Json& obj, const char* name, const base::Json** out) {
  // Static, because `*out` points to it after the return. Otherwise `*out` points into `obj`,
  // which must outlive its use.
  static const base::Json kEmpty = base::Json::array();
  *out = &kEmpty;
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const base::Json& e : *it) {
    // Null elements are let through, so callers have to skip them before looking up members.
    if (!e.is_object() && !e.is_null()) return false;
  }
  *out = &*it;
  return true;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// (think, answer) of a content that may hold a <think> block.
std::pair<std::string, std::string> SplitThink(std::string_view s) {
  constexpr std::string_view kOpen = "<think>", kClose = "</think>";
  const size_t open = s.find(kOpen), close = s.find(kClose);
  // Without a closing tag, an opening one means the reasoning was cut off: "x<think>y" gives
  // thinking "y" and answer "x".
  if (close == std::string_view::npos) {
    if (open == std::string_view::npos) return {"", Trimmed(s)};
    return {Trimmed(s.substr(open + kOpen.size())), Trimmed(s.substr(0, open))};
  }
  // The opening tag may be absent: "a</think>b" gives thinking "a" and answer "b". An opening tag
  // after the closing one is ignored as well.
  const size_t from = (open != std::string_view::npos && open < close) ? open + kOpen.size() : 0;
  return {Trimmed(s.substr(from, close - from)), Trimmed(s.substr(close + kClose.size()))};
}

ChatResult ParseCompletion(std::string_view body) {
  const std::optional<base::Json> doc = ParseBody(body);
  const base::Json* choices;
  if (!doc || !doc->is_object() || !OptObjects(*doc, "choices", &choices) || choices->empty()) {
    return {"", "", kErrNoAnswer};
  }
  // Every choice must decode; the first one answers.
  std::string first_content;
  // Points into `doc`, and stays null when the first choice is null or has no message; the answer
  // is then empty and ends as kErrNoAnswer.
  const base::Json* first_msg = nullptr;
  for (size_t i = 0; i < choices->size(); ++i) {
    const base::Json& choice = (*choices)[i];
    if (choice.is_null()) continue;
    auto msg = choice.find("message");
    if (msg == choice.end() || msg->is_null()) continue;
    std::string content;
    if (!msg->is_object() || !OptString(*msg, "content", &content)) return {"", "", kErrNoAnswer};
    if (i == 0) {
      first_content = std::move(content);
      first_msg = &*msg;
    }
  }
  // Reasoning members count only when they are strings.
  auto reasoning = [first_msg](const char* name) -> std::string {
    if (first_msg == nullptr) return "";
    auto r = first_msg->find(name);
    return r != first_msg->end() && r->is_string() ? r->get<std::string>() : "";
  };
  auto [think, answer] = SplitThink(first_content);
  std::vector<std::string> kept;
  // Reasoning can arrive in two members and in the content. A text equal to the last one kept is
  // dropped, so the same reasoning sent under both names appears once.
  for (const std::string& c : {reasoning("reasoning_content"), reasoning("reasoning"), think}) {
    std::string t = Trimmed(c);
    if (t.empty() || (!kept.empty() && kept.back() == t)) continue;
    kept.push_back(std::move(t));
  }
  std::string thinking = Join(kept, "\n\n");
  // The reasoning is returned even when there is no answer.
  if (answer.empty()) return {std::move(thinking), "", kErrNoAnswer};
  return {std::move(thinking), std::move(answer), {}};
}

ChatResult ParseAnthropic(std::string_view body) {
  const std::optional<base::Json> doc = ParseBody(body);
  const base::Json* content;
  std::string stop;
  if (!doc || !doc->is_object() || !OptObjects(*doc, "content", &content) ||
      !OptString(*doc, "stop_reason", &stop)) {
    return {"", "", kErrNoAnswer};
  }
  // Checked before the content, so a refusal gives its own message and any partial text is
  // dropped.
  if (stop == "refusal") {
    return {"", "", base::Error::New("Claude отказался отвечать на этот запрос")};
  }
  std::string answer;
  std::vector<std::string> thoughts;
  for (const base::Json& block : *content) {
    if (block.is_null()) continue;
    std::string type, text, thinking;
    if (!OptString(block, "type", &type) || !OptString(block, "text", &text) ||
        !OptString(block, "thinking", &thinking)) {
      return {"", "", kErrNoAnswer};
    }
    // Text blocks are joined without a separator and trimmed only at the end, so spaces at block
    // borders survive. Thinking blocks are trimmed one by one and joined with a blank line. Blocks
    // of other types add nothing.
    if (type == "text") answer += text;
    if (type == "thinking") {
      std::string t = Trimmed(thinking);
      if (!t.empty()) thoughts.push_back(std::move(t));
    }
  }
  answer = Trimmed(answer);
  std::string thinking = Join(thoughts, "\n\n");
  if (answer.empty()) return {std::move(thinking), "", kErrNoAnswer};
  return {std::move(thinking), std::move(answer), {}};
}

// "сервер ответил N: message" from an {"error": {"message": ...}} body, or
// "сервер ответил N".
base::Error StatusError(int status, std::string_view body, bool strip_brackets) {
  std::string_view t = base::utf8::Trim(body);
  if (strip_brackets) {
    // Unwraps an error object sent inside a one-element array: [{"error": ...}] becomes {"error":
    // ...}. If the rest is not a JSON object, only the status is reported.
    if (!t.empty() && t.front() == '[') t.remove_prefix(1);
    if (!t.empty() && t.back() == ']') t.remove_suffix(1);
  }
  std::string message;
  if (std::optional<base::Json> doc = ParseBody(t); doc && doc->is_object()) {
    auto err = doc->find("error");
    if (err != doc->end() && err->is_object() && !OptString(*err, "message", &message)) {
      message.clear();
    }
  }
  std::string text = "сервер ответил " + std::to_string(status);
  if (!message.empty()) {
    text += ": ";
    // Counted and cut in code points, so a long Cyrillic message is not split inside a character.
    if (base::utf8::Count(message) > 200) {
      text += std::string(base::utf8::First(message, 200)) + "…";
    } else {
      text += message;
    }
  }
  return base::Error::New(text);
}

// The chat POST of `body` to the base's `path`, with the JSON and
// authentication headers, the default timeout and the answer's read limit.
HttpRequest PostJson(const ChatArgs& a, std::string_view path, const base::Json& body,
                     seconds default_timeout) {
  HttpRequest req;
  req.url = NormBase(a.base) + std::string(path);
  req.headers = {{"Content-Type", "application/json"}};
  for (auto& [name, value] : AuthHeaders(a.base, a.key)) req.headers.emplace_back(name, value);
  req.body = base::Dump(body);
  // A zero or negative timeout selects the protocol's default.
  req.timeout = a.timeout.count() > 0 ? a.timeout : milliseconds(default_timeout);
  req.limit = kChatReadLimit;
  return req;
}

base::Json MessagesJson(const std::vector<Message>& messages) {
  base::Json out = base::Json::array();
  for (const Message& m : messages) out.push_back({{"role", m.role}, {"content", m.content}});
  return out;
}

HttpRequest AnthropicRequest(const ChatArgs& a) {
  std::vector<std::string> system;
  std::vector<Message> rest;
  for (const Message& m : a.messages) {
    // This protocol takes the system prompt as a top-level member, not as a message, so system
    // messages are pulled out and joined while the others keep their order.
    if (m.role == "system") {
      system.push_back(m.content);
    } else {
      rest.push_back(m);
    }
  }
  base::Json body = {{"model", a.model},
                     {"max_tokens", std::max(a.max_tokens, 4096)},
                     {"messages", MessagesJson(rest)}};
  if (!system.empty()) body["system"] = Join(system, "\n\n");
  // Of the extras only `reasoning_effort` is used here, moved to `output_config`; the others
  // belong to the other protocol's body.
  if (a.extras.is_object()) {
    auto effort = a.extras.find("reasoning_effort");
    if (effort != a.extras.end() && effort->is_string() && !effort->get<std::string>().empty()) {
      body["output_config"] = {{"effort", *effort}};
    }
  }
  return PostJson(a, "/v1/messages", body, seconds(180));
}

std::string Scrubbed(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) text = HideSecret(std::move(text), secret);
  return text;
}

}  // namespace

HttpReply Send(const Client& client, const HttpRequest& req) {
  // Two clocks are read: the duration is the difference of two Now() values, while the entry's
  // timestamp is the wall time from before the request.
  const auto start = client.clock->Now();
  const auto wall = client.clock->WallNow();
  HttpReply reply = client.http(req);
  // Enforces the limit even if the HttpFn did not; 0 means no limit. The cut counts bytes, so it
  // can leave incomplete JSON, which the parsers then report as kErrNoAnswer.
  if (req.limit > 0 && static_cast<int64_t>(reply.body.size()) > req.limit) {
    reply.body.resize(static_cast<size_t>(req.limit));
  }
  if (client.log != nullptr && client.log->on()) {
    DebugEntry e;
    e.ts = std::chrono::duration_cast<seconds>(wall.time_since_epoch()).count();
    e.ms = std::chrono::duration_cast<milliseconds>(client.clock->Now() - start).count();
    e.method = req.method;
    e.url = req.url;
    // Secrets a server quotes back stay masked in the bodies too.
    std::vector<std::string> secrets;
    for (const auto& [name, value] : req.headers) {
      const std::string masked = MaskHeader(name, value);
      e.req_headers.emplace(name, masked);  // the first value of each
      const size_t stars = masked.find("***");
      // The secret is taken as the part of the value from where the stars begin: if "Bearer
      // abcd1234" is masked as "Bearer ***", the offset is 7 and the secret is "abcd1234". Secrets
      // under 4 bytes are not collected, since replacing such short strings would garble unrelated
      // text.
      if (masked != value && stars != std::string::npos && value.size() - stars >= 4) {
        secrets.push_back(value.substr(stars));
      }
    }
    e.req_body = Scrubbed(req.body, secrets);
    e.status = reply.status;
    e.resp_body = Scrubbed(reply.body, secrets);
    // The transport's own text is preferred for the log; the wording meant for the user is the
    // fallback.
    e.err = Scrubbed(!reply.raw_err.empty() ? reply.raw_err
                     : reply.err            ? reply.err.text()
                                            : "",
                     secrets);
    client.log->Add(std::move(e));
  }
  return reply;
}

HttpRequest ChatRequest(const ChatArgs& a) {
  if (IsAnthropic(a.base)) return AnthropicRequest(a);
  base::Json body = {{"messages", MessagesJson(a.messages)},
                     {"temperature", 0.3},
                     {"max_tokens", a.max_tokens > 0 ? a.max_tokens : 2048},
                     {"stream", false}};
  // For this host the temperature is left out and the token limit is sent as
  // `max_completion_tokens`. This must come before the extras are merged, or it would remove
  // values they set.
  if (Contains(a.base, hosts::kOpenAIHost)) {
    body.erase("temperature");
    body["max_completion_tokens"] = body["max_tokens"];
    body.erase("max_tokens");
  }
  if (!a.model.empty()) body["model"] = a.model;
  if (a.no_think) body["chat_template_kwargs"] = {{"enable_thinking", false}};
  if (a.extras.is_object()) {
    // Merged last, so an extra replaces a member of the same name set above, including the model
    // or the token limit.
    for (auto& [name, value] : a.extras.items()) body[name] = value;
  }
  return PostJson(a, "/v1/chat/completions", body, seconds(120));
}

ChatResult ReadChatReply(std::string_view base, int status, std::string_view body) {
  const bool anthropic = IsAnthropic(base);
  // Key errors come first and are the same for both protocols. The returned constant lets callers
  // recognize the case by identity instead of by text.
  if (status == 401 || status == 403) return {"", "", kErrNeedKey};
  if (status == 200) return anthropic ? ParseAnthropic(body) : ParseCompletion(body);
  // 529 has this meaning only for Anthropic; from another server it goes to the general status
  // message.
  if (anthropic && (status == 429 || status == 529)) {
    return {"", "", base::Error::New("сервис перегружен или кончился лимит, подождите минуту")};
  }
  if (!anthropic && status == 429) {
    return {"", "", base::Error::New("слишком много запросов подряд, подождите минуту")};
  }
  return {"", "", StatusError(status, body, !anthropic)};
}

base::Error CheckBase(std::string_view base) {
  const std::string b = Trimmed(base);
  const std::string lower = base::utf8::Lower(b);
  size_t host = 0;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (lower.rfind(scheme, 0) == 0) host = scheme.size();
  }
  bool ok = host > 0 && host < b.size() && b[host] != '/' && b[host] != '?' && b[host] != '#';
  // Spaces and control characters are refused anywhere in the address. `unsigned char` matters: as
  // negative values, non-ASCII bytes would fail the comparison with ' '.
  for (unsigned char c : b) ok = ok && c > ' ' && c != 0x7F;
  if (ok) return {};
  return base::Error::New("неверный адрес «" + MaskURL(b) + "» — нужен http:// или https://");
}

ChatResult Chat(const Client& client, const ChatArgs& args) {
  if (base::Error err = CheckBase(args.base)) return {"", "", err};
  const HttpReply reply = Send(client, ChatRequest(args));
  // Must be tested before the status, which is 0 when no response arrived and would be reported as
  // a server answer.
  if (reply.err) return {"", "", reply.err};
  return ReadChatReply(args.base, reply.status, reply.body);
}

ChatFn ChatOver(Client client) {
  // The client's clock and log are copied as pointers, so both must outlive the returned function.
  return [client = std::move(client)](const ChatArgs& args) { return Chat(client, args); };
}

AskResult Ask(const Client& client, std::string_view service_id, std::string_view base,
              std::string_view key, std::string_view model, std::string_view prompt) {
  AskResult out;
  ChatArgs args;
  args.base = Trimmed(base);
  const std::string question = Trimmed(prompt);
  if (args.base.empty()) {
    out.err = base::Error::New("не задан адрес");
    return out;
  }
  if (Contains(args.base, kAccountPlaceholder)) {
    out.err = base::Error::New("в адресе не заполнен ACCOUNT_ID");
    return out;
  }
  args.key = Trimmed(key);
  args.model = Trimmed(model);
  // A known service needs a key and brings its own extras. Any other id is treated as the user's
  // own server, where the key may be empty and reasoning is switched off to keep the test short.
  if (const CloudService* svc = ServiceByID(service_id)) {
    if (args.key.empty()) {
      out.err = base::Error::New("сначала вставьте ключ API");
      return out;
    }
    args.extras = svc->extras;
  } else {
    args.no_think = true;
  }
  args.messages = {{"system", "Отвечай по-русски и кратко."},
                   {"user", question.empty() ? "Привет! Кто ты? Ответь одной фразой." : question}};
  args.max_tokens = 512;
  args.timeout = seconds(60);
  const auto start = client.clock->Now();
  ChatResult r = Chat(client, args);
  // Measured for failed calls as well; the early returns above leave it at 0.
  out.elapsed = std::chrono::duration_cast<milliseconds>(client.clock->Now() - start);
  out.answer = std::move(r.answer);
  out.err = r.err;
  return out;
}

bool ClearAnswer(std::string_view text) {
  const std::string t = base::utf8::Sanitize(base::utf8::Trim(text));
  // After Sanitize, bad bytes and U+FFFD already in the text look alike, so one search finds both.
  // The other two strings are chat-template markers that leaked into the answer.
  if (t.empty() || Contains(t, "\uFFFD") || Contains(t, "<|") || Contains(t, "[INST]")) {
    return false;
  }
  static const RE2 kLetter("\\pL");
  std::string copy = t;
  // GlobalReplace is used for its return value, the number of matches; `copy` is only scratch
  // space. Each match is one code point, so the number can be compared with `non_space`.
  const int64_t letters = RE2::GlobalReplace(&copy, kLetter, "");
  int64_t non_space = 0;
  for (size_t i = 0; i < t.size();) {
    int len;
    if (!base::utf8::IsSpace(base::utf8::Decode(t, i, &len))) ++non_space;
    i += len;
  }
  // At least two letters, and at least as many letters as other visible characters. "Ok!" passes
  // with 2 against 1; "Да, 42!" fails with 2 against 4.
  return letters >= 2 && letters >= non_space - letters;
}

}  // namespace brain
