/*
 * Turns packets of interleaved PCM or float audio into mono float samples by averaging the
 * channels of each frame. FormatAccepted tells which formats the conversion handles, and SampleAt
 * decodes one little-endian sample.
 */
#include <algorithm>
#include <cstring>

#include "win/audio_backend.h"

namespace win::audio {

bool FormatAccepted(const StreamFormat& format) {
  if (format.channels < 1 || format.rate < 8000) return false;
  if (format.is_float) return format.bits == 32;
  return format.bits == 16 || format.bits == 24 || format.bits == 32;
}

namespace {

// One channel sample at `p`, scaled to −1…1.
float SampleAt(const uint8_t* p, const StreamFormat& format) {
  if (format.is_float) {
    float v;
    // Copying avoids reading a float through a pointer that may be unaligned.
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  switch (format.bits) {
    case 16: {
      auto v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
      return static_cast<float>(v) * (1.0f / 32768.0f);
    }
    case 24: {
      // Shift into the top of 32 bits so the sign comes along, then back.
      auto u = static_cast<uint32_t>(p[0] << 8) | static_cast<uint32_t>(p[1] << 16) |
               (static_cast<uint32_t>(p[2]) << 24);
      // Shifting back extends the sign: bytes 00 00 80 become 0x80000000, then -8388608, which
      // scales to -1.
      auto v = static_cast<int32_t>(u) >> 8;
      return static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    default: {
      uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                   (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
      // A float can't hold all 32-bit integers exactly, so scaling is done in double and rounded
      // once at the end.
      return static_cast<float>(static_cast<double>(static_cast<int32_t>(u)) *
                                (1.0 / 2147483648.0));
    }
  }
}

}  // namespace

// The format must have passed FormatAccepted: zero channels would make the frame size, a divisor
// below, zero.
void DownmixFrames(std::span<const uint8_t> bytes, int64_t frames, bool silent,
                   const StreamFormat& format, std::vector<float>* out) {
  if (frames < 0) frames = 0;
  if (silent || bytes.empty()) {
    // Silence still yields one zero per frame, so the output keeps its length in time.
    out->assign(static_cast<size_t>(frames), 0.0f);
    return;
  }
  const int64_t width = format.bits / 8;
  const int64_t frame_bytes = width * format.channels;
  // Whole frames only, and never past the packet.
  const int64_t whole = std::min<int64_t>(frames, static_cast<int64_t>(bytes.size()) / frame_bytes);
  // With 16-bit stereo, 30 bytes hold 7 whole frames of 4 bytes, so a claim of 10 frames yields 7.
  out->resize(static_cast<size_t>(whole));
  const auto channels = static_cast<float>(format.channels);
  for (int64_t i = 0; i < whole; ++i) {
    const uint8_t* frame = bytes.data() + i * frame_bytes;
    // Dividing the sum by the channel count keeps the range: 1.0 and 0.5 give 0.75.
    float sum = 0;
    for (int c = 0; c < format.channels; ++c) sum += SampleAt(frame + c * width, format);
    (*out)[static_cast<size_t>(i)] = sum / channels;
  }
}

}  // namespace win::audio
