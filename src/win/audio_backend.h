// The sound service under the capture sources: the one place where Windows
// (wave-in, Core Audio) or Linux (PulseAudio, PipeWire's pulse server) is
// spoken to. The sources in capture.h are portable and run on this seam; the
// backend reports what went wrong as a kind, and the sources word it.
//
// Thread rule: a Backend is thread-safe. A MicStream belongs to the
// microphone's worker, except Wake (any thread). A RenderSession and its
// RenderStreams belong to the loopback's worker thread, between ThreadEnter
// and ThreadExit.
//
//   audio::Backend& b = audio::SystemBackend();
//   std::unique_ptr<audio::MicStream> mic;
//   if (b.OpenMic(-1, &mic).fault == audio::Fault::kNone)
//     mic->Wait(std::chrono::milliseconds(100), [](std::span<const uint8_t> block) { ... });
//
// Windows: wave-in (winmm) for the microphone, Core Audio loopback for the
// system sound. Linux: PulseAudio.
#ifndef SLOGAR_WIN_AUDIO_BACKEND_H_
#define SLOGAR_WIN_AUDIO_BACKEND_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace win::audio {

// Why a microphone did not open.
enum class Fault {
  kNone,
  kNotFound,   // no such device (or the default input is the speakers' monitor)
  kBusy,       // another program holds it
  kBadFormat,  // it cannot give 16-bit 16 kHz mono
  kNoServer,   // no sound service answers
  kOther,      // anything else: `code` in the service's numbering
};
struct MicResult {
  Fault fault = Fault::kNone;
  int code = 0;
  const char* api = "";  // the service's name for the code: "winmm", "pulse"
};

// One open microphone; the destructor closes it.
class MicStream {
 public:
  virtual ~MicStream() = default;
  // Waits up to `timeout` for recorded audio and hands each finished block to
  // `fn` in capture order (oldest first): little-endian 16-bit mono at 16 kHz,
  // at most 640 bytes, possibly odd-sized from a broken driver. Returns after
  // handing out what was ready, at the timeout, or at once after Wake.
  virtual void Wait(std::chrono::milliseconds timeout,
                    const std::function<void(std::span<const uint8_t> block)>& fn) = 0;
  // Makes the running Wait (or the next one) return at once. Any thread.
  virtual void Wake() = 0;
};

// Why a capture pass of the system sound failed, by step.
enum class LoopFault {
  kNone,
  kNoAccess,    // the device list could not be reached
  kNoServer,    // no sound service answers
  kNoDevice,    // no default playback device
  kActivate,    // the device did not open
  kMixFormat,   // its format could not be read
  kInitialize,  // loopback capture was refused (exclusive mode?)
  kService,     // no capture service
  kStart,       // capture did not start
};

struct StreamFormat {
  int channels = 0;
  int rate = 0;
  int bits = 0;           // per sample
  bool is_float = false;  // IEEE float rather than signed integer
};

// One playback device captured; the destructor stops and closes it.
class RenderStream {
 public:
  virtual ~RenderStream() = default;
  // Hands every packet that is waiting to `fn`: its bytes (interleaved
  // frames, little-endian, possibly fewer bytes than `frames` promise or none
  // at all), its frame count, and whether the device marked it silent.
  // Returns at the first empty packet; false when the device is gone.
  virtual bool Drain(const std::function<void(std::span<const uint8_t> bytes, int64_t frames,
                                              bool silent)>& fn) = 0;
};

// The default playback devices' ids; empty when there is none.
struct RenderIds {
  std::string console;
  std::string communications;
};

// One capture pass's access to the playback devices (the enumerator, the
// server connection); the destructor releases it.
class RenderSession {
 public:
  virtual ~RenderSession() = default;
  virtual RenderIds DefaultRenderIds() = 0;
  virtual LoopFault OpenStream(const std::string& id, std::unique_ptr<RenderStream>* out,
                               StreamFormat* format) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The microphones' names, by index; empty without a sound service. Waits
  // at most about a second.
  virtual std::vector<std::string> MicNames() = 0;
  // Opens microphone `index` (negative: the default input).
  virtual MicResult OpenMic(int index, std::unique_ptr<MicStream>* out) = 0;
  // The loopback worker's thread begins and ends with these.
  virtual void ThreadEnter() = 0;
  virtual void ThreadExit() = 0;
  virtual LoopFault OpenRender(std::unique_ptr<RenderSession>* out) = 0;
};

// The system's sound service. Lives for the whole run.
Backend& SystemBackend();

// Portable helpers of the sources (downmix.cpp).

// Whether the sources can take this format: at least one channel, 8000 Hz or
// more, 32-bit float or 16-, 24- or 32-bit integer.
bool FormatAccepted(const StreamFormat& format);
// The mono average of each whole frame in `bytes` (at most `frames`) into
// `*out`, replacing its contents; `frames` zeros when `silent` or `bytes` is
// empty. Integers are scaled to −1…1 (16-bit × 2^−15, 24-bit × 2^−23, 32-bit
// × 2^−31).
void DownmixFrames(std::span<const uint8_t> bytes, int64_t frames, bool silent,
                   const StreamFormat& format, std::vector<float>* out);
// The buffers of a driver that fills them one after another in the order
// they were queued (wave-in): which ones to take back, and in what order.
// Once the ring has wrapped, the oldest queued buffer need not be the one
// with the lowest index, so buffers are handed out by queue order, never by
// index. Thread-compatible.
class QueueOrder {
 public:
  // Buffers 0…count−1, queued in index order.
  explicit QueueOrder(int count);
  // From the oldest queued buffer on, while `done(i)` says it is finished:
  // calls `take(i)`, which hands the buffer out and queues it again; a
  // buffer that `take` could not queue again (false) leaves the rotation.
  void Drain(const std::function<bool(int)>& done, const std::function<bool(int)>& take);

 private:
  std::deque<int> queued_;  // the oldest first
};

// A wave-in error code as a fault.
MicResult MmFault(int code);
// The microphone's text for a fault.
base::Error MicError(const MicResult& result);
// The system sound's text for a failed step.
base::Error LoopError(LoopFault fault);

}  // namespace win::audio

#endif  // SLOGAR_WIN_AUDIO_BACKEND_H_
