#include "asr/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/path.h"
#include "win/files.h"

namespace asr {
namespace {

// 12 bytes of RIFF preamble, 8 + 16 for the format chunk and 8 for the data chunk's id and size.
constexpr int64_t kHeaderSize = 44;
constexpr int64_t kMaxField = 0xFFFFFFFF;  // a size field that is "as large as it gets"

// Little-endian on any host. The caller must have checked that four bytes exist at `at`; reading
// through unsigned char keeps bytes from 0x80 up from being sign-extended.
uint32_t U32(std::string_view b, int64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint16_t U16(std::string_view b, int64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

void PutU16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

// A 16-bit sample: clamped to [-1, 1], scaled by 32767 and truncated; NaN is 0.
int16_t ToPcm(float v) {
  // NaN has to go first: clamp would pass it through, and converting it to an integer is
  // undefined.
  if (std::isnan(v)) return 0;
  v = std::clamp(v, -1.0f, 1.0f);
  // Truncation goes toward zero, so 0.5 gives 16383.5 and then 16383. The lowest value stored is
  // -32767, never -32768.
  return static_cast<int16_t>(v * 32767.0f);
}

}  // namespace

std::string WavHeader(int64_t sample_bytes, int rate) {
  std::string h = "RIFF";
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36. The limit is applied in 64
  // bits before the cast, which would otherwise wrap large sizes.
  PutU32(&h, static_cast<uint32_t>(std::min(sample_bytes + 36, kMaxField)));
  h += "WAVEfmt ";
  PutU32(&h, 16);
  PutU16(&h, 1);  // integer PCM
  PutU16(&h, 1);  // mono
  PutU32(&h, static_cast<uint32_t>(rate));
  PutU32(&h, static_cast<uint32_t>(rate) * 2);
  PutU16(&h, 2);   // block align
  PutU16(&h, 16);  // bits per sample
  h += "data";
  PutU32(&h, static_cast<uint32_t>(std::min(sample_bytes, kMaxField)));
  return h;
}

namespace {

// Where the samples of a WAV file of `size` bytes lie. `at(offset, n, &view)`
// gives the n bytes at `offset`, which lie inside the file.
template <typename At>
base::Error FindData(int64_t size, At at, WavLayout* out) {
  *out = {};
  std::string_view b;
  if (size <= kHeaderSize) return kErrNotWav;
  if (auto err = at(0, 4, &b)) return err;
  if (b != "RIFF") return kErrNotWav;
  int64_t channels = 1;
  int64_t file_rate = 16000;
  int bits = 16;
  int64_t off = 12;
  for (;;) {
    if (size - off < 8) return kErrNoWavData;
    if (auto err = at(off, 8, &b)) return err;
    const std::string id(b.substr(0, 4));
    const int64_t chunk = U32(b, 4);
    const int64_t payload = off + 8;
    if (id == "fmt ") {
      // A format chunk cut off by the end of the file leaves no room for
      // the data chunk: nothing to read.
      if (size - payload < 16) return kErrNoWavData;
      if (auto err = at(payload, 16, &b)) return err;
      channels = U16(b, 2);
      file_rate = U32(b, 4);
      bits = U16(b, 14);
    } else if (id == "data") {
      if (bits != 16) return kErrNot16Bit;
      if (file_rate < kMinRate || file_rate > kMaxRate) return kErrBadWavRate;
      if (channels == 0) channels = 1;
      // The largest size field also stands for data past 4 GiB.
      const int64_t end = chunk == kMaxField ? size : std::min(size, payload + chunk);
      *out = {static_cast<int>(file_rate), channels, payload, (end - payload) / 2 / channels};
      return {};
    }
    off = payload + chunk + (chunk & 1);
  }
}

// The first channel of whole frames of 16-bit samples, as floats.
void Decode(std::string_view bytes, int64_t channels, float* out) {
  const int64_t frames = static_cast<int64_t>(bytes.size()) / 2 / channels;
  for (int64_t i = 0; i < frames; ++i) {
    auto v = static_cast<int16_t>(U16(bytes, 2 * channels * i));
    out[i] = static_cast<float>(v) * (1.0f / 32768.0f);
  }
}

}  // namespace

base::Error ReadWav(std::string_view bytes, std::vector<float>* samples, int* rate) {
  samples->clear();
  *rate = 0;
  WavLayout w;
  auto at = [bytes](int64_t off, int64_t n, std::string_view* out) {
    *out = bytes.substr(static_cast<size_t>(off), static_cast<size_t>(n));
    return base::Error();
  };
  if (auto err = FindData(static_cast<int64_t>(bytes.size()), at, &w)) return err;
  samples->resize(static_cast<size_t>(w.frames));
  Decode(
      bytes.substr(static_cast<size_t>(w.offset), static_cast<size_t>(w.frames * 2 * w.channels)),
      w.channels, samples->data());
  *rate = w.rate;
  return {};
}

base::Error WavFile::Open(const std::string& path, WavFile* out) {
  *out = {};
  // The header usually lies in the first kilobytes; chunks beyond them are
  // read one by one.
  constexpr int64_t kPrefix = 4096;
  std::string prefix, more;
  int64_t size = 0;
  if (auto err = win::ReadFileAt(path, 0, kPrefix, &prefix, &size)) return err;
  auto at = [&](int64_t off, int64_t n, std::string_view* view) -> base::Error {
    if (off + n <= static_cast<int64_t>(prefix.size())) {
      *view = std::string_view(prefix).substr(static_cast<size_t>(off), static_cast<size_t>(n));
      return {};
    }
    int64_t now = 0;
    if (auto err = win::ReadFileAt(path, off, n, &more, &now)) return err;
    if (static_cast<int64_t>(more.size()) < n) return kErrShortened;
    *view = more;
    return {};
  };
  WavLayout w;
  if (auto err = FindData(size, at, &w)) return err;
  out->path_ = path;
  out->layout_ = w;
  return {};
}

base::Error WavFile::Read(int64_t first, int64_t count, std::vector<float>* out) const {
  out->clear();
  first = std::clamp<int64_t>(first, 0, layout_.frames);
  count = std::clamp<int64_t>(count, 0, layout_.frames - first);
  const int64_t frame = 2 * layout_.channels;
  std::string bytes;
  int64_t size = 0;
  if (auto err =
          win::ReadFileAt(path_, layout_.offset + first * frame, count * frame, &bytes, &size)) {
    return err;
  }
  if (static_cast<int64_t>(bytes.size()) < count * frame) return kErrShortened;
  out->resize(static_cast<size_t>(count));
  Decode(bytes, layout_.channels, out->data());
  return {};
}

WavWriter::WavWriter(std::unique_ptr<win::RwFile> file, int rate)
    : f_(std::move(file)), rate_(rate) {
  int64_t written = 0;
  // The largest sizes: the file reads to its end until the true ones come.
  f_->WriteAt(0, WavHeader(kMaxField, rate_), &written).IgnoreError();
}

WavWriter::~WavWriter() { Close().IgnoreError(); }

base::Error WavWriter::Write(std::span<const float> samples) {
  // Checked before the closed test, so a writer that failed keeps reporting its first error even
  // after Close.
  if (failed_) return failed_;
  if (!f_) return kErrClosed;
  std::string block(samples.size() * 2, '\0');
  for (size_t i = 0; i < samples.size(); ++i) {
    auto v = static_cast<uint16_t>(ToPcm(samples[i]));
    block[2 * i] = static_cast<char>(v & 0xFF);
    block[2 * i + 1] = static_cast<char>(v >> 8);
  }
  int64_t written = 0;
  // The position comes from bytes_, so a FlushHeader between two blocks doesn't move it.
  base::Error err = f_->WriteAt(kHeaderSize + bytes_, block, &written);
  // Only whole samples count: after a failure the file ends at the last one.
  bytes_ += written / 2 * 2;
  if (err) failed_ = err;
  return err;
}

double WavWriter::Seconds() const { return static_cast<double>(bytes_) * 0.5 / rate_; }

void WavWriter::FlushHeader() {
  if (!f_) return;
  int64_t written = 0;
  f_->WriteAt(0, WavHeader(bytes_, rate_), &written).IgnoreError();
}

base::Error WavWriter::Close() {
  if (!f_) return {};
  // The header needs the open file, so it goes before Close. Resetting f_ even when closing fails
  // turns later calls into no-ops.
  FlushHeader();
  base::Error err = f_->Close();
  f_.reset();
  return err;
}

base::Error NewWavWriter(const std::string& path, int rate, std::unique_ptr<WavWriter>* out) {
  out->reset();
  if (rate < kMinRate || rate > kMaxRate) return kErrBadRate;
  std::unique_ptr<win::RwFile> file;
  if (auto err = win::CreateFileExclusive(path, 0600, &file)) return err;
  *out = std::make_unique<WavWriter>(std::move(file), rate);
  return {};
}

base::Error RepairWavHeader(const std::string& path, bool* repaired) {
  *repaired = false;
  const std::filesystem::path p = base::PathFromUtf8(path);
  std::error_code ec;
  const auto size = static_cast<int64_t>(std::filesystem::file_size(p, ec));
  if (ec) return win::OsError(ec, path);
  if (size < kHeaderSize) return {};
  std::string head(kHeaderSize, '\0');
  {
    std::ifstream in(p, std::ios::binary);
    if (!in.read(head.data(), kHeaderSize)) return base::Error::New(path + ": не читается");
  }
  int rate = 16000;
  if (head != std::string(kHeaderSize, '\0')) {
    // Ours when everything but the two sizes is what WavHeader writes.
    rate = static_cast<int>(U32(head, 24));
    if (rate < 1 || rate > kMaxRate) return {};
    const std::string ours = WavHeader(0, rate);
    if (head.compare(0, 4, ours, 0, 4) != 0 || head.compare(8, 32, ours, 8, 32) != 0) return {};
  }
  // Whole samples only: a byte of a cut-off sample stays outside the data.
  const std::string want = WavHeader((size - kHeaderSize) / 2 * 2, rate);
  if (head == want) return {};
  std::unique_ptr<win::RwFile> f;
  if (base::Error err = win::OpenFileForWrite(path, &f)) return err;
  int64_t written = 0;
  base::Error err = f->WriteAt(0, want, &written);
  if (base::Error closed = f->Close(); !err) err = closed;
  *repaired = err.ok();
  return err;
}

}  // namespace asr
