#include "brain/network.h"

#include "win/http.h"

namespace brain {
namespace {

// Keeps the status and at most `limit` bytes of the body; reaching the limit
// stops the transfer quietly.
class CappedSink : public win::HttpSink {
 public:
  explicit CappedSink(int64_t limit) : limit_(limit) {}

  bool OnHead(const win::HttpHead& head) override {
    status_ = head.status;
    return true;
  }
  bool OnData(std::string_view chunk) override {
    const size_t room = static_cast<size_t>(limit_) - body_.size();
    body_.append(chunk.substr(0, room));
    return static_cast<int64_t>(body_.size()) < limit_;
  }

  int status() const { return status_; }
  std::string& body() { return body_; }

 private:
  const int64_t limit_;
  int status_ = 0;
  std::string body_;
};

}  // namespace

HttpFn NetworkFn(win::Http& http) {
  return [&http](const HttpRequest& req) {
    win::HttpRequest w;
    w.method = req.method;
    w.url = req.url;
    w.headers = req.headers;
    w.body = req.body;
    w.timeout = req.timeout;
    w.redirects = win::Redirects::kNone;  // auth headers reach only the address asked
    CappedSink sink(req.limit > 0 ? req.limit : kChatReadLimit);
    const win::NetError err = http.Send(w, sink);
    HttpReply reply;
    reply.raw_err = err.raw;
    if (sink.status() != 0) {
      // Failures after the head only shorten the body: what was read is the
      // answer (a cut one no longer decodes).
      reply.status = sink.status();
      reply.body = std::move(sink.body());
      if (err.kind == win::NetClass::kStopped) reply.raw_err.clear();
      return reply;
    }
    reply.err = win::Friendly(err);
    if (reply.err.ok()) reply.err = kErrNoAnswer;
    return reply;
  };
}

}  // namespace brain
