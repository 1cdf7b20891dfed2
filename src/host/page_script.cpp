/*
 * Turns a page's message into a checked RpcMsg, and results, events and looks into script text.
 * Incoming params are read by index through Params, where every typed read goes through At and
 * falls back to a zero value. Outgoing values go through PageJson, which dumps first and escapes
 * the finished text.
 */
#include "host/page_script.h"

#include <cmath>
#include <limits>

namespace host {

std::string PageJson(const base::Json& value) { return base::ScriptEscape(base::Dump(value)); }

std::optional<RpcMsg> DecodeRpc(std::string_view text) {
  std::optional<base::Json> j = base::ParsePageMessage(text);
  if (!j || !j->is_object()) return std::nullopt;
  auto id = j->find("id");
  auto method = j->find("method");
  if (id == j->end() || method == j->end() || !method->is_string()) return std::nullopt;
  RpcMsg msg;
  // Tested first because is_number_integer also holds for unsigned values. An id above the int64
  // range is refused: casting 18446744073709551615 would give -1, and the reply would name another
  // call.
  if (id->is_number_unsigned()) {
    uint64_t u = id->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    msg.id = static_cast<int64_t>(u);
  } else if (id->is_number_integer()) {
    msg.id = id->get<int64_t>();
  } else {
    return std::nullopt;
  }
  msg.method = method->get<std::string>();
  auto params = j->find("params");
  if (params != j->end() && !params->is_null()) {
    if (!params->is_array()) return std::nullopt;
    msg.params = std::move(*params);
  }
  return msg;
}

std::string ReplyScript(int64_t id, const base::Json& result, std::string_view error) {
  std::string s = "window.__rpcDone(" + std::to_string(id) + "," + PageJson(result) + ",";
  s += error.empty() ? "null" : PageJson(base::Json(std::string(error)));
  s += ")";
  return s;
}

std::string EventScript(std::string_view name, const base::Json& payload) {
  return "window.__ev(" + PageJson(base::Json(std::string(name))) + "," + PageJson(payload) + ")";
}

std::string LookScript(const base::Json& look) {
  // The && makes this a no-op on a page that has not defined __look.
  return "window.__look&&__look(" + PageJson(look) + ")";
}

const base::Json& Params::At(size_t i) const {
  // One shared null lets At return a reference past the end too; size() is 0 for a non-array, so
  // that is never indexed.
  static const base::Json kNull;
  return i < size() ? params_[i] : kNull;
}

std::string Params::Str(size_t i) const {
  const base::Json& v = At(i);
  return v.is_string() ? v.get<std::string>() : std::string();
}

int64_t Params::Num(size_t i) const {
  const base::Json& v = At(i);
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    constexpr auto kMax = std::numeric_limits<int64_t>::max();
    return u > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    if (std::isnan(d)) return 0;
    // 2^63 is exactly representable; anything at or past it saturates.
    if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    // -2^63 itself fits, so only smaller values are clamped; with both ends handled the cast below
    // is defined.
    if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  return 0;
}

bool Params::Flag(size_t i) const {
  const base::Json& v = At(i);
  return v.is_boolean() && v.get<bool>();
}

}  // namespace host
