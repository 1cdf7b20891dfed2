// The parts of media decoding that every backend shares.
#include "win/media.h"

#include <cstdio>
#include <cstring>

namespace win {
namespace {

const base::Error kErrWindowsFormat =
    base::Error::New("Windows не умеет читать этот формат — сохраните звук в mp3, m4a или wav");

constexpr uint32_t kMfInvalidStreamNumber = 0xC00D36B3;
constexpr uint32_t kMfUnsupportedByteStream = 0xC00D36C4;

float LoadFloat(const std::byte* p) {
  // A block's bytes carry no promise of float alignment, so the value is copied out instead of
  // being read through a cast pointer.
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Little-endian, whatever the machine.
float LoadInt16(const std::byte* p) {
  // The low byte comes first: 0x00 0xC0 joins to 0xC000, which the signed cast turns into −16384
  // and the scaling below into −0.5.
  const auto v = static_cast<int16_t>(static_cast<uint16_t>(
      static_cast<uint16_t>(p[0]) | static_cast<uint16_t>(static_cast<uint16_t>(p[1]) << 8)));
  return static_cast<float>(v) * (1.0f / 32768.0f);
}

template <size_t kWidth, float (*kLoad)(const std::byte*)>
void Average(std::span<const std::byte> bytes, int channels, std::vector<float>* out) {
  const size_t frame = kWidth * static_cast<size_t>(channels);
  // Whole frames only: 20 bytes of three-channel floats hold one 12-byte frame, and the 8 bytes
  // left over are never read. The division needs at least one channel, which downmix checks before
  // calling.
  const size_t frames = bytes.size() / frame;
  out->resize(frames);
  const float scale = 1.0f / static_cast<float>(channels);
  const std::byte* p = bytes.data();
  for (size_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (int c = 0; c < channels; ++c, p += kWidth) sum += kLoad(p);
    (*out)[i] = sum * scale;
  }
}

}  // namespace

void downmix(std::span<const std::byte> bytes, int channels, SampleFormat format,
             std::vector<float>* out) {
  out->clear();
  if (channels < 1) return;
  if (format == SampleFormat::kFloat32) {
    Average<4, LoadFloat>(bytes, channels, out);
  } else {
    Average<2, LoadInt16>(bytes, channels, out);
  }
}

base::Error hrErr(std::string_view context, int32_t hr) {
  // Failure codes have the top bit set and so arrive negative; as unsigned values they match the
  // constants and print as eight hex digits.
  const auto code = static_cast<uint32_t>(hr);
  if (code == kMfInvalidStreamNumber) return kErrNoAudioTrack;
  if (code == kMfUnsupportedByteStream) return kErrWindowsFormat;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  return base::Error::New(std::string(context) + ": ошибка " + hex);
}

}  // namespace win
