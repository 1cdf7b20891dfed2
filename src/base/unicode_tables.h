// Unicode property tables, generated from the Unicode Character Database by
// tools/gen_unicode_tables.py. Used through base/utf8.h.
#ifndef SLOGAR_BASE_UNICODE_TABLES_H_
#define SLOGAR_BASE_UNICODE_TABLES_H_

#include <cstdint>

namespace base::unicode {

struct Range {
  char32_t first, last;
};
// Code points first..last (every `stride`-th) lower-case to themselves + delta.
struct LowerRun {
  char32_t first, last;
  int32_t delta;
  int32_t stride;
};

extern const Range kWhiteSpace[];
extern const int kWhiteSpaceCount;
extern const LowerRun kLower[];
extern const int kLowerCount;

}  // namespace base::unicode

#endif  // SLOGAR_BASE_UNICODE_TABLES_H_
