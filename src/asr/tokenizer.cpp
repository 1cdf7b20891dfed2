#include "asr/tokenizer.h"

#include "base/utf8.h"

namespace asr {
namespace {

constexpr int kMaxVarintBytes = 10;

// A forward reader over protocol-buffers bytes. Every read checks the bytes
// left before it moves, so lengths near the top of uint64 cannot wrap.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool done() const { return pos_ >= data_.size(); }

  bool Varint(uint64_t* v) {
    *v = 0;
    for (int i = 0; i < kMaxVarintBytes; ++i) {
      if (pos_ >= data_.size()) return false;
      auto b = static_cast<uint8_t>(data_[pos_++]);
      *v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
      if ((b & 0x80) == 0) return true;
    }
    return false;  // longer than ten bytes
  }

  bool Skip(uint64_t n) {
    if (n > data_.size() - pos_) return false;
    pos_ += n;
    return true;
  }

  // A length-delimited field's bytes; false when the length runs past the end.
  bool Bytes(std::string_view* out) {
    uint64_t len = 0;
    if (!Varint(&len) || len > data_.size() - pos_) return false;
    *out = data_.substr(pos_, len);
    pos_ += len;
    return true;
  }

  // Everything from here to the end, for a length that runs past it.
  std::string_view Rest(uint64_t len) {
    std::string_view rest = data_.substr(pos_);
    if (len < rest.size()) rest = rest.substr(0, len);
    pos_ = data_.size();
    return rest;
  }

  // Skips a field of wire type `type`; false for types 3, 4, 6, 7 and for
  // fields that run past the end.
  bool SkipField(uint64_t type) {
    uint64_t v = 0;
    std::string_view unused;
    switch (type) {
      case 0:
        return Varint(&v);
      case 1:
        return Skip(8);
      case 2:
        return Bytes(&unused);
      case 5:
        return Skip(4);
      default:
        return false;
    }
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// The text of one vocabulary entry: its first field 1 of wire type 2, cut at
// the entry's end; empty when it has none.
std::string PieceText(std::string_view entry) {
  Reader r(entry);
  while (!r.done()) {
    uint64_t key = 0;
    if (!r.Varint(&key)) break;
    if (key >> 3 == 1 && (key & 7) == 2) {
      uint64_t len = 0;
      if (!r.Varint(&len)) break;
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
  Reader r(bytes);
  while (!r.done()) {
    uint64_t key = 0;
    if (!r.Varint(&key)) break;
    if (key >> 3 == 1 && (key & 7) == 2) {
      std::string_view entry;
      if (!r.Bytes(&entry)) break;
      pieces.push_back(PieceText(entry));
    } else if (!r.SkipField(key & 7)) {
      break;
    }
  }
  if (pieces.empty()) return kErrBadTokenizer;
  *out = Tokenizer(std::move(pieces));
  return {};
}

}  // namespace asr
