/*
 * Turns sixteen random bytes into 32 lowercase hex digits, high half first, so byte 0x3f gives
 * "3f".
 */
#include "host/page_token.h"

#include "host/page_bridge.h"

namespace host {

std::string RandomToken() {
  unsigned char bytes[16];
  RandomBytes(bytes, sizeof bytes);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace host
