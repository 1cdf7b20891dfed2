// UTF-8 text and its UTF-16 view.
//
// Program text is UTF-8 in std::string. These helpers count and cut it on
// code-point boundaries and convert offsets to and from UTF-16 units (the
// units of editor selections and of the Windows edge).
//
// Invalid input never stops them: a byte that does not start a well-formed
// sequence counts as one code point (U+FFFD when decoded). All functions are
// pure and thread-safe.
#ifndef SLOGAR_BASE_UTF8_H_
#define SLOGAR_BASE_UTF8_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace base::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at byte `pos` (< s.size()); sets `*len` to the bytes
// it takes (1 for a bad byte, which decodes as U+FFFD).
char32_t Decode(std::string_view s, size_t pos, int* len);
// Appends the UTF-8 form of `cp` (surrogates and out-of-range values as U+FFFD).
void Append(std::string* out, char32_t cp);

// Code points in `s`.
int64_t Count(std::string_view s);
// The first / last `n` code points of `s` (all of it when it is shorter).
std::string_view First(std::string_view s, int64_t n);
std::string_view Last(std::string_view s, int64_t n);
// The longest prefix of `s` of at most `max_bytes` bytes that ends on a
// code-point boundary.
std::string_view CutBytes(std::string_view s, size_t max_bytes);

bool Valid(std::string_view s);
// `s` with every bad byte replaced by U+FFFD.
std::string Sanitize(std::string_view s);

// UTF-16 units of `s` (code points above U+FFFF count two).
int64_t Utf16Length(std::string_view s);
// The byte offset of UTF-16 offset `u16` (clamped to 0..length). An offset
// inside a surrogate pair moves to the next code point.
size_t ByteOffset(std::string_view s, int64_t u16);
// The UTF-16 offset of byte offset `byte` (clamped; inside a sequence moves to
// its end).
int64_t Utf16Offset(std::string_view s, size_t byte);
std::u16string ToUtf16(std::string_view s);
// Lone surrogates become U+FFFD.
std::string FromUtf16(std::u16string_view s);

// Unicode White_Space.
bool IsSpace(char32_t cp);
// Simple (one-to-one) lower-case mapping of the Unicode Character Database.
char32_t ToLower(char32_t cp);
std::string Lower(std::string_view s);
// The inverse of ToLower: the first code point that lower-cases to `cp`
// (cp itself when none does, or when `cp` is not lower case).
char32_t ToUpper(char32_t cp);
// `s` without White_Space at both ends.
std::string_view Trim(std::string_view s);

}  // namespace base::utf8

#endif  // SLOGAR_BASE_UTF8_H_
