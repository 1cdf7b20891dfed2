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

constexpr int64_t kHeaderSize = 44;
constexpr int64_t kMaxField = 0xFFFFFFFF;  // a size field that is "as large as it gets"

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
  if (std::isnan(v)) return 0;
  v = std::clamp(v, -1.0f, 1.0f);
  return static_cast<int16_t>(v * 32767.0f);
}

}  // namespace

std::string WavHeader(int64_t sample_bytes, int rate) {
  std::string h = "RIFF";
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

base::Error ReadWav(std::string_view bytes, std::vector<float>* samples, int* rate) {
  samples->clear();
  *rate = 0;
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (size <= kHeaderSize || bytes.substr(0, 4) != "RIFF") return kErrNotWav;
  int64_t channels = 1;
  int64_t file_rate = 16000;
  int bits = 16;
  int64_t off = 12;
  for (;;) {
    if (size - off < 8) return kErrNoWavData;
    std::string_view id = bytes.substr(static_cast<size_t>(off), 4);
    const int64_t chunk = U32(bytes, off + 4);
    const int64_t payload = off + 8;
    if (id == "fmt ") {
      // A format chunk cut off by the end of the file leaves no room for
      // the data chunk: nothing to read.
      if (size - payload < 16) return kErrNoWavData;
      channels = U16(bytes, payload + 2);
      file_rate = U32(bytes, payload + 4);
      bits = U16(bytes, payload + 14);
    } else if (id == "data") {
      if (bits != 16) return kErrNot16Bit;
      if (file_rate < kMinRate || file_rate > kMaxRate) return kErrBadWavRate;
      if (channels == 0) channels = 1;
      // The largest size field also stands for data past 4 GiB.
      int64_t end = chunk == kMaxField ? size : std::min(size, payload + chunk);
      int64_t frames = (end - payload) / 2 / channels;
      samples->resize(static_cast<size_t>(frames));
      for (int64_t i = 0; i < frames; ++i) {
        auto v = static_cast<int16_t>(U16(bytes, payload + 2 * channels * i));
        (*samples)[static_cast<size_t>(i)] = static_cast<float>(v) * (1.0f / 32768.0f);
      }
      *rate = static_cast<int>(file_rate);
      return {};
    }
    off = payload + chunk + (chunk & 1);
  }
}

WavWriter::WavWriter(std::unique_ptr<win::RwFile> file, int rate)
    : f_(std::move(file)), rate_(rate) {
  int64_t written = 0;
  // The largest sizes: the file reads to its end until the true ones come.
  f_->WriteAt(0, WavHeader(kMaxField, rate_), &written).IgnoreError();
}

WavWriter::~WavWriter() { Close().IgnoreError(); }

base::Error WavWriter::Write(std::span<const float> samples) {
  if (failed_) return failed_;
  if (!f_) return kErrClosed;
  std::string block(samples.size() * 2, '\0');
  for (size_t i = 0; i < samples.size(); ++i) {
    auto v = static_cast<uint16_t>(ToPcm(samples[i]));
    block[2 * i] = static_cast<char>(v & 0xFF);
    block[2 * i + 1] = static_cast<char>(v >> 8);
  }
  int64_t written = 0;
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
