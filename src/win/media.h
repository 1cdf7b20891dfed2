// Media decoding: any audio or video file the system can play, as mono
// 32-bit float samples at the file's own rate.
//
// DecodeAudio reads the file's first audio track (never a later one, even
// when that one is flagged as the default), averages its channels and hands
// every decoded block to the handler together with the rate, the progress
// and the duration. The rate is the one of the first decoded block and stays
// the same for the whole call: should the track change its rate midway, the
// later blocks are resampled to the first rate. Nothing of the file is kept;
// the caller resamples and stores what it needs.
//
//   base::Error err = win::DecodeAudio(path, [&](std::span<const float> samples, int rate,
//                                                double progress, double duration) {
//     resampler.Push(samples);                  // rate: Hz, the same in every call
//     ReportProgress(progress);                 // 0…1, or -1 without a duration
//     return base::Error();                     // a failure stops the decoding
//   });
//
// Thread rule: a call runs entirely on the calling thread and calls the
// handler there; calls are independent of each other and may run at once on
// several threads. Paths are UTF-8.
//
// Linux: FFmpeg. Windows: the Media Foundation source reader.
#ifndef SLOGAR_WIN_MEDIA_H_
#define SLOGAR_WIN_MEDIA_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace win {

inline const base::Error kErrMediaNotFound = base::Error::New("файл не найден");
inline const base::Error kErrNoAudioTrack = base::Error::New("в файле нет звуковой дорожки");
inline const base::Error kErrMediaFormat =
    base::Error::New("не умею читать этот формат — сохраните звук в mp3, m4a или wav");
// The track reports a rate or a channel count of 0.
inline const base::Error kErrTrackFormat = base::Error::New("не понял формат звуковой дорожки");

// One decoded block: `samples` are mono, −1…1, valid only during the call;
// `rate` in Hz, the same in every call; `progress` 0…1, never decreasing, or
// −1 in every call when the file reports no duration; `duration` in seconds,
// 0 when the file reports none. A failure returned here stops the decoding
// and is what DecodeAudio returns.
using MediaHandler = std::function<base::Error(std::span<const float> samples, int rate,
                                               double progress, double duration)>;

// Decodes the first audio track of the file at `path` (UTF-8). A packet the
// decoder refuses is skipped (a damaged spot costs only its own few
// milliseconds). Failures: kErrMediaNotFound, kErrNoAudioTrack,
// kErrMediaFormat (a container or codec the decoder does not read, or a file
// none of whose sound decodes), kErrTrackFormat, the handler's own error, or
// "<step>: ошибка <code>" for anything else.
base::Error DecodeAudio(const std::string& path, const MediaHandler& handler);

// How the bytes of a block hold their samples.
enum class SampleFormat {
  kFloat32,  // 32-bit floats
  kInt16,    // little-endian signed 16-bit integers, scaled by 2^−15
};

// Replaces `out` with one sample per whole frame of `bytes` (frames of
// `channels` interleaved samples): the average of the frame's channels. A
// trailing partial frame is ignored; `channels` < 1 gives nothing.
void downmix(std::span<const std::byte> bytes, int channels, SampleFormat format,
             std::vector<float>* out);

// The text of a failed COM or Media Foundation call (the Windows backend):
// MF_E_INVALIDSTREAMNUMBER is kErrNoAudioTrack, MF_E_UNSUPPORTED_BYTESTREAM_TYPE
// names the formats to save in, a missing file or folder (or a name that
// cannot be a file) is kErrMediaNotFound, anything else is
// "<context>: ошибка 0x%08X".
base::Error hrErr(std::string_view context, int32_t hr);

// Keeps a decoded track at the rate of its first block (the Windows
// backend: a source reader may change the rate midway). Blocks at another
// rate are converted by linear interpolation, continuous across blocks of
// the same rate. Thread-compatible: one per decoding.
class RateKeeper {
 public:
  // The rate everything comes out at; 0 before the first block.
  int rate() const { return first_; }
  // `block` at `rate` Hz, at the first block's rate. The result is valid
  // until the next call; it is `block` itself when the rates agree.
  std::span<const float> Convert(std::span<const float> block, int rate);

 private:
  int first_ = 0;
  int from_ = 0;    // the rate of the blocks being converted
  double pos_ = 0;  // next output position, in input samples of the coming block
  float last_ = 0;  // the previous block's last sample (position −1)
  bool have_last_ = false;
  std::vector<float> out_;
};

}  // namespace win

#endif  // SLOGAR_WIN_MEDIA_H_
