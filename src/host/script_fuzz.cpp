// Fuzz target: any text as a page's message. A message that decodes has an
// array of params, and every script written back from it is valid UTF-8
// that holds no character that could close a script or start markup.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "host/script.h"

namespace {

void CheckScript(const std::string& s) {
  if (!base::utf8::Valid(s)) std::abort();
  if (s.find_first_of("<>&") != std::string::npos) std::abort();
  if (s.find("\u2028") != std::string::npos || s.find("\u2029") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<host::RpcMsg> msg = host::DecodeRpc(text);
  if (!msg) return 0;
  if (!msg->params.is_array()) std::abort();
  host::Params p(msg->params);
  CheckScript(host::ReplyScript(msg->id, msg->params, msg->method));
  CheckScript(host::ReplyScript(msg->id, p.Str(0), p.Str(1)));
  CheckScript(host::EventScript(msg->method, p.At(0)));
  // The look's script guards its call with "&&" of its own.
  static constexpr std::string_view kLook = "window.__look&&__look(";
  const std::string look = host::LookScript(msg->params);
  if (!look.starts_with(kLook)) std::abort();
  CheckScript(look.substr(kLook.size()));
  (void)p.Num(0);
  (void)p.Flag(1);
  return 0;
}
