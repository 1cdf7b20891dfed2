/*
 * Writes fields with the append helpers and reads them back, then feeds the reader truncated or
 * overlong input and expects false instead of a read past the end.
 */
#include "base/protowire.h"

#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

TEST(ProtoWire, VarintsReadBackAtEveryLength) {
  for (const uint64_t v :
       {uint64_t{0}, uint64_t{127}, uint64_t{128}, uint64_t{300}, uint64_t{1} << 35,
        uint64_t{1} << 63, std::numeric_limits<uint64_t>::max()}) {
    SCOPED_TRACE(v);
    std::string bytes;
    // For 300 this writes the key 0x18 (3 << 3 | 0), then 0xAC 0x02: the low seven bits with the
    // continuation bit set, then 300 >> 7.
    AppendVarintField(&bytes, 3, v);
    // A second field shows that reading the first stopped exactly at its end.
    AppendBytesField(&bytes, 4, "abc");
    WireReader r(bytes);
    uint64_t field = 0, type = 0, got = 0;
    ASSERT_TRUE(r.Next(&field, &type));
    EXPECT_EQ(field, 3u);
    EXPECT_EQ(type, kWireVarint);
    ASSERT_TRUE(r.Varint(&got));
    EXPECT_EQ(got, v);
    std::string_view text;
    ASSERT_TRUE(r.Next(&field, &type));
    EXPECT_EQ(field, 4u);
    ASSERT_TRUE(r.Bytes(&text));
    EXPECT_EQ(text, "abc");
    EXPECT_TRUE(r.done());
    EXPECT_FALSE(r.Next(&field, &type));
  }
}

TEST(ProtoWire, ReadsNeverRunPastTheEnd) {
  uint64_t v = 0;
  std::string_view out;
  uint32_t fixed = 0;
  // Every byte has the continuation bit set, so the read fails after the tenth although an
  // eleventh is left.
  EXPECT_FALSE(WireReader(std::string(11, '\xff')).Varint(&v));  // longer than ten bytes
  EXPECT_FALSE(WireReader("\x80").Varint(&v));                   // cut in the middle
  EXPECT_FALSE(WireReader("\x05"
                          "abcd")
                   .Bytes(&out));  // one byte short
  // A length near the top of uint64 does not wrap around.
  EXPECT_FALSE(WireReader("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01x").Bytes(&out));
  EXPECT_FALSE(WireReader("abc").Fixed32(&fixed));
  EXPECT_FALSE(WireReader("abcdefg").SkipField(kWireFixed64));
  EXPECT_FALSE(WireReader("").SkipField(3));  // groups are not read
}

}  // namespace
}  // namespace base
