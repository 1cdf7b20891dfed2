// FakeAudio: a scripted sound service for the capture sources' tests.
//
// Microphones: names, a result per index, and blocks the test feeds to the
// open microphone. Its Wait ignores the timeout and returns only when fed or
// woken, so a source that relied on the timeout to stop would hang its test.
// System sound: playback devices with formats, the current defaults, packets
// the test plays into a device, devices that vanish. Every call the sources
// make is written to a log ("enter", "render", "ids", "open out_a", "drained
// out_a" (packets were handed over), "close out_a", "release", "exit", "mic 2",
// "mic closed"), which tests read or wait for.
//
//   win::FakeAudio audio;
//   audio.AddDevice("out_a", {2, 44100, 16, false});
//   audio.SetDefaults({"out_a", "out_a"});
//   auto in = win::NewLoopback(handler, factory, {&audio, &clock, &clock});
//   ASSERT_FALSE(in->Start());
//   audio.WaitFor("open out_a");
//
// Test-only (win_fakes). Thread-safe.
#ifndef SLOGAR_WIN_AUDIO_FAKE_H_
#define SLOGAR_WIN_AUDIO_FAKE_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock_fake.h"
#include "win/audio_backend.h"
#include "win/capture.h"

namespace win {

class FakeAudio : public audio::Backend {
 public:
  FakeAudio() = default;
  ~FakeAudio() override;

  // Microphones.
  void SetMicNames(std::vector<std::string> names);
  // What opening `index` answers (−1: the default input); success unless set.
  void SetMicResult(int index, audio::MicResult result);
  // Queues a block for the open microphone (dropped when none is open).
  void Feed(std::vector<uint8_t> block);
  bool MicOpen();

  // System sound.
  void SetRenderFault(audio::LoopFault fault);
  void AddDevice(const std::string& id, audio::StreamFormat format,
                 audio::LoopFault open_fault = audio::LoopFault::kNone);
  void SetDefaults(audio::RenderIds ids);
  // Queues a packet for the device's open stream (dropped when it is not open).
  void Play(const std::string& id, std::vector<uint8_t> bytes, int64_t frames, bool silent = false);
  // The device is gone: its open stream dies and it no longer opens.
  void Vanish(const std::string& id);
  int OpenStreams();

  // The calls so far, in order.
  std::vector<std::string> Log();
  // How many times `entry` is in the log.
  int Count(const std::string& entry);
  // Waits until `entry` is in the log `times` times; false after a generous
  // guard (a hung test fails instead of hanging).
  bool WaitFor(const std::string& entry, int times = 1);

  // audio::Backend
  std::vector<std::string> MicNames() override;
  audio::MicResult OpenMic(int index, std::unique_ptr<audio::MicStream>* out) override;
  void ThreadEnter() override;
  void ThreadExit() override;
  audio::LoopFault OpenRender(std::unique_ptr<audio::RenderSession>* out) override;

 private:
  class Mic;
  class Session;
  class Stream;
  struct Device {
    audio::StreamFormat format;
    audio::LoopFault open_fault = audio::LoopFault::kNone;
    bool open = false;
    bool gone = false;
    struct Packet {
      std::vector<uint8_t> bytes;
      int64_t frames;
      bool silent;
    };
    std::deque<Packet> packets;
  };
  void logLocked(std::string entry);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> names_;
  std::map<int, audio::MicResult> mic_results_;
  Mic* mic_ = nullptr;
  std::deque<std::vector<uint8_t>> fed_;
  bool woken_ = false;
  audio::LoopFault render_fault_ = audio::LoopFault::kNone;
  std::map<std::string, Device> devices_;
  audio::RenderIds defaults_;
  std::vector<std::string> log_;
};

// A handler that keeps every block it gets; tests wait on it. Thread-safe.
class SampleSink {
 public:
  AudioHandler Handler();
  // Waits until `n` blocks came; false after a guard that only a hang reaches.
  bool WaitBlocks(size_t n);
  std::vector<std::vector<float>> Blocks();
  // Every sample, in order.
  std::vector<float> Samples();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<float>> blocks_;
};

// Little-endian 16-bit samples, as a device delivers them.
std::vector<uint8_t> Pcm16(std::initializer_list<int> samples);

// Moves `clock` on 10 ms at a time, letting the workers run in between,
// until `done`; false after a guard that only a hang reaches.
bool AdvanceUntil(base::FakeClock& clock, const std::function<bool()>& done);

}  // namespace win

#endif  // SLOGAR_WIN_AUDIO_FAKE_H_
