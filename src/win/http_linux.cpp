// The libcurl backend of Http.
#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "win/http.h"
#include "win/http_curl.h"
#include "win/system.h"

namespace win {
namespace {

// Limits the connecting phase only, and holds even for a request without a timeout. Both constants
// are long because curl_easy_setopt is variadic and reads these options as long.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 5;

// Runs once per process; call_once makes a second thread wait until the first has finished the
// initialisation.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Stands outside the unnamed namespace because http_curl.h declares it for the tests.
NetClass ClassifyCurl(int curl_code) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_COULDNT_CONNECT:
      return NetClass::kRefused;
    case CURLE_OPERATION_TIMEDOUT:
      return NetClass::kTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return NetClass::kResolve;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    // HTTP/2 framing and stream errors break an exchange under way, so they share a class with
    // send and receive errors.
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return NetClass::kReset;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return NetClass::kEof;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return NetClass::kTls;
    case CURLE_TOO_MANY_REDIRECTS:
      return NetClass::kRedirect;
    default:
      return NetClass::kOther;
  }
}

namespace {

// One transfer's state, shared with the callbacks.
struct Transfer {
  // The three pointers are borrowed from Send, whose stack also holds this object; all of them
  // outlive the transfer.
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  HttpSink* sink = nullptr;
  HttpHead head;
  bool head_sent = false;
  // Why a callback ended the transfer. libcurl itself reports only that a callback did so, so Send
  // reads these two flags before the result code.
  bool stopped = false;
  bool cancelled = false;

  // Relaxed order is enough, because the flag is only a signal and no other data is read on the
  // strength of it.
  bool CancelSet() const {
    return request->cancel != nullptr && request->cancel->load(std::memory_order_relaxed) != 0;
  }

  // Delivers the head of the final answer once.
  bool SendHead() {
    if (head_sent) return true;
    head_sent = true;
    // Status and length are asked for only now, at the first body byte or after the transfer, when
    // they belong to the final answer and not to a redirect before it. libcurl gives -1 for an
    // unknown length, as HttpHead expects.
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    head.status = static_cast<int>(code);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    head.length = length;
    if (!sink->OnHead(head)) {
      stopped = true;
      return false;
    }
    return true;
  }

  // libcurl hands over one whole line per call, without a terminating zero. Any return value other
  // than the full size would abort the transfer, so lines that are not fields are accepted too.
  static size_t OnHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * n);
    if (line.substr(0, 5) == "HTTP/") {
      t->head.headers.clear();  // a new answer (after a redirect or 100 Continue)
    } else if (std::pair<std::string, std::string> field; ParseHeaderLine(line, &field)) {
      t->head.headers.push_back(std::move(field));
    }
    return size * n;
  }

  // The head goes out before the first chunk. Returning 0 for a chunk that has bytes makes libcurl
  // give up the transfer, so the flag that explains it is set first.
  static size_t OnWrite(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (t->CancelSet()) {
      t->cancelled = true;
      return 0;
    }
    if (!t->SendHead()) return 0;
    if (!t->sink->OnData(std::string_view(data, size * n))) {
      t->stopped = true;
      return 0;
    }
    return size * n;
  }

  // libcurl calls this also while no data flows, so a cancel is noticed when the server is silent.
  // A non-zero result aborts the transfer.
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    if (t->CancelSet()) {
      t->cancelled = true;
      return 1;
    }
    return 0;
  }
};

// The hosts that bypass any proxy: the user's no_proxy list plus loopback.
std::string NoProxyList() {
  std::string list;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (auto v = GetEnv(name); v && !v->empty()) {
      list = *v + ",";
      break;
    }
  }
  return list + "localhost,127.0.0.1,::1";
}

// Holds nothing but constant options; each Send makes its own handle and Transfer, so parallel
// requests share no changing state.
class CurlHttp : public Http {
 public:
  explicit CurlHttp(HttpOptions options) : options_(std::move(options)) { GlobalInit(); }

