/*
 * Checks the rule that keeps navigation inside the page server, one address per case.
 */
#include "host/window_web_window.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(InsideBase, OnlyThePageServersOwnAddresses) {
  const std::string base = "http://127.0.0.1:4711/";
  // Port 47111 begins with the digits of 4711 and is told apart only by the base's final slash.
  // The same slash rejects a host that merely starts like the base.
  const struct {
    const char* uri;
    bool inside;
  } cases[] = {
      {"http://127.0.0.1:4711/", true},
      {"http://127.0.0.1:4711", true},
      {"http://127.0.0.1:4711/index.html#t=1", true},
      {"http://127.0.0.1:47111/", false},
      {"http://127.0.0.1:4711.evil.example/", false},
      {"https://127.0.0.1:4711/", false},
      {"http://localhost:4711/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(InsideBase(c.uri, base), c.inside);
  }
  // An empty base admits nothing, instead of being a prefix of everything.
  EXPECT_FALSE(InsideBase("http://127.0.0.1:4711/", ""));
}

}  // namespace
}  // namespace host
