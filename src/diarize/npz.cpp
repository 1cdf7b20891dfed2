/*
 * Decodes .npy arrays and .npz archives held in memory into vectors of doubles. readNpz walks the
 * archive with libarchive, unpacks each .npy entry under a size cap and hands it to parseNpy,
 * which reads the header text, checks type, order and shape, and then copies the elements. Lengths
 * and dimensions come from the file itself, so they are compared with the bytes present before
 * anything is read or allocated from them. parseNpy writes its output only on success, while
 * readNpz may leave the arrays decoded before an error.
 */
#include "diarize/npz.h"

#include <archive.h>
#include <archive_entry.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <memory>

#include "base/utf8.h"

namespace diarize {
namespace {

// Elements are copied with memcpy and no byte swapping, which is right only on a little-endian
// host.
static_assert(std::endian::native == std::endian::little, "array data are read as little-endian");

std::string_view Trim(std::string_view s, std::string_view chars) {
  const size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

// The text between `key` and the first `stop` after it (to the end when
// there is none); false when the key is missing.
bool Field(std::string_view header, std::string_view key, char stop, std::string_view* out) {
  const size_t k = header.find(key);
  if (k == std::string_view::npos) return false;
  const size_t b = k + key.size();
  const size_t e = header.find(stop, b);
  *out = header.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
  return true;
}

// The text in double quotes with the quote, the backslash and control bytes
// escaped.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  // The loop variable must be unsigned: as signed char, UTF-8 bytes from 0x80 up would be negative
  // and be escaped as control bytes. A newline becomes \x0a.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Reads n bytes (at most 4) as a little-endian number, highest byte first: 0x76 0x00 gives 118. It
// checks no bounds, so the caller must have checked the size.
uint32_t Le(std::string_view b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Field stops before the closing parenthesis, so "(2, 3)" arrives as "(2, 3" and gives {2, 3}.
// "(8,)" gives {8}, and "()" gives an empty shape, which is a scalar.
base::Error ParseShape(std::string_view header, std::vector<int64_t>* shape) {
  std::string_view text;
  if (!Field(header, "'shape':", ')', &text)) return base::Error::New("форма .npy: \"\"");
  std::string_view inner = Trim(text, " \t");
  if (!inner.empty() && inner.front() == '(') inner = Trim(inner.substr(1), " \t");
  shape->clear();
  while (true) {
    const size_t comma = inner.find(',');
    const std::string_view item = Trim(inner.substr(0, comma), " \t");
    // The trailing comma of a one-element tuple leaves an empty item, which is skipped.
    if (!item.empty()) {
      int64_t dim = 0;
      const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), dim);
      // The whole item must be a number that fits 64 bits. Refusing a minus sign keeps dimensions
      // non-negative, and the cast to uint64_t in parseNpy relies on that.
      if (ec != std::errc() || end != item.data() + item.size() || item.front() == '-' ||
          item.front() == '+') {
        return base::Error::New("форма .npy: " + Quote(Trim(text, " \t")));
      }
      shape->push_back(dim);
    }
    if (comma == std::string_view::npos) break;
    inner = inner.substr(comma + 1);
  }
  return {};
}

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

base::Error ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  return base::Error::New(text != nullptr && *text != '\0' ? text : "ошибка чтения zip");
}

}  // namespace

std::string EntryName(archive_entry* entry) {
#ifdef _WIN32
  // The UTF-8 form is NULL there for every name that is not plain ASCII.
  const wchar_t* wide = archive_entry_pathname_w(entry);
  if (wide != nullptr) return base::utf8::FromUtf16(reinterpret_cast<const char16_t*>(wide));
#endif
  const char* name = archive_entry_pathname_utf8(entry);
  // Falls back to the raw name when it can't be converted to UTF-8. With no name at all the result
  // is empty, lacks ".npy", and readNpz skips the entry.
  if (name == nullptr) name = archive_entry_pathname(entry);
  return name != nullptr ? name : "";
}

