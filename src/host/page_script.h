// The text that travels between a page and the host.
//
// Pages post an rpc message, {"id": integer, "method": text, "params": [...]},
// and receive script: replies "window.__rpcDone(id,result,error)", events
// "window.__ev(name,payload)" and the look "window.__look&&__look(look)".
// Every JSON value written into script goes through PageJson: keys in sorted
// order, invalid UTF-8 as U+FFFD, and < > & U+2028 U+2029 escaped, so page
// text never closes a script or starts markup.
//
//   auto msg = host::DecodeRpc(R"({"id":3,"method":"echo","params":["x"]})");
//   host::Params p(msg->params);
//   host::ReplyScript(msg->id, p.Str(0), "");  // window.__rpcDone(3,"x",null)
//
// Pure functions and value types: thread-compatible.
#ifndef SLOGAR_HOST_PAGE_SCRIPT_H_
#define SLOGAR_HOST_PAGE_SCRIPT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace host {

// The JSON text of `value` for script embedding.
std::string PageJson(const base::Json& value);

// A call from a page.
struct RpcMsg {
  int64_t id = 0;
  std::string method;
  base::Json params = base::Json::array();  // always an array
};

// Decodes a page's message. Lone UTF-16 surrogate escapes become U+FFFD.
// Anything but an object with an integer `id`, a text `method` and `params`
// that is an array, null or absent gives nullopt (the message is dropped).
std::optional<RpcMsg> DecodeRpc(std::string_view text);

// "window.__rpcDone(id,result,error)"; an empty `error` is written as null.
std::string ReplyScript(int64_t id, const base::Json& result, std::string_view error);
// "window.__ev(name,payload)".
std::string EventScript(std::string_view name, const base::Json& payload);
// "window.__look&&__look(look)".
std::string LookScript(const base::Json& look);

// Read access to a call's params by index. A missing index or a value of
// another JSON type reads as "" / 0 / false. Num truncates a fractional
// number toward zero (saturating at the int64 range; NaN reads as 0).
class Params {
 public:
  explicit Params(base::Json params) : params_(std::move(params)) {}

  size_t size() const { return params_.is_array() ? params_.size() : 0; }
  std::string Str(size_t i) const;
  int64_t Num(size_t i) const;
  bool Flag(size_t i) const;
  // The raw value; null when the index is past the end.
  const base::Json& At(size_t i) const;
  // Decodes the value into *out; a missing index or a value that does not
  // convert leaves *out untouched and answers false.
  template <typename T>
  bool Get(size_t i, T* out) const {
    if (i >= size()) return false;
    try {
      *out = params_[i].get<T>();
      return true;
    } catch (const base::Json::exception&) {
      return false;
    }
  }

 private:
  base::Json params_;  // an array, or anything else for no params
};

}  // namespace host

#endif  // SLOGAR_HOST_PAGE_SCRIPT_H_
