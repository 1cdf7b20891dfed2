// The cloud language-model services the brain knows by heart.
//
// Services() is the ordered table of the nine services (the settings window's
// order, the order ParseKeys reads ids in); Picks() holds the recommended
// models of each, best first. ParseKeys reads a keys file ("slogar-keys/1")
// that gives keys for several services at once; BaseFor, NormBase and
// AuthHeaders are the address and header rules every cloud request passes.
// The tables are built on first use and read-only afterwards; everything here
// is thread-safe.
//
//   brain::KeysFile file;
//   if (auto err = brain::ParseKeys(text, &file)) return err;   // "это не JSON"
//   const brain::CloudService* svc = brain::ServiceByID("cloudflare");
//   const brain::KeyEntry& entry = file.keys.at("cloudflare");
//   std::string base = brain::BaseFor(*svc, &entry);
//   auto headers = brain::AuthHeaders(base, entry.key);
#ifndef SLOGAR_BRAIN_CLOUD_H_
#define SLOGAR_BRAIN_CLOUD_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace brain {

struct CloudService {
  std::string id;             // stable lower-case id: config `cloud_service`, keys-file member
  std::string name;           // display name
  std::string base;           // default API base; may hold the placeholder "ACCOUNT_ID"
  std::string model;          // default model id
  std::string key_url;        // where the user creates a key
  std::string note;           // one-line Russian note about free tiers and data use
  bool lists_models = false;  // listed through the OpenAI-compatible model list
  base::Json extras;          // members merged into every chat body; null when none
};

// Credentials for one service from a keys file.
struct KeyEntry {
  std::string key;      // JSON "key"
  std::string account;  // JSON "account" (Cloudflare's account id), may be empty
};

// A recommended model.
struct Pick {
  std::string id;
  std::string note;
};

// The placeholder for the account id in a base address.
inline constexpr char kAccountPlaceholder[] = "ACCOUNT_ID";

const std::vector<CloudService>& Services();
// Service id → its picks, best first. Every service has an entry.
const std::map<std::string, std::vector<Pick>>& Picks();
// The row with exactly this id, or nullptr.
const CloudService* ServiceByID(std::string_view id);

struct KeysFile {
  std::map<std::string, KeyEntry> keys;  // service id → credentials
  std::string default_id;                // the file's `default` when it has a key, else empty
};

// Reads a keys file, wrapped ({"format", "services": {...}, "default"}) or
// flat ({"groq": "...", "cloudflare": {"key", "account"}, "default"}). A
// leading byte-order mark is accepted. Fails with "это не JSON" or "в файле
// нет ни одного известного сервиса"; `*out` is then untouched.
base::Error ParseKeys(std::string_view text, KeysFile* out);

// The service's base with the entry's account in place of "ACCOUNT_ID". An
// account that is not 1-64 of [A-Za-z0-9_-] counts as missing, so nothing
// from the keys file can change the address beyond the account id; without
// one the placeholder stays (and such a base is never sent).
std::string BaseFor(const CloudService& svc, const KeyEntry* entry);

// An account id that may stand in an address: 1-64 of [A-Za-z0-9_-].
bool SafeAccount(std::string_view account);

// The base trimmed, without trailing "/" and then without one final "/v1":
// the protocol paths ("/v1/chat/completions", ...) are appended to it.
std::string NormBase(std::string_view base);

// The authentication headers for a base: none for an empty key; `x-api-key`
// and `anthropic-version` for Anthropic; otherwise `Authorization: Bearer`.
std::map<std::string, std::string> AuthHeaders(std::string_view base, std::string_view key);

}  // namespace brain

#endif  // SLOGAR_BRAIN_CLOUD_H_
