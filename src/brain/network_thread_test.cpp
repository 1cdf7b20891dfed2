/*
 * Runs four threads of five chats each through one shared client and request log, and expects all
 * 20 to be answered, logged, heard by the listener and received by the server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "brain/network.h"
#include "win/http.h"
#include "win/http_testserver.h"

namespace brain {
namespace {

// Several background tasks chat at once over one client while the request
// log records them and its listener reads it.
TEST(NetworkThreadTest, ConcurrentChats) {
  auto server = win::TestServer::Start(
      [](const win::TestRequest& r) {
        win::TestReply reply;
        reply.body = r.Header("authorization") == "Bearer k"
                         ? R"({"choices":[{"message":{"content":"Ответ"}}]})"
                         : "{}";
        return reply;
      },
      false);
  auto http = win::NewHttp();
  RequestLog log;
  log.SetOn(true);
  std::atomic<int> heard{0};
  // The listener reads the log from inside its own notification, so this would hang if the log
  // notified while holding a plain mutex that List also takes.
  log.SetListener([&](const DebugEntry&) {
    (void)log.List();
    heard.fetch_add(1);
  });
  Client client{NetworkFn(*http), &base::SystemClock(), &log};
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        ChatResult r =
            Chat(client, {.base = server->Url("/v1"), .messages = {{"user", "т"}}, .key = "k"});
        if (r.err.ok() && r.answer == "Ответ") answered.fetch_add(1);
      }
    });
  }
  // The threads use locals by reference, so they must finish before the counts are read and those
  // locals go away.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(answered.load(), 20);
  EXPECT_EQ(heard.load(), 20);
  EXPECT_EQ(log.List().size(), 20u);
  EXPECT_EQ(server->Requests().size(), 20u);
}

}  // namespace
}  // namespace brain
