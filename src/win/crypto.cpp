/*
 * Hashes a file by streaming it in 64 KiB blocks through Sha256 and turns the finished digest into
 * text with HexDigest.
 */
#include "win/crypto.h"

#include <cerrno>
#include <fstream>
#include <vector>

#include "base/path.h"
#include "win/files.h"

namespace win {

std::string HexDigest(const Sha256::Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    // The high half of the byte goes first: 0xaf gives index 10, "a", then index 15, "f".
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

base::Error Sha256File(const std::string& path, std::string* hex) {
  std::ifstream in(base::PathFromUtf8(path), std::ios::binary);
  if (!in) return ErrnoError(errno, path);
  Sha256 hash;
  if (base::Error err = hash.Start()) return err;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize n = in.gcount();
    // The last read is usually short and fails the stream, yet gcount still reports the bytes it
    // delivered, so they are hashed before the loop ends.
    if (n > 0) hash.Update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  // Reaching the end of the file sets eof and fail but not bad, so a normal end passes this check.
  if (in.bad()) return ErrnoError(errno, path);
  *hex = HexDigest(hash.Finish());
  return {};
}

}  // namespace win