  NetError Send(const HttpRequest& request, HttpSink& sink) override {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return {NetClass::kOther, "curl_easy_init"};
    Transfer t;
    t.curl = curl;
    t.request = &request;
    t.sink = &sink;

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      std::string line = name + ": " + value;
      // The list keeps its own copy of the line, so the temporary string may go.
      headers = curl_slist_append(headers, line.c_str());
    }
    // libcurl writes here during the transfer, so the buffer must live as long as the handle uses
    // it. It stays empty when there is no detail to tell.
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // The proxy comes from the environment, but this computer's own servers
    // (the local engine, a page of ours) are never reached through it: text
    // sent to them must not leave the machine. The option replaces no_proxy,
    // so the user's list is kept in front of ours.
    const std::string no_proxy = NoProxyList();
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate match the host name, besides its chain being
    // verified.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_blob ca{};
    if (!options_.test_ca_pem.empty()) {
      ca.data = const_cast<char*>(options_.test_ca_pem.data());
      ca.len = options_.test_ca_pem.size();
      // libcurl reads the PEM text in place; options_ belongs to this object and stays unchanged
      // during the call.
      ca.flags = CURL_BLOB_NOCOPY;
      curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
    }
    curl_slist* connect_to = nullptr;
    for (const std::string& entry : options_.test_connect_to) {
      connect_to = curl_slist_append(connect_to, entry.c_str());
    }
    if (connect_to != nullptr) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    if (request.timeout.count() > 0) {
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    }
    if (request.stall_limit.count() > 0) {
      // A stall is an average below 1 byte per second over stall_limit seconds. It ends as
      // CURLE_OPERATION_TIMEDOUT, and so as kTimeout.
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(request.stall_limit.count()));
    }
    // Without this branch a redirect is not followed: its 3xx status and headers reach the sink as
    // the answer.
    if (request.redirects == Redirects::kHttpsOnly) {
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    if (request.method == "GET") {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
      // The explicit size lets the body contain zero bytes. POSTFIELDS keeps only the pointer, so
      // request.body must stay unchanged until the transfer ends.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else {
      // Replaces only the method word; a body, if there is one, is attached in the same way as for
      // POST.
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (!request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      }
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Progress reports are off by default, and without this line OnProgress would never run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    CURLcode code = curl_easy_perform(curl);
    NetError result;
    // The flags come before the code: a transfer stopped by a callback also ends with an error
    // code, which ClassifyCurl would turn into kOther.
    if (t.cancelled) {
      result = {NetClass::kCancelled, "cancelled"};
    } else if (t.stopped) {
      result = {NetClass::kStopped, "stopped"};
    } else if (code != CURLE_OK) {
      result.kind = ClassifyCurl(code);
      // The buffer's text is more exact than the general description of the code, which serves
      // when the buffer is empty.
      result.raw = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      // A redirect whose scheme is not allowed ends on the redirect's own
      // answer, with the error of an unknown scheme.
      if (code == CURLE_UNSUPPORTED_PROTOCOL && status >= 300 && status < 400) {
        // With status 0 no answer came, so the request's own URL had the unknown scheme and the
        // class stays kOther.
        result.kind = NetClass::kRedirect;
      }
      // A head that arrived before the failure is still the answer's head
      // (a server that sent it and then fell silent or hung up); a refused
      // redirect has no answer.
      if (status > 0 && result.kind != NetClass::kRedirect) t.SendHead();
    } else if (!t.SendHead()) {  // an answer without a body
      result = {NetClass::kStopped, "stopped"};
    }
    // The lists are freed after the handle, which refers to them without a copy.
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
    return result;
  }

 private:
  const HttpOptions options_;
};

}  // namespace

std::unique_ptr<Http> NewHttp(const HttpOptions& options) {
  return std::make_unique<CurlHttp>(options);
}

}  // namespace win
