// The brain's request log: every HTTP exchange of the brain, for a debugging
// window.
//
// Off by default; the window host switches it on from the `debug_raw` setting
// and installs a listener that forwards each new entry to an open debugging
// window. Secrets never reach it: authentication headers and secret query
// values are masked ("Bearer ***abcd"), and bodies are clipped to 64 KiB. The
// log keeps the newest 200 entries; IDs are never reused, not even after
// Clear().
//
// Thread-safe: requests on any thread Add(), the UI thread lists and clears.
// The listener runs on the adding thread, outside the log's lock, so it may
// call List().
//
//   brain::DebugLog().SetOn(true);
//   brain::DebugLog().SetListener([](const brain::DebugEntry& e) { Post(...); });
#ifndef SLOGAR_BRAIN_DEBUG_H_
#define SLOGAR_BRAIN_DEBUG_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace brain {

struct DebugEntry {
  int64_t id = 0;  // 1 for the first entry of the run
  int64_t ts = 0;  // start, Unix seconds
  int64_t ms = 0;  // start to the end of reading the response
  std::string method{};
  std::string url{};                                 // secret query values masked
  std::map<std::string, std::string> req_headers{};  // secret ones masked
  std::string req_body{};                            // clipped
  int status = 0;                                    // 0 when no response arrived
  std::string resp_body{};                           // clipped
  std::string err{};  // the transport error's own text, empty on success
};

// {"id", "ts", "ms", "method", "url", "reqHeaders", "reqBody", "status",
//  "respBody", "err"}
base::Json ToJson(const DebugEntry& e);

class RequestLog {
 public:
  static constexpr size_t kMaxEntries = 200;
  using Listener = std::function<void(const DebugEntry&)>;

  bool on() const { return on_.load(); }
  void SetOn(bool on) { on_.store(on); }
  void SetListener(Listener listener);

  // Nothing when off. Masks the address, clips both bodies, gives the entry
  // the next ID, keeps the newest kMaxEntries and calls the listener.
  void Add(DebugEntry entry);
  std::vector<DebugEntry> List() const;
  void Clear();

 private:
  std::atomic<bool> on_{false};
  mutable std::mutex mu_;
  int64_t seq_ = 0;                 // guarded by mu_
  std::deque<DebugEntry> entries_;  // guarded by mu_, oldest first
  Listener listener_;               // guarded by mu_
};

// The one request log of the process.
RequestLog& DebugLog();

// The value of header `name` as it may be logged: secret headers (key, token,
// apikey, api-key, api_key, x-api-key, access_token, authorization,
// x-goog-api-key) become "***" + their last 4 characters (just "***" when 8
// or fewer); an Authorization scheme ("Bearer ") stays readable.
std::string MaskHeader(std::string_view name, std::string_view value);
// The address with secret query values masked as MaskHeader does and the
// query re-encoded, sorted by name. Without a query: unchanged.
std::string MaskURL(std::string_view url);
// `text` with every copy of `secret` masked as MaskHeader masks a key
// ("***" + its last 4 characters). Secrets shorter than 4 bytes are left.
std::string HideSecret(std::string text, std::string_view secret);
// At most 64 KiB of `text`, cut on a code-point boundary, with a note of the
// full length when cut.
std::string ClipBody(std::string_view text);

}  // namespace brain

#endif  // SLOGAR_BRAIN_DEBUG_H_
