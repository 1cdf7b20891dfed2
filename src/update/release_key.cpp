/*
 * Supplies the public key for checking manifests and tells whether one is set. In builds with the
 * test hook, the environment variable, when set, takes the place of the built-in key.
 */
#include "update/release_key.h"

#include <algorithm>
#include <cctype>

#ifdef SLOGAR_TEST_UPDATE_KEY_HOOK
#include "win/system.h"
#endif

namespace update {
namespace {

// Made with `openssl ecparam -name prime256v1 -genkey`; its public half goes
// here (scripts/sign-update prints it).
constexpr unsigned char kReleaseKey[65] = {};

#ifdef SLOGAR_TEST_UPDATE_KEY_HOOK
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
        !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
      return {};
    }
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}
#endif

}  // namespace

std::string ReleaseKey() {
#ifdef SLOGAR_TEST_UPDATE_KEY_HOOK
  if (auto hex = win::GetEnv("SLOGAR_TEST_UPDATE_KEY")) return FromHex(*hex);
#endif
  // The length is passed because a key may contain zero bytes, where a C string would end.
  return std::string(reinterpret_cast<const char*>(kReleaseKey), sizeof kReleaseKey);
}

bool NoKey(const std::string& key) {
  // all_of holds for an empty range, so the empty string FromHex gives for a non-hex digit also
  // counts as no key.
  return std::all_of(key.begin(), key.end(), [](char c) { return c == 0; });
}

}  // namespace update
