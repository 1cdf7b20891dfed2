/*
 * Walks UTF-8 strings one code point at a time to count, cut, check, convert and case-map them.
 * Decode drives the scanning loops: it reports how many bytes to advance, at least 1, so they
 * finish even on malformed input. Append is its counterpart and encodes code points for Sanitize,
 * Lower and FromUtf16. White space and case are looked up in the sorted tables of
 * unicode_tables.h. Functions that return a string_view hand back a slice of their argument, so
 * the caller's buffer must outlive the result.
 */
#include "base/utf8.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/unicode_tables.h"

namespace base::utf8 {

char32_t Decode(std::string_view s, size_t pos, int* len) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  *len = 1;
  if (c < 0x80) return c;
  int need;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so they end
  // in the last branch together with stray continuation bytes. `min` is the smallest value that
  // needs the given length.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  for (int i = 1; i <= need; ++i) {
    // The bounds test comes first, so a truncated sequence does not read past the end. `*len` is
    // still 1 here, so scanning resumes at the next byte: a lone E2 82 counts as two bad bytes.
    if (pos + i >= s.size() || (b(pos + i) & 0xC0) != 0x80) return kReplacement;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b(pos + i) & 0x3F);
  }
  // The lead byte alone does not rule out overlong forms (E0 80 80 yields 0, below 0x800), encoded
  // surrogates (ED A0 80) or values past the limit (F4 90 80 80).
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  *len = need + 1;
  return cp;
}

void Append(std::string* out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int64_t Count(std::string_view s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size();) {
    int len;
    Decode(s, i, &len);
    i += len;
    ++n;
  }
  return n;
}

std::string_view First(std::string_view s, int64_t n) {
  size_t i = 0;
  for (int64_t k = 0; k < n && i < s.size(); ++k) {
    int len;
    Decode(s, i, &len);
    i += len;
  }
  return s.substr(0, i);
}

std::string_view Last(std::string_view s, int64_t n) {
  int64_t total = Count(s);
  if (n >= total) return s;
  if (n <= 0) return s.substr(s.size());
  // Both checks above keep total - n between 1 and total - 1. With 5 points and n = 2, the first 3
  // are skipped.
  return s.substr(First(s, total - n).size());
}

std::string_view CutBytes(std::string_view s, size_t max_bytes) {
  size_t i = 0;
  while (i < s.size()) {
    int len;
    Decode(s, i, &len);
    // The whole sequence must fit, so cutting "€" at 2 bytes gives an empty view.
    if (i + len > max_bytes) break;
    i += len;
  }
  return s.substr(0, i);
}

bool Valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    int len;
    // A U+FFFD that is really in the text takes three bytes, so only the length of 1 tells a bad
    // byte from it.
    if (Decode(s, i, &len) == kReplacement && len == 1) return false;
    i += len;
  }
  return true;
}

std::string Sanitize(std::string_view s) {
  if (Valid(s)) return std::string(s);
  std::string out;
  // Each replaced byte grows by two, so the spare 8 bytes cover four replacements before the
  // string must reallocate.
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    int len;
    char32_t cp = Decode(s, i, &len);
    if (len == 1 && cp == kReplacement) {
      Append(&out, kReplacement);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

int64_t Utf16Length(std::string_view s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size();) {
    int len;
    n += Decode(s, i, &len) > 0xFFFF ? 2 : 1;
    i += len;
  }
  return n;
}

size_t ByteOffset(std::string_view s, int64_t u16) {
  int64_t units = 0;
  size_t i = 0;
  // A negative `u16` stops the loop at once and gives 0; one past the end gives s.size().
  while (i < s.size() && units < u16) {
    int len;
    units += Decode(s, i, &len) > 0xFFFF ? 2 : 1;
    i += len;
  }
  return i;
}

int64_t Utf16Offset(std::string_view s, size_t byte) {
  int64_t units = 0;
  for (size_t i = 0; i < s.size() && i < byte;) {
    int len;
    units += Decode(s, i, &len) > 0xFFFF ? 2 : 1;
    i += len;
  }
  return units;
}

std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    int len;
    char32_t cp = Decode(s, i, &len);
    i += len;
    if (cp > 0xFFFF) {
      // The 20 bits left after the subtraction are split in halves: U+1F600 leaves 0xF600, which
      // gives D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string FromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // The low half is checked before it is consumed, so an unpaired high surrogate does not
    // swallow the unit after it.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    Append(&out, c);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

bool IsSpace(char32_t cp) {
  for (int i = 0; i < unicode::kWhiteSpaceCount; ++i) {
    // The early exit relies on the ranges being sorted by `first`.
    if (cp < unicode::kWhiteSpace[i].first) return false;
    if (cp <= unicode::kWhiteSpace[i].last) return true;
  }
  return false;
}

char32_t ToLower(char32_t cp) {
  // Runs are sorted by their first point and do not overlap.
  const unicode::LowerRun* end = unicode::kLower + unicode::kLowerCount;
  // Finds the first run that starts after `cp`; the run before it is the only one that can hold
  // `cp`.
  const unicode::LowerRun* it = std::upper_bound(
      unicode::kLower, end, cp, [](char32_t c, const unicode::LowerRun& r) { return c < r.first; });
  if (it == unicode::kLower) return cp;
  --it;
  // Within a run only every stride-th point maps. With first = 0x100 and stride 2, 0x101 is
  // skipped and stays as it is.
  if (cp > it->last || (cp - it->first) % it->stride != 0) return cp;
  return static_cast<char32_t>(static_cast<int32_t>(cp) + it->delta);
}

char32_t ToUpper(char32_t cp) {
  // (lower, upper) pairs, sorted, the first upper-case point of each lower one.
  static const std::vector<std::pair<char32_t, char32_t>> pairs = [] {
    // Built once, on the first call; initialization of a function-local static is thread-safe.
    std::vector<std::pair<char32_t, char32_t>> all;
    for (int i = 0; i < unicode::kLowerCount; ++i) {
      const unicode::LowerRun& r = unicode::kLower[i];
      for (char32_t c = r.first; c <= r.last; c += static_cast<char32_t>(r.stride)) {
        all.emplace_back(static_cast<char32_t>(static_cast<int32_t>(c) + r.delta), c);
      }
    }
    // Stability matters: several upper-case points can share a lower one, and the lookup below
    // takes the first of equal keys.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return all;
  }();
  auto it = std::lower_bound(pairs.begin(), pairs.end(), cp,
                             [](const auto& p, char32_t c) { return p.first < c; });
  if (it == pairs.end() || it->first != cp) return cp;
  // Runs come in code-point order, so the first pair of a lower point holds
  // its smallest upper one.
  return it->second;
}

std::string Lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    int len;
    char32_t cp = Decode(s, i, &len);
    if (len == 1 && cp == kReplacement) {
      out.push_back(s[i]);  // keep a bad byte as it is
    } else {
      Append(&out, ToLower(cp));
    }
    i += len;
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  size_t a = 0;
  while (a < s.size()) {
    int len;
    char32_t cp = Decode(s, a, &len);
    if (!IsSpace(cp)) break;
    a += len;
  }
  size_t b = s.size();
  while (b > a) {
    size_t start = b - 1;
    // Steps back over continuation bytes to a possible lead byte, at most four bytes in all and
    // never before `a`.
    while (start > a && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && b - start < 4) {
      --start;
    }
    int len;
    char32_t cp = Decode(s, start, &len);
    if (start + len != b) {  // not one whole sequence: a bad trailing byte
      break;
    }
    if (!IsSpace(cp)) break;
    b = start;
  }
  return s.substr(a, b - a);
}

}  // namespace base::utf8