std::string shapeText(const std::vector<int64_t>& shape) {
  std::string out = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

// A shape of [12] gives 12 / 12 = 1 column, so at(i, 0) reads a vector as a column. The divisor is
// at least 1, which covers a first dimension of 0.
int64_t npyArray::cols() const {
  if (shape.size() >= 2) return shape[1];
  const int64_t r = rows();
  return static_cast<int64_t>(data.size()) / (r > 1 ? r : 1);
}

base::Error parseNpy(std::string_view bytes, npyArray* out) {
  static constexpr std::string_view kMagic = "\x93NUMPY";
  if (bytes.size() < 10 || bytes.substr(0, kMagic.size()) != kMagic) {
    return base::Error::New("не .npy");
  }
  size_t header_at = 10;
  size_t header_len = Le(bytes, 8, 2);
  // Version 1 has a two-byte header length; every other version is read with a four-byte one,
  // which moves the header to byte 12.
  if (static_cast<unsigned char>(bytes[6]) != 1) {
    if (bytes.size() < 12) return base::Error::New("заголовок .npy обрезан");
    header_at = 12;
    header_len = Le(bytes, 8, 4);
  }
  // Subtracting on the right can't wrap, because the size was checked to be at least header_at;
  // adding the two lengths might.
  if (header_len > bytes.size() - header_at) return base::Error::New("заголовок .npy обрезан");
  const std::string_view header = bytes.substr(header_at, header_len);

  std::string_view descr;
  // The result is ignored on purpose of the next check: without the key, descr stays empty and is
  // refused as an unsupported type.
  Field(header, "'descr':", ',', &descr);
  descr = Trim(descr, " \t'\"");
  size_t elem = 0;
  if (descr.find("f8") != std::string_view::npos) {
    elem = 8;
  } else if (descr.find("f4") != std::string_view::npos) {
    elem = 4;
  } else {
    return base::Error::New("тип .npy не поддержан: " + std::string(descr));
  }

  std::vector<int64_t> shape;
  if (auto err = ParseShape(header, &shape)) return err;
  // Element order differs only from two dimensions up, so a one-dimensional array with this flag
  // is accepted.
  if (header.find("'fortran_order': True") != std::string_view::npos && shape.size() >= 2) {
    return base::Error::New("fortran_order .npy не поддержан");
  }

  // A scalar has no dimensions and keeps the count of 1. A product beyond 64 bits is reported as
  // truncated data, since no input could hold that many elements.
  uint64_t count = 1;
  for (int64_t d : shape) {
    if (__builtin_mul_overflow(count, static_cast<uint64_t>(d), &count)) {
      return base::Error::New("данные .npy обрезаны");
    }
  }
  // After this, a successful read never leaves data empty, even when rows() is 0.
  if (count == 0) count = 1;
  const size_t data_at = header_at + header_len;
  uint64_t need = 0;
  // A [2, 3] array of f4 needs 6 × 4 = 24 bytes. Extra bytes after the data are accepted. This
  // check also bounds the resize below by the size of the input.
  if (__builtin_mul_overflow(count, uint64_t{elem}, &need) || need > bytes.size() - data_at) {
    return base::Error::New("данные .npy обрезаны");
  }

  out->shape = std::move(shape);
  out->data.resize(count);
  const char* p = bytes.data() + data_at;
  for (uint64_t i = 0; i < count; ++i, p += elem) {
    if (elem == 8) {
      std::memcpy(&out->data[i], p, 8);
    } else {
      float f;
      // memcpy, because the data may start at an address not aligned for a float.
      std::memcpy(&f, p, 4);
      out->data[i] = f;
    }
  }
  return {};
}

base::Error readNpz(std::string_view bytes, npzArrays* out) {
  out->clear();
  ArchivePtr a(archive_read_new(), archive_read_free);
  if (!a) return base::Error::New("не zip: нет памяти");
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return base::Error::New("не zip: " + ArchiveError(a.get()).text());
  }
  while (true) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A libarchive warning ends the read too, not only a fatal error.
    if (r != ARCHIVE_OK) return base::Error::New("не zip: " + ArchiveError(a.get()).text());
    const std::string name = EntryName(entry);
    static constexpr std::string_view kExt = ".npy";
    if (name.size() < kExt.size() || name.substr(name.size() - kExt.size()) != kExt) continue;
    // Refuses by the declared size before unpacking. The size may be absent or too small, so the
    // loop below also counts the bytes really unpacked.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > kMaxNpyEntryBytes) {
      return base::Error::New(std::string(name) + ": слишком большой массив");
    }
    std::string content;
    char buf[64 * 1024];
    while (true) {
      const la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n < 0) return ArchiveError(a.get());
      if (n == 0) break;
      if (static_cast<int64_t>(content.size()) + n > kMaxNpyEntryBytes) {
        return base::Error::New(std::string(name) + ": слишком большой массив");
      }
      content.append(buf, static_cast<size_t>(n));
    }
    // The key is the entry name without its last four characters: "w.npy" is stored as "w".
    npyArray array;
    if (auto err = parseNpy(content, &array)) {
      return base::Error::New(std::string(name) + ": " + err.text());
    }
    (*out)[std::string(name.substr(0, name.size() - kExt.size()))] = std::move(array);
  }
  return {};
}

}  // namespace diarize
