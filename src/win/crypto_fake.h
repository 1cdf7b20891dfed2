// A P-256 signing key for tests of code that verifies signatures: the
// example key of RFC 6979 (A.2.5), which signs with a fresh random nonce.
//
//   std::string sig = win::TestSign(manifest);
//   EXPECT_TRUE(win::VerifyP256(win::TestPublicKey(), manifest, sig));
//
// Test-only (the win_fakes library): libcrypto on Linux, BCrypt on Windows.
// Thread-safe.
#ifndef SLOGAR_WIN_CRYPTO_FAKE_H_
#define SLOGAR_WIN_CRYPTO_FAKE_H_

#include <string>
#include <string_view>

namespace win {

// The bytes that hex digits (either case, an even count) spell.
std::string HexBytes(std::string_view hex);

// The key's public point: 0x04, X, Y (65 bytes).
std::string TestPublicKey();

// An ECDSA P-256 signature over SHA-256 of `message`: r then s (64 bytes).
// Throws std::runtime_error when the system's library refuses.
std::string TestSign(std::string_view message);

// The key's numbers, big-endian hex.
inline constexpr char kTestKeyPrivateHex[] =
    "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
inline constexpr char kTestKeyXHex[] =
    "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
inline constexpr char kTestKeyYHex[] =
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

}  // namespace win

#endif  // SLOGAR_WIN_CRYPTO_FAKE_H_
