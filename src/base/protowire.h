// The protocol-buffers wire format, walked by hand: a forward reader over a
// message's bytes and the few writes needed to put messages together.
//
// The reader checks the bytes left before every move, so lengths near the top
// of uint64 cannot wrap; a read that would run past the end returns false and
// leaves the reader where it was or at the end. Values, thread-compatible.
//
//   base::WireReader r(bytes);
//   uint64_t field = 0, type = 0;
//   while (r.Next(&field, &type)) {
//     std::string_view text;
//     if (field == 1 && type == base::kWireBytes) { if (!r.Bytes(&text)) break; }
//     else if (!r.SkipField(type)) break;
//   }
#ifndef SLOGAR_BASE_PROTOWIRE_H_
#define SLOGAR_BASE_PROTOWIRE_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace base {

inline constexpr uint64_t kWireVarint = 0;
inline constexpr uint64_t kWireFixed64 = 1;
inline constexpr uint64_t kWireBytes = 2;
inline constexpr uint64_t kWireFixed32 = 5;

class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  bool done() const { return pos_ >= data_.size(); }
  // Bytes read so far.
  size_t pos() const { return pos_; }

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

  // The next field's number and wire type; false at the end or on a bad key.
  bool Next(uint64_t* field, uint64_t* type) {
    uint64_t key = 0;
    if (done() || !Varint(&key)) return false;
    *field = key >> 3;
    *type = key & 7;
    return true;
  }

  bool Skip(uint64_t n) {
    if (n > data_.size() - pos_) return false;
    pos_ += n;
    return true;
  }

  bool Fixed32(uint32_t* v) {
    if (data_.size() - pos_ < 4) return false;
    std::memcpy(v, data_.data() + pos_, 4);  // little-endian hosts only
    pos_ += 4;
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
      case kWireVarint:
        return Varint(&v);
      case kWireFixed64:
        return Skip(8);
      case kWireBytes:
        return Bytes(&unused);
      case kWireFixed32:
        return Skip(4);
      default:
        return false;
    }
  }

 private:
  static constexpr int kMaxVarintBytes = 10;

  std::string_view data_;
  size_t pos_ = 0;
};

inline void AppendVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

// A length-delimited field: key, length, bytes.
inline void AppendBytesField(std::string* out, uint64_t field, std::string_view bytes) {
  AppendVarint(out, field << 3 | kWireBytes);
  AppendVarint(out, bytes.size());
  out->append(bytes);
}

inline void AppendVarintField(std::string* out, uint64_t field, uint64_t v) {
  AppendVarint(out, field << 3 | kWireVarint);
  AppendVarint(out, v);
}

}  // namespace base

#endif  // SLOGAR_BASE_PROTOWIRE_H_
