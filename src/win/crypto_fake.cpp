/*
 * Decodes hex text into raw bytes and builds the test key's public point from its two hex
 * coordinates; malformed hex throws std::invalid_argument.
 */
#include "win/crypto_fake.h"

#include <stdexcept>

namespace win {
namespace {

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::invalid_argument("not a hex digit");
}

}  // namespace

std::string HexBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    // The first digit is the high half: "2f" becomes 2 * 16 + 15 = 47.
    out.push_back(static_cast<char>(Digit(hex[i]) * 16 + Digit(hex[i + 1])));
  }
  return out;
}

std::string TestPublicKey() { return "\x04" + HexBytes(kTestKeyXHex) + HexBytes(kTestKeyYHex); }

}  // namespace win
