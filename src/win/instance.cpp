/*
 * Turns a data folder path into a short stable name and moves lock ownership between InstanceLock
 * objects. InstanceId chains PathKey and Fnv1a32, so spellings with one key get one id. A
 * moved-from lock holds -1, which makes its destructor release nothing.
 */
#include "win/instance.h"

#include <charconv>
#include <filesystem>
#include <utility>

#include "base/path.h"
#include "base/utf8.h"

namespace win {

std::string PathKey(std::string_view path) {
  std::filesystem::path p = base::PathFromUtf8(path);
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec || abs.empty()) abs = p;
  abs = abs.lexically_normal();
  // After normalising, "/a/b/" still ends in an empty filename, so its parent "/a/b" is taken; "/"
  // has no relative part and stays.
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
  return base::utf8::Lower(base::PathToUtf8(abs));
}

uint32_t Fnv1a32(std::string_view bytes) {
  uint32_t h = 0x811c9dc5u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string InstanceId(std::string_view dataDir) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, Fnv1a32(PathKey(dataDir)), 16);
  return std::string(buf, end);
}

// Ownership moves the same way on every system; Release() is the backend's.
InstanceLock::~InstanceLock() { Release(); }

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  // Moving onto itself must not reach Release(), which would drop the lock.
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

}  // namespace win
