/*
 * Checks hashing and signature verification against published examples and against signatures made
 * on the spot. The hash tests feed known inputs in growing pieces and hash a real temporary file,
 * including one that doesn't exist. The signature tests first show that a good key, message and
 * signature pass, then alter one of the three at a time and expect refusal. TestSign supplies
 * fresh signatures for messages that have no published one.
 */
#include "win/crypto.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/path.h"
#include "win/crypto_fake.h"

namespace win {
namespace {

// Pairs an input with its expected digest in lower-case hex, the form HexDigest produces.
struct Vector {
  std::string input;
  const char* hex;
};

// The FIPS 180-2 examples, an input that fills a block exactly, and the
// million "a" (fed in uneven pieces so block boundaries fall mid-piece).
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256Test, KnownVectorsInPieces) {
  for (const Vector& v : kVectors) {
    Sha256 hash;
    ASSERT_FALSE(hash.Start());
    std::string_view rest = v.input;
    // Pieces grow as 1, 4, 13, 40, 121 and so on. The 64-byte input is fed as 1, 4, 13, 40 and a
    // final 6; the empty input skips the loop, so Finish runs with no Update.
    for (size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {
      const size_t n = std::min(piece, rest.size());
      hash.Update(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    EXPECT_EQ(HexDigest(hash.Finish()), v.hex) << v.input.size() << " bytes";
  }
}

TEST(Sha256Test, FileWithACyrillicAndEmojiName) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("slogar-sha256-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = base::PathToUtf8(dir) + "/пакет 🎙.bin";
  {
    // The inner scope closes the stream, so the bytes are flushed to disk before the file is
    // hashed.
    std::ofstream out(base::PathFromUtf8(path), std::ios::binary);
    out << "abc";
  }
  std::string hex;
  EXPECT_FALSE(Sha256File(path, &hex));
  // The file holds "abc", so its digest must equal that of the second vector.
  EXPECT_EQ(hex, kVectors[1].hex);
  std::filesystem::remove_all(dir);
}

TEST(Sha256Test, MissingFileIsTheSystemsReason) {
  std::string hex;
  base::Error err = Sha256File(
      base::PathToUtf8(std::filesystem::temp_directory_path()) + "/slogar-no-such-file-пусто",
      &hex);
  // ASSERT stops the test here if no error came back, since the next check reads the error's text.
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("нет такого файла или папки"), std::string::npos) << err.text();
}

// RFC 6979's P-256 examples with SHA-256 (A.2.5): deterministic signatures of
// "sample" and "test" by its example key.
struct Signed {
  const char* message;
  // Both r and s are 64 hex digits, so decoding and joining them gives the 64-byte signature.
  const char* r;
  const char* s;
};
const Signed kSigned[] = {
    {"sample", "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
     "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
    {"test", "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
     "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
};
// The group order n, and the curve's generator point G as another key.
const char kOrderHex[] = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
// The leading 04 marks an uncompressed point, followed by X and Y. It is a well-formed key on the
// curve, so refusal has to come from the signature check and not from the import.
const char kGeneratorHex[] =
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";

TEST(VerifyP256Test, KnownSignaturesAndEveryWayToSpoilThem) {
  const std::string key = TestPublicKey();
  for (const Signed& v : kSigned) {
    SCOPED_TRACE(v.message);
    const std::string sig = HexBytes(v.r) + HexBytes(v.s);
    EXPECT_TRUE(VerifyP256(key, v.message, sig));

    // Takes its bytes by value and flips the lowest bit of one of them, leaving the original
    // intact for the other cases.
    auto flipped = [](std::string bytes, size_t at) {
      bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
      return bytes;
    };
    const std::string zero(32, '\0');
    struct Bad {
      const char* name;
      std::string key, message, sig;
    } bad[] = {
        {"message changed", key, flipped(v.message, 0), sig},
        {"r changed", key, v.message, flipped(sig, 5)},
        {"s changed", key, v.message, flipped(sig, 40)},
        {"point off the curve", flipped(key, 64), v.message, sig},
        {"another key", HexBytes(kGeneratorHex), v.message, sig},
        {"r zero", key, v.message, zero + HexBytes(v.s)},
        {"s zero", key, v.message, HexBytes(v.r) + zero},
        {"r the group order", key, v.message, HexBytes(kOrderHex) + HexBytes(v.s)},
        {"s the group order", key, v.message, HexBytes(v.r) + HexBytes(kOrderHex)},
        {"63 bytes", key, v.message, sig.substr(0, 63)},
        {"65 bytes", key, v.message, sig + "\x01"},
        {"empty signature", key, v.message, ""},
        {"key of 64 bytes", key.substr(1), v.message, sig},
        {"compressed key marker", "\x02" + key.substr(1), v.message, sig},
    };
    for (const Bad& b : bad) {
      // EXPECT rather than ASSERT lets the remaining cases run after one fails, and the name tells
      // which it was.
      EXPECT_FALSE(VerifyP256(b.key, b.message, b.sig)) << b.name;
    }
  }
}

TEST(VerifyP256Test, FreshSignaturesOfAnyBytesVerify) {
  std::string bytes;
  // Since 37 is odd, 256 consecutive steps reach every byte value, so 300 bytes include nulls and
  // bytes above 127.
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 37));
  for (const std::string& message : {std::string(), std::string("{}"), bytes}) {
    const std::string sig = TestSign(message);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_TRUE(VerifyP256(TestPublicKey(), message, sig));
    // One added space changes the message's digest, so the same signature must no longer match.
    EXPECT_FALSE(VerifyP256(TestPublicKey(), message + " ", sig));
  }
}

}  // namespace
}  // namespace win
