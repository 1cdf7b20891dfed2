/*
 * Checks the table from libcurl result codes to failure classes directly, without a server or a
 * transfer.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <utility>

#include "win/http_curl.h"

namespace win {
namespace {

TEST(ClassifyCurlTest, CodesToClasses) {
  // CURLE_OK falls to kOther because the function is meant for failures; Send asks it only about
  // other codes.
  const std::pair<CURLcode, NetClass> cases[] = {
      {CURLE_COULDNT_CONNECT, NetClass::kRefused},
      {CURLE_OPERATION_TIMEDOUT, NetClass::kTimeout},
      {CURLE_COULDNT_RESOLVE_HOST, NetClass::kResolve},
      {CURLE_COULDNT_RESOLVE_PROXY, NetClass::kResolve},
      {CURLE_SEND_ERROR, NetClass::kReset},
      {CURLE_RECV_ERROR, NetClass::kReset},
      {CURLE_PARTIAL_FILE, NetClass::kEof},
      {CURLE_GOT_NOTHING, NetClass::kEof},
      {CURLE_PEER_FAILED_VERIFICATION, NetClass::kTls},
      {CURLE_SSL_CONNECT_ERROR, NetClass::kTls},
      {CURLE_TOO_MANY_REDIRECTS, NetClass::kRedirect},
      {CURLE_UNSUPPORTED_PROTOCOL, NetClass::kOther},
      {CURLE_OK, NetClass::kOther},
  };
  for (const auto& [code, kind] : cases) {
    // Names the code in a failure's output, as all cases share one expectation.
    SCOPED_TRACE(curl_easy_strerror(code));
    EXPECT_EQ(ClassifyCurl(code), kind);
  }
}

}  // namespace
}  // namespace win
