// Access keys on the settings pages. A stored key never reaches a page: the
// page gets its mask ("***" and the last 4 characters; "***" alone for a key
// of 8 characters or fewer) and may send that mask back to mean "the key I
// was shown". The host then takes the stored key, but only while the
// address it goes to keeps the scheme, host and port the key was stored
// with: a mask sent to another server would hand it someone else's key.
//
//   host::KeyUse use = host::KeyFromPage(sent, {stored_key, stored_base}, base_now);
//   if (use.refused) return host::kKeyAddressChanged;
//   cfg.server_key = use.key;
//
// Pure functions; thread-safe.
#ifndef SLOGAR_HOST_SETTINGS_KEYS_H_
#define SLOGAR_HOST_SETTINGS_KEYS_H_

#include <string>
#include <string_view>

namespace host {

inline constexpr char kKeyAddressChanged[] = "Адрес изменился — вставьте ключ заново";

// The mask of a key; "" for no key.
std::string MaskKey(std::string_view key);
// Text that is a mask (starts with "***"): never a key of its own.
bool IsMaskText(std::string_view text);
// Whether two addresses name the same scheme, host and port (letter case
// and a scheme's default port aside).
bool SameOrigin(std::string_view a, std::string_view b);

// A stored key and the address it belongs to.
struct StoredKey {
  std::string key;
  std::string base;
};

struct KeyUse {
  std::string key;       // the key to use or store; "" for none
  bool refused = false;  // a mask that does not stand for the stored key here
};

// What a page's key field `sent` means for the slot holding `stored` when
// the key is to go to `base`: "" clears it, the stored key's mask (at the
// same origin) is that key, any other mask is no key and refused, other
// text (trimmed) is a new key.
KeyUse KeyFromPage(std::string_view sent, const StoredKey& stored, std::string_view base);

}  // namespace host

#endif  // SLOGAR_HOST_SETTINGS_KEYS_H_
