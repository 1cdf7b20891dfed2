// The throw-away certificate authorities of the TLS test servers (win_fakes,
// Linux, OpenSSL): the test authority, whose PEM a client trusts through
// HttpOptions::test_ca_pem (or, under wine, through the account's root
// store), and a second one that nobody trusts.
//
// Thread rule: thread-safe; the keys are made once per process.
//
//   auto context = win::TestTlsContext(win::TestCert::kTrusted, {"api.openai.com"});
//   asio::ssl::stream<tcp::socket&> stream(socket, *context);
#ifndef SLOGAR_WIN_HTTP_TESTAUTHORITY_LINUX_H_
#define SLOGAR_WIN_HTTP_TESTAUTHORITY_LINUX_H_

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "win/http_testserver.h"

namespace win {

// The test authority's certificate.
const std::string& TestAuthorityPem();

// A server context presenting a certificate of `kind`: for 127.0.0.1 (as an
// address and, for wine's name check, as a host name), localhost and
// `dns_names`; kOtherName names only "wrong.invalid".
std::shared_ptr<boost::asio::ssl::context> TestTlsContext(
    TestCert kind, const std::vector<std::string>& dns_names = {});

}  // namespace win

#endif  // SLOGAR_WIN_HTTP_TESTAUTHORITY_LINUX_H_
