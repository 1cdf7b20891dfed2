/*
 * Checks the array readers against fixture files and against damaged copies made from them in
 * memory. Two tables drive most of it: each case gives the bytes and either the decoded arrays or
 * the error expected. Smaller tests cover the row and column accessors and a compressed archive.
 */
#include "diarize/npz.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win/files.h"

namespace diarize {
namespace {

std::string Fixture(const std::string& name) {
  std::string bytes;
  const base::Error err = win::ReadFile(SLOGAR_BINARY_DIR "/fixtures/diarize/" + name, &bytes);
  EXPECT_TRUE(err.ok()) << name << ": " << err.text();
  return bytes;
}

// Where the array data of the first .npy inside `bytes` begin.
size_t DataOffset(const std::string& bytes) {
  const size_t magic = bytes.find("\x93NUMPY");
  const size_t len = static_cast<unsigned char>(bytes[magic + 8]) |
                     static_cast<unsigned char>(bytes[magic + 9]) << 8;
  return magic + 10 + len;
}

// One missing byte is enough: six f4 values need 24 bytes and only 23 are left.
std::string Truncated(std::string b) { return b.substr(0, b.size() - 1); }
std::string HeaderPastEnd(std::string b) {
  // Sets the two-byte header length to 0x7fff, or 32767, which is far more than the small fixture
  // holds.
  b[8] = '\xff';
  b[9] = '\x7f';
  return b;
}

TEST(ParseNpy, Table) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int64_t> shape;
    std::vector<double> data;
    const char* error;
  };
  const std::string f4 = Fixture("npy/f4_v1.npy");
  float be[3];
  const std::string be_bytes = Fixture("npy/be_f4.npy");
  std::memcpy(be, be_bytes.data() + DataOffset(be_bytes), sizeof be);
  // Several cases sit right at a limit: nine bytes is one fewer than the shortest prefix parseNpy
  // accepts, and the Fortran flag is refused for 3x4 but allowed for one dimension, where order
  // makes no difference.
  const Case cases[] = {
      {"v1 f4", f4, {2, 3}, {-1, -0.5, 0, 0.5, 1, 1.5}, nullptr},
      {"v2 f8", Fixture("npy/f8_v2.npy"), {3, 2}, {0, 0.25, 0.5, 0.75, 1, 1.25}, nullptr},
      {"i8", Fixture("npy/i8.npy"), {}, {}, "тип .npy не поддержан: <i8"},
      {"big-endian read as little", be_bytes, {3}, {be[0], be[1], be[2]}, nullptr},
      {"fortran 3x4", Fixture("npy/fortran34.npy"), {}, {}, "fortran_order .npy не поддержан"},
      {"fortran 1-d",
       Fixture("npy/fortran12.npy"),
       {12},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       nullptr},
      {"scalar", Fixture("npy/scalar.npy"), {}, {2.5}, nullptr},
      // A zero-size shape counts as one element, which the file lacks.
      {"empty", Fixture("npy/empty.npy"), {}, {}, "данные .npy обрезаны"},
      {"huge dims", Fixture("npy/huge.npy"), {}, {}, "данные .npy обрезаны"},
      {"bad shape", Fixture("npy/bad_shape.npy"), {}, {}, "форма .npy: \"(2, x\""},
      {"truncated data", Truncated(f4), {}, {}, "данные .npy обрезаны"},
      {"header past the end", HeaderPastEnd(f4), {}, {}, "заголовок .npy обрезан"},
      {"short", f4.substr(0, 9), {}, {}, "не .npy"},
      {"bad magic", "\x93NUMPZ" + f4.substr(6), {}, {}, "не .npy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    npyArray a;
    const base::Error err = parseNpy(c.bytes, &a);
    if (c.error != nullptr) {
      EXPECT_EQ(err.text(), c.error);
      // After an expected error the array isn't looked at.
      continue;
    }
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(a.shape, c.shape);
    // Exact comparison works because the listed values are multiples of a quarter or small
    // integers, which both float widths hold without rounding.
    EXPECT_EQ(a.data, c.data);
  }
}

TEST(ParseNpy, Accessors) {
  npyArray a;
  ASSERT_TRUE(parseNpy(Fixture("npy/f8_v2.npy"), &a).ok());
  EXPECT_EQ(a.rows(), 3);
  EXPECT_EQ(a.cols(), 2);
  // Row 2, column 1 of a 3x2 array is element 2 × 2 + 1 = 5, the last of six.
  EXPECT_EQ(a.at(2, 1), 1.25);
  npyArray v;
  ASSERT_TRUE(parseNpy(Fixture("npy/fortran12.npy"), &v).ok());
  EXPECT_EQ(v.rows(), 12);
  // One dimension of 12 gives 12 / 12 = 1 column.
  EXPECT_EQ(v.cols(), 1);
}

TEST(ReadNpz, Table) {
  std::string crc = Fixture("npz/stored.npz");
  // Flips one bit in the first array's data. The zip structure and the .npy header stay intact and
  // the array would still parse, so only the archive's checksum can reveal the change.
  crc[DataOffset(crc)] ^= 0x40;
  const std::string stored = Fixture("npz/stored.npz");
  struct Case {
    const char* name;
    std::string bytes;
    std::map<std::string, std::vector<double>> arrays;
    // Null means the read must succeed. Otherwise the error must begin with this text, as what
    // follows may be libarchive's own words.
    const char* error_prefix;
  };
  const Case cases[] = {
      {"stored",
       stored,
       {{"v", {0.25, 1.25, 2.25, 3.25, 4.25, 5.25, 6.25, 7.25}}, {"w", {1, 1, 1, 1}}},
       nullptr},
      {"later duplicate wins, other entries skipped",
       Fixture("npz/mixed.npz"),
       {{"dup", {2.0}}},
       nullptr},
      {"bad entry", Fixture("npz/bad_entry.npz"), {}, "ids.npy: тип .npy не поддержан: <i8"},
      {"not a zip", Fixture("npz/notzip.npz"), {}, "не zip: "},
      {"truncated", stored.substr(0, stored.size() / 2), {}, ""},
      {"bad crc", crc, {}, ""},
      {"entry past the size cap", Fixture("npz/big.npz"), {}, "big.npy: слишком большой массив"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    npzArrays arrays;
    const base::Error err = readNpz(c.bytes, &arrays);
    if (c.error_prefix != nullptr) {
      ASSERT_FALSE(err.ok());
      EXPECT_EQ(err.text().rfind(c.error_prefix, 0), 0u) << err.text();
      continue;
    }
    ASSERT_TRUE(err.ok()) << err.text();
    // The count proves that skipped entries left nothing behind and that duplicate names gave one
    // array. It must come before the loop, where operator[] would insert an empty array for a
    // missing name.
    ASSERT_EQ(arrays.size(), c.arrays.size());
    for (const auto& [name, data] : c.arrays) EXPECT_EQ(arrays[name].data, data) << name;
  }
}

TEST(ReadNpz, Deflated) {
  npzArrays arrays;
  const base::Error err = readNpz(Fixture("npz/deflated.npz"), &arrays);
  ASSERT_TRUE(err.ok()) << err.text();
  const npyArray& x = arrays["x"];
  EXPECT_EQ(x.shape, (std::vector<int64_t>{10, 100}));
  EXPECT_EQ(x.at(0, 0), -1.0);
  // Element 9 × 100 + 99 = 999 is the last of 1000, so the entry was unpacked to its end.
  EXPECT_EQ(x.at(9, 99), 1.0);
}

}  // namespace
}  // namespace diarize
