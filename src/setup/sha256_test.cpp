/*
 * Checks the incremental hash against known digests and the file hash against real paths. The
 * vector table serves both: the file test writes the "abc" input and expects the same digest.
 */
#include "setup/sha256.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/path.h"

namespace setup {
namespace {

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
    // Piece lengths run 1, 4, 13, 40, 121 and so on, the last cut to what remains. The 64-byte
    // input is fed as 1, 4, 13, 40 and 6; the empty one goes from Start to Finish without an
    // Update.
    for (size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {
      const size_t n = std::min(piece, rest.size());
      hash.Update(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    EXPECT_EQ(HexDigest(hash.Finish()), v.hex) << v.input.size() << " bytes";
  }
}

TEST(Sha256Test, FileWithACyrillicAndEmojiName) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("slogar-sha256-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = base::PathToUtf8(dir) + "/пакет 🎙.bin";
  {
    // The inner scope closes the stream, so the bytes are on file before they are hashed.
    std::ofstream out(base::PathFromUtf8(path), std::ios::binary);
    out << "abc";
  }
  std::string hex;
  EXPECT_FALSE(Sha256File(path, &hex));
  EXPECT_EQ(hex, kVectors[1].hex);
  std::filesystem::remove_all(dir);
}

TEST(Sha256Test, MissingFileIsTheSystemsReason) {
  std::string hex;
  base::Error err = Sha256File(
      base::PathToUtf8(std::filesystem::temp_directory_path()) + "/slogar-no-such-file-пусто",
      &hex);
  ASSERT_TRUE(err);
  // Looks for the reason anywhere in the text, so the message may say more around it.
  EXPECT_NE(err.text().find("нет такого файла или папки"), std::string::npos) << err.text();
}

}  // namespace
}  // namespace setup
