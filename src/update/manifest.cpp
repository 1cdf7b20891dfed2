/*
 * Turns the bytes of version.json into a Manifest and picks the build to offer from it.
 * DecodeManifest parses the JSON, DecodeSlot handles one system's member, and DecodeBuild fills
 * the build through Text and Integer; a false from any of them rejects the whole manifest.
 * Decoding checks types only, so a file without a digest or size still decodes, and Newer is where
 * it is turned down.
 */
#include "update/manifest.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace update {
namespace {

using nlohmann::json;

// Reads an optional text member; false when it is there with another type.
bool Text(const json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  // An absent or null member counts as success and leaves the caller's default in place.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

bool Integer(const json& obj, const char* key, int64_t* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  // 62 passes, while 62.5 and 1e30 are parsed as floating point and refused instead of being
  // rounded.
  if (!it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

// May leave `b` half filled when it returns false, so callers must drop it then, as DecodeSlot
// does with its local.
bool DecodeBuild(const json& j, Build* b) {
  if (!j.is_object()) return false;
  if (!Text(j, "version", &b->version) || !Integer(j, "build", &b->build) ||
      !Text(j, "commit", &b->commit) || !Text(j, "date", &b->date)) {
    return false;
  }
  if (auto it = j.find("notes"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return false;
    for (const json& note : *it) {
      if (!note.is_string()) return false;
      b->notes.push_back(note.get<std::string>());
    }
  }
  if (auto it = j.find("files"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return false;
    for (const auto& [name, f] : it->items()) {
      File file;
      if (!f.is_object() || !Text(f, "sha256", &file.sha256) || !Integer(f, "size", &file.size)) {
        return false;
      }
      b->files[name] = file;
    }
  }
  return true;
}

// A missing or null slot is no error and leaves `out` empty; otherwise `out` is set only after the
// whole build has decoded.
bool DecodeSlot(const json& j, const char* key, std::optional<Build>* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  Build b;
  if (!DecodeBuild(*it, &b)) return false;
  *out = std::move(b);
  return true;
}

bool HexDigest(std::string_view s) {
  // SHA-256 is 32 bytes, two hex digits each.
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

const std::optional<Build>& ThisSystem(const Manifest& manifest) {
#ifdef _WIN32
  return manifest.windows;
#else
  return manifest.linux;
#endif
}

base::Error DecodeManifest(std::string_view bytes, Manifest* out) {
  // Invalid UTF-8 in a text is an error of the parser: undecodable too.
  json j = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return kErrBadManifest;
  // Filled aside and moved out at the end, so a failure leaves the caller's manifest untouched.
  Manifest m;
  // Turning exceptions off above covers the parse alone; get() and the like can still throw.
  try {
    if (!DecodeSlot(j, "windows", &m.windows) || !DecodeSlot(j, "android", &m.android) ||
        !DecodeSlot(j, "linux", &m.linux)) {
      return kErrBadManifest;
    }
  } catch (const json::exception&) {  // a number that does not fit, a bad text
    return kErrBadManifest;
  }
  *out = std::move(m);
  return {};
}

std::optional<Build> Newer(const Manifest& manifest, int64_t current_build,
                           std::string_view file_name) {
  const std::optional<Build>& b = ThisSystem(manifest);
  // Strictly newer: with 61 running, 62 goes on to the file check and 61 does not.
  if (!b || b->build <= current_build) return std::nullopt;
  auto it = b->files.find(std::string(file_name));
  if (it == b->files.end() || !HexDigest(it->second.sha256) || it->second.size <= 0) {
    return std::nullopt;
  }
  return b;
}

}  // namespace update
