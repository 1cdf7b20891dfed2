/*
 * Collects one HTTP answer in memory up to a byte limit, with MemorySink copying the status and
 * body into the caller's Fetched as they arrive.
 */
#include "localllm/fetch.h"

namespace localllm {
namespace {

class MemorySink : public win::HttpSink {
 public:
  MemorySink(int64_t limit, Fetched* out) : limit_(limit), out_(out) {}
  bool OnHead(const win::HttpHead& head) override {
    out_->status = head.status;
    return true;
  }
  bool OnData(std::string_view chunk) override {
    const auto room = static_cast<size_t>(limit_) - out_->body.size();
    // With a limit of 10 and 8 bytes held, a chunk of 5 adds 2 and stops the transfer; a chunk of
    // 2 fits exactly and is not `over`.
    if (chunk.size() > room) {
      out_->body.append(chunk.substr(0, room));
      out_->over = true;
      return false;
    }
    out_->body.append(chunk);
    return true;
  }

 private:
  const int64_t limit_;
  Fetched* const out_;
};

}  // namespace

base::Error Fetch(win::Http& http, const win::HttpRequest& request, int64_t limit, Fetched* out) {
  *out = {};
  MemorySink sink(limit, out);
  const win::NetError err = http.Send(request, sink);
  if (err.ok() || (err.kind == win::NetClass::kStopped && out->over)) return {};
  return win::Friendly(err);
}

}  // namespace localllm
