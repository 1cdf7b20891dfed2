#include "win/loopback_port.h"

#include <gtest/gtest.h>

#include "win/http_testserver.h"

namespace win {
namespace {

TEST(LoopbackPortTest, BusyWhileAServerListens) {
  auto server = TestServer::Start([](const TestRequest&) { return TestReply{}; }, false);
  const int port = server->port();
  EXPECT_TRUE(LoopbackPortBusy(port));
  server->Stop();
  server.reset();
  EXPECT_FALSE(LoopbackPortBusy(port));
}

}  // namespace
}  // namespace win
