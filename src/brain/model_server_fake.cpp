/*
 * Answers HTTP requests with scripted replies and keeps a copy of what was asked, so a test can
 * check both sides of a conversation. Start connects the win::TestServer to Answer, which records
 * a request, takes its reply and shapes the body by path. mu_ guards the script, the default reply
 * and the record, and it is not held during a delay or a health callback, so a slow reply does not
 * block Push or Requests.
 */
#include "brain/model_server_fake.h"

#include <thread>

namespace brain {

// The comparison is exact, so the name must be given in lower case. The first match wins, and a
// missing header looks the same as an empty one.
std::string FakeRequest::Header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return {};
}

std::unique_ptr<FakeModelServer> FakeModelServer::Start(const FakeServerOptions& options) {
  std::unique_ptr<FakeModelServer> s(new FakeModelServer());
  FakeModelServer* self = s.get();
  // Set before the server starts, because Answer reads health_ without the lock.
  s->health_ = options.health;
  // The raw pointer stays valid when the unique_ptr is moved, since the object itself does not
  // move.
  s->server_ = win::TestServer::Start([self](const win::TestRequest& r) { return self->Answer(r); },
                                      options.tls, options.hosts, options.port);
  return s;
}

// Members are destroyed in reverse order, so mu_ and the script would go before server_. Stopping
// first keeps Answer from using them too late.
FakeModelServer::~FakeModelServer() { Stop(); }

void FakeModelServer::Push(FakeReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.push_back(std::move(reply));
}

void FakeModelServer::SetDefault(FakeReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  default_ = std::move(reply);
}

std::string FakeModelServer::Base() const { return server_->Url("/v1"); }

unsigned short FakeModelServer::port() const { return server_->port(); }

std::vector<FakeRequest> FakeModelServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void FakeModelServer::Stop() { server_->Stop(); }

std::string FakeModelServer::CompletionBody(const std::string& answer,
                                            const std::string& thinking) {
  base::Json message = {{"role", "assistant"}, {"content", answer}};
  if (!thinking.empty()) message["reasoning_content"] = thinking;
  return base::Dump(
      base::Json{{"object", "chat.completion"},
                 {"choices", {{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}}}});
}

std::string FakeModelServer::MessageBody(const std::string& answer, const std::string& thinking) {
  base::Json content = base::Json::array();
  if (!thinking.empty()) content.push_back({{"type", "thinking"}, {"thinking", thinking}});
  content.push_back({{"type", "text"}, {"text", answer}});
  return base::Dump(base::Json{{"type", "message"},
                               {"role", "assistant"},
                               {"content", content},
                               {"stop_reason", "end_turn"}});
}

win::TestReply FakeModelServer::Answer(const win::TestRequest& request) {
  // Handled before the script is touched, so polling does not use up a scripted reply. A target
  // with a query, such as "/health?x", does not match.
  if (health_ && request.method == "GET" && request.target == "/health") {
    win::TestReply out;
    out.status = health_();
    out.headers.emplace_back("Content-Type", "application/json");
    out.body =
        out.status == 200 ? R"({"status":"ok"})" : R"({"error":{"message":"Loading model"}})";
    return out;
  }
  FakeRequest rec{request.method, request.target, request.headers, request.body, nullptr};
  if (std::optional<base::Json> j = base::Parse(request.body)) rec.json = std::move(*j);
  FakeReply reply;
  {
    // One lock covers both steps, so with parallel requests the order of Requests() still matches
    // the order in which script entries are given out.
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(rec);
    if (script_.empty()) {
      reply = default_;
    } else {
      reply = std::move(script_.front());
      script_.pop_front();
    }
  }
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  win::TestReply out;
  out.status = reply.status;
  out.headers.emplace_back("Content-Type", "application/json");
  out.cut_after = reply.cut_after;
  out.stall = reply.stall;
  const std::string path = request.target.substr(0, request.target.find('?'));
  // The order decides the result: an explicit body wins on any path, the empty model list goes out
  // with any status, and the 404 for an unknown path replaces only a status of 200.
  if (!reply.body.empty()) {
    out.body = reply.body;
  } else if (path.ends_with("/v1/models")) {
    out.body = R"({"object":"list","data":[]})";
  } else if (reply.status != 200) {
    out.body = "{}";
  } else if (path.ends_with("/v1/messages")) {
    out.body = MessageBody(reply.answer, reply.thinking);
  } else if (path.ends_with("/v1/chat/completions")) {
    out.body = CompletionBody(reply.answer, reply.thinking);
  } else {
    out.status = 404;
    out.body = R"({"error":{"message":"no such path"}})";
  }
  return out;
}

}  // namespace brain
