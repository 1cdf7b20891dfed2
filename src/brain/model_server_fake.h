// FakeModelServer: a language-model server on 127.0.0.1 for tests and for
// the test-build program fake-llm.
//
// It answers both protocols by path: POST /v1/chat/completions with an
// OpenAI completion, POST /v1/messages with an Anthropic message, GET
// /v1/models with an empty list; anything else gets 404. Replies come from a
// script in order, then the default reply; a reply can carry any status and
// body, wait before answering, or cut or stall its body. Every request is
// recorded with its body. With TLS it presents a certificate of the test
// authority (win::TestServer::CaPem()) that also names `hosts`, so a client
// built with HttpOptions::test_connect_to can reach it as api.openai.com or
// api.anthropic.com.
//
//   auto server = brain::FakeModelServer::Start();
//   server->Push({.answer = "- хлеб\n- молоко"});
//   ... brain::Chat with base server->Base() ...
//   EXPECT_EQ(server->Requests()[0].json["model"], "m");
//
// Thread-safe.
#ifndef SLOGAR_BRAIN_MODEL_SERVER_FAKE_H_
#define SLOGAR_BRAIN_MODEL_SERVER_FAKE_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "win/http_testserver.h"

namespace brain {

struct FakeReply {
  int status = 200;
  // With status 200 and no body: the protocol's answer holding these.
  std::string answer = "Ответ";
  std::string thinking{};
  std::string body{};                  // sent as it is when not empty
  int64_t cut_after = -1;              // closes the connection after this many body bytes
  bool stall = false;                  // sends nothing after the head (and cut) until Stop()
  std::chrono::milliseconds delay{0};  // waits before the head
};

struct FakeRequest {
  std::string method;
  std::string path;      // with the query
  win::Headers headers;  // names in lower case
  std::string body;
  base::Json json;  // the body decoded; null when it is no JSON

  std::string Header(std::string_view lower_name) const;
};

struct FakeServerOptions {
  bool tls = false;
  std::vector<std::string> hosts{};  // extra certificate names (TLS only)
  unsigned short port = 0;           // 0: a free one
  // GET /health is answered with the status this gives (it may block); unset:
  // like any unknown path. Health checks are not recorded.
  std::function<int()> health{};
};

class FakeModelServer {
 public:
  static std::unique_ptr<FakeModelServer> Start(const FakeServerOptions& options = {});
  ~FakeModelServer();

  // Replies to the next requests, in order.
  void Push(FakeReply reply);
  // The reply once the script is used up (the answer "Ответ" unless set).
  void SetDefault(FakeReply reply);

  // "http(s)://127.0.0.1:<port>/v1".
  std::string Base() const;
  unsigned short port() const;
  std::vector<FakeRequest> Requests() const;
  // Stops accepting and ends stalled replies.
  void Stop();

  // The bodies a 200 carries for an answer and its reasoning.
  static std::string CompletionBody(const std::string& answer, const std::string& thinking = "");
  static std::string MessageBody(const std::string& answer, const std::string& thinking = "");

 private:
  FakeModelServer() = default;
  win::TestReply Answer(const win::TestRequest& request);

  std::function<int()> health_;
  std::unique_ptr<win::TestServer> server_;
  mutable std::mutex mu_;
  std::deque<FakeReply> script_;       // guarded by mu_
  FakeReply default_;                  // guarded by mu_
  std::vector<FakeRequest> requests_;  // guarded by mu_
};

}  // namespace brain

#endif  // SLOGAR_BRAIN_MODEL_SERVER_FAKE_H_
