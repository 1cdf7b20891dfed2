/*
 * Reads a vocabulary out of protocol-buffers bytes and turns token numbers back into text.
 * NewTokenizer walks the top level and hands each entry to PieceText; the position of a piece
 * becomes its token number, which Decode uses as an index.
 */
#include "asr/tokenizer.h"

#include "base/protowire.h"
#include "base/utf8.h"

namespace asr {
namespace {

// The text of one vocabulary entry: its first field 1 of wire type 2, cut at
// the entry's end; empty when it has none.
std::string PieceText(std::string_view entry) {
  base::WireReader r(entry);
  while (!r.done()) {
    uint64_t key = 0;
    if (!r.Varint(&key)) break;
    if (key >> 3 == 1 && (key & 7) == 2) {
      uint64_t len = 0;
      if (!r.Varint(&len)) break;
      // Rest limits the text to the entry: a length of 5 before "ab" gives "ab".
      return std::string(r.Rest(len));
    }
    if (!r.SkipField(key & 7)) break;
  }
  return {};
}

}  // namespace

std::string Tokenizer::Decode(std::span<const int64_t> tokens) const {
  std::string joined;
  for (int64_t t : tokens) {
    if (t >= 0 && t < BlankID()) joined += pieces_[static_cast<size_t>(t)];
  }
  static constexpr std::string_view kSpaceMark = "\u2581";
  std::string text;
  text.reserve(joined.size());
  for (size_t i = 0; i < joined.size();) {
    // The mark is three bytes in UTF-8, so it is matched and skipped whole.
    if (joined.compare(i, kSpaceMark.size(), kSpaceMark) == 0) {
      text += ' ';
      i += kSpaceMark.size();
    } else {
      text += joined[i++];
    }
  }
  return std::string(base::utf8::Trim(text));
}

base::Error NewTokenizer(std::string_view bytes, Tokenizer* out) {
  std::vector<std::string> pieces;
  base::WireReader r(bytes);
  while (!r.done()) {
    uint64_t key = 0;
    if (!r.Varint(&key)) break;
    if (key >> 3 == 1 && (key & 7) == 2) {
      std::string_view entry;
      if (!r.Bytes(&entry)) break;
      // An entry without text still takes a place, or later token numbers would shift.
      pieces.push_back(PieceText(entry));
    } else if (!r.SkipField(key & 7)) {
      break;
    }
  }
  // `*out` is left untouched on failure.
  if (pieces.empty()) return kErrBadTokenizer;
  *out = Tokenizer(std::move(pieces));
  return {};
}

}  // namespace asr
