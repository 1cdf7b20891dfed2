// Recordings for the transcribe command's tests: with the tiny speech
// package, each burst of noise reads as one phrase, "Привет мир".
#ifndef SLOGAR_HOST_CMD_TRANSCRIBE_TESTING_H_
#define SLOGAR_HOST_CMD_TRANSCRIBE_TESTING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "asr/wav.h"

namespace host {

// A 16-bit WAV file of `x`.
inline std::string Wav(const std::vector<float>& x, int rate) {
  std::string bytes = asr::WavHeader(static_cast<int64_t>(x.size()) * 2, rate);
  for (float v : x) {
    auto s = static_cast<int16_t>(v * 32767);
    bytes.push_back(static_cast<char>(s & 0xff));
    bytes.push_back(static_cast<char>((s >> 8) & 0xff));
  }
  return bytes;
}

// 2 s of noise, 1 s of silence, 1.5 s of noise, 1 s of silence at 22050 Hz.
inline std::string SpeechLikeWav() {
  const int rate = 22050;
  std::vector<float> x;
  uint32_t seed = 1;
  auto noise = [&](double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i) {
      seed = seed * 1664525u + 1013904223u;
      x.push_back(static_cast<float>(static_cast<int32_t>(seed) / 2147483648.0 * 0.3));
    }
  };
  auto quiet = [&](double seconds) { x.resize(x.size() + static_cast<size_t>(seconds * rate)); };
  noise(2);
  quiet(1);
  noise(1.5);
  quiet(1);
  return Wav(x, rate);
}

}  // namespace host

#endif  // SLOGAR_HOST_CMD_TRANSCRIBE_TESTING_H_
