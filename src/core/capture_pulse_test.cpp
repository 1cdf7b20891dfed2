// The capture sources against a real PulseAudio server: the private one the
// test script starts (null sinks "out_a" and "out_b", microphones "TestMic"
// at 700 Hz and "TestMic2" at 1200 Hz). Without a server every test skips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <thread>

#include "core/capture.h"
#include "core/cues.h"
#include "win/audio_backend.h"
#include "win/audio_fake.h"
#include "win/process.h"
#include "win/scratch_fake.h"
#include "win/sound.h"
#include "win/system.h"

namespace core {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// pactl's output; the arguments are this file's own constants.
std::string Pactl(const std::string& args) {
  std::string out;
  // Standard error is folded in, so a failure message comes back as text too; Load finds no
  // leading number in it and returns −1.
  FILE* p = popen(("pactl " + args + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Loads a module; its index, or −1.
int Load(const std::string& args) {
  std::string out = Pactl("load-module " + args);
  int index = -1;
  if (std::sscanf(out.c_str(), "%d", &index) != 1) return -1;
  return index;
}

// Power of `x` at `hz` (one DFT bin) at 16 kHz.
double PowerAt(std::span<const float> x, double hz) {
  double re = 0, im = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    double a = 2 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0;
    re += x[i] * std::cos(a);
    im -= x[i] * std::sin(a);
  }
  // Dividing by the squared length makes the result independent of it: a sine of amplitude A at hz
  // gives about A²/4, so 0.02 gives 1e-4. An empty span gives 0/0, a NaN, which fails every
  // comparison the tests make with it.
  return (re * re + im * im) / static_cast<double>(x.size() * x.size());
}

// The strongest frequency of `x` between 300 and 3500 Hz, in 10 Hz steps.
double Peak(std::span<const float> x) {
  double best_hz = 0, best = -1;
  for (double hz = 300; hz <= 3500; hz += 10) {
    double p = PowerAt(x, hz);
    // The strict comparison keeps the lowest frequency on a tie, so pure silence reports 300.
    if (p > best) best = p, best_hz = hz;
  }
  return best_hz;
}

class Pulse : public testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<win::audio::RenderSession> session;
    // The session is opened only to learn whether a server answers, and is dropped when SetUp
    // ends.
    if (win::audio::SystemBackend().OpenRender(&session) != win::audio::LoopFault::kNone) {
      GTEST_SKIP() << "no PulseAudio server answers (PULSE_SERVER="
                   << win::GetEnv("PULSE_SERVER").value_or("unset")
                   << "); scripts/test starts a private one";
    }
    Restore();
  }
  void TearDown() override { Restore(); }
  static void Restore() {
    // The defaults live in the server and outlast a test, so they are set both before and after
    // each one.
    Pactl("set-default-sink out_a");
    Pactl("set-default-source testmic");
  }

  int MicIndex(const std::string& name) { return ResolveMicDevice(name, win::ListMicDevices()); }

  // The last `n` samples once at least `n` more than now have come; empty
  // after a guard that only a broken capture reaches.
  std::vector<float> Next(win::SampleSink& sink, size_t n) {
    // The target is fixed on entry, so samples already collected do not count as new. The guard
    // below is 1000 waits of 10 ms, about 10 s.
    size_t want = sink.Samples().size() + n;
    for (int i = 0; i < 1000; ++i) {
      auto s = sink.Samples();
      if (s.size() >= want) return {s.end() - static_cast<std::ptrdiff_t>(n), s.end()};
      std::this_thread::sleep_for(milliseconds(10));
    }
    return {};
  }

  // Waits (up to ~10 s) until the newest half second peaks at `hz`.
  bool TurnsTo(win::SampleSink& sink, double hz) {
    for (int i = 0; i < 40; ++i) {
      // 4000 samples at 16 kHz last a quarter of a second, so 40 tries cover about 10 s of flowing
      // sound. The 10 Hz tolerance is one step of Peak's search.
      auto x = Next(sink, 4000);
      if (!x.empty() && std::fabs(Peak(x) - hz) <= 10) return true;
    }
    return false;
  }
};

TEST_F(Pulse, ListsTheMicrophonesWithoutMonitors) {
  auto names = win::ListMicDevices();
  EXPECT_NE(std::find(names.begin(), names.end(), "TestMic"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "TestMic2"), names.end());
  // PulseAudio describes a sink's monitor as "Monitor of ...", so that word in a name would give
  // away a speaker source.
  for (const auto& n : names) EXPECT_EQ(n.find("Monitor"), std::string::npos) << n;
}

TEST_F(Pulse, RecordsTheChosenMicrophoneElseTheDefault) {
  struct Case {
    const char* name;
    int index;
    double hz;
  };
  // Index 99 stands for a device that has gone since the list was read; like −1 it must fall back
  // to the default source, the 700 Hz one.
  const Case cases[] = {
      {"TestMic", MicIndex("TestMic"), 700},
      {"TestMic2", MicIndex("TestMic2"), 1200},
      {"default", -1, 700},
      {"stale index", 99, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win::SampleSink sink;
    auto mic = win::NewMic(c.index, sink.Handler());
    ASSERT_TRUE(mic->Start().ok());
    // 60 blocks of 320 samples are 19200, or 1.2 s, enough for the last 8000 measured below to
    // leave out the start of the recording.
    ASSERT_TRUE(sink.WaitBlocks(60));
    mic->Stop();
    auto blocks = sink.Blocks();
    for (const auto& b : blocks) ASSERT_EQ(b.size(), 320u);
    auto all = sink.Samples();
    EXPECT_NEAR(Peak(std::span<const float>(all).last(8000)), c.hz, 10);
  }
}

TEST_F(Pulse, NeverRecordsTheSpeakersAsTheMicrophone) {
  // With a monitor as the default source, Start has to refuse instead of recording what the
  // speakers play.
  Pactl("set-default-source out_a.monitor");
  win::SampleSink sink;
  EXPECT_TRUE(win::NewMic(-1, sink.Handler())->Start().Is(win::kErrMicNotFound));
}

TEST_F(Pulse, StopsASuspendedMicrophone) {
  win::SampleSink sink;
  auto mic = win::NewMic(MicIndex("TestMic"), sink.Handler());
  ASSERT_TRUE(mic->Start().ok());
  ASSERT_TRUE(sink.WaitBlocks(5));
  Pactl("suspend-source testmic 1");
  mic->Stop();  // no audio comes: the wait's timeout lets the worker go
  // Restore resets only the defaults, so the source is resumed here for the tests that follow.
  Pactl("suspend-source testmic 0");
}

TEST_F(Pulse, SystemSoundIsResampledAndFollowsTheDefaultDevice) {
  // Ten seconds of a 1 kHz tone, 44.1 kHz 16-bit stereo, into out_a.
  win::ScratchDir dir("pulse");
  {
    std::ofstream raw(dir.Join("tone.raw"), std::ios::binary);
    for (int i = 0; i < 44100 * 10; ++i) {
      auto v = static_cast<int16_t>(
          std::lround(12000 * std::sin(2 * std::numbers::pi * 1000 * i / 44100.0)));
      raw.write(reinterpret_cast<const char*>(&v), 2).write(reinterpret_cast<const char*>(&v), 2);
    }
  }
  win::Process play;
  ASSERT_TRUE(win::Process::Start({"/usr/bin/paplay",
                                   {"--raw", "--format=s16le", "--rate=44100", "--channels=2",
                                    "--device=out_a", dir.Join("tone.raw")},
                                   {},
                                   nullptr},
                                  &play)
                  .ok());
  win::SampleSink sink;
  auto in = NewCapture(CaptureSource::kSystem, -1, sink.Handler());
  ASSERT_TRUE(in->Start().ok());
  EXPECT_TRUE(TurnsTo(sink, 1000));
  play.Kill();
  play.Wait();

  // Another default device playing 3 kHz: followed, without an error.
  int tone = Load("module-sine sink=out_b frequency=3000");
  ASSERT_GE(tone, 0);
  Pactl("set-default-sink out_b");
  EXPECT_TRUE(TurnsTo(sink, 3000));
  Pactl("unload-module " + std::to_string(tone));

  // The default device removed: the capture moves to the new default's
  // monitor and never to a microphone.
  int extra = Load("module-null-sink sink_name=out_c rate=48000");
  ASSERT_GE(extra, 0);
  Pactl("set-default-sink out_c");
  for (int i = 0;
       i < 100 && Pactl("list source-outputs").find("out_c.monitor") == std::string::npos; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  Pactl("unload-module " + std::to_string(extra));
  for (int i = 0; i < 30; ++i) {
    std::string outputs = Pactl("list source-outputs");
    EXPECT_EQ(outputs.find("testmic"), std::string::npos) << outputs;
    std::this_thread::sleep_for(milliseconds(100));
  }
  int back = Load("module-sine sink=out_a frequency=1500");
  ASSERT_GE(back, 0);
  Pactl("set-default-sink out_a");
  EXPECT_TRUE(TurnsTo(sink, 1500));
  in->Stop();
  Pactl("unload-module " + std::to_string(back));
}

TEST_F(Pulse, BothMixedKeepGoingWhenTheMicrophoneVanishes) {
  int feed = Load("module-null-sink sink_name=micfeed3 rate=48000 channels=1");
  int sine = Load("module-sine sink=micfeed3 frequency=700");
  int mic = Load(
      "module-remap-source source_name=testmic3 master=micfeed3.monitor "
      "source_properties=device.description=TestMic3");
  int speakers = Load("module-sine sink=out_a frequency=1000");
  ASSERT_GE(feed, 0);
  ASSERT_GE(sine, 0);
  ASSERT_GE(mic, 0);
  ASSERT_GE(speakers, 0);
  win::SampleSink sink;
  auto in = NewCapture(CaptureSource::kBoth, MicIndex("TestMic3"), sink.Handler());
  ASSERT_TRUE(in->Start().ok());
  bool both = false;
  for (int i = 0; i < 40 && !both; ++i) {
    auto x = Next(sink, 8000);
    both = PowerAt(x, 700) > 1e-4 && PowerAt(x, 1000) > 1e-4;
  }
  EXPECT_TRUE(both);

  Pactl("unload-module " + std::to_string(mic));
  bool speakers_only = false;
  for (int i = 0; i < 40 && !speakers_only; ++i) {
    auto x = Next(sink, 8000);
    speakers_only = PowerAt(x, 700) < 1e-6 && PowerAt(x, 1000) > 1e-4;
  }
  EXPECT_TRUE(speakers_only);
  auto blocks = sink.Blocks();
  in->Stop();
  for (const auto& b : blocks) ASSERT_EQ(b.size(), 320u);
  for (int m : {speakers, sine, feed}) Pactl("unload-module " + std::to_string(m));
}

// The cues played on the default device come back through the system-sound
// capture, their notes in order.
TEST_F(Pulse, TheSystemSoundHearsTheCuesNotesInOrder) {
  win::SampleSink sink;
  auto in = NewCapture(CaptureSource::kSystem, -1, sink.Handler());
  ASSERT_TRUE(in->Start().ok());
  auto speaker = win::NewSystemSpeaker();
  struct Case {
    win::Pcm cue;
    double first, second;
  };
  for (const Case& c :
       {Case{StartCue(), kCueLowHz, kCueHighHz}, Case{StopCue(), kCueHighHz, kCueLowHz}}) {
    const size_t from = sink.Samples().size();
    ASSERT_TRUE(speaker->Play(c.cue).ok());  // returns once the server has played it
    // The first 20 ms frame, from `from` on, where each note sounds near its
    // full −12 dBFS (a power of 0.0158); waits until both have come back.
    int64_t first_at = -1, second_at = -1;
    for (int i = 0; i < 500 && (first_at < 0 || second_at < 0); ++i) {
      auto all = sink.Samples();
      first_at = second_at = -1;
      for (size_t at = from, frame = 0; at + 320 <= all.size(); at += 320, ++frame) {
        std::span<const float> x(all.data() + at, 320);
        const double a = PowerAt(x, c.first), b = PowerAt(x, c.second);
        if (first_at < 0 && a > 5e-3 && a > 10 * b) first_at = static_cast<int64_t>(frame);
        if (second_at < 0 && b > 5e-3 && b > 10 * a) second_at = static_cast<int64_t>(frame);
      }
      if (first_at < 0 || second_at < 0) std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_GE(first_at, 0) << c.first << " Hz never came";
    EXPECT_GT(second_at, first_at);
  }
  in->Stop();
}

TEST_F(Pulse, WithoutAServerTheListIsEmptyAndStartsSaySo) {
  auto saved = win::GetEnv("PULSE_SERVER");
  win::ScratchDir dir("nopulse");
  win::SetEnv("PULSE_SERVER", "unix:" + dir.Join("none"));
  win::SampleSink sink;
  EXPECT_TRUE(win::ListMicDevices().empty());
  EXPECT_TRUE(win::NewMic(-1, sink.Handler())->Start().Is(win::kErrNoSoundServer));
  EXPECT_EQ(NewCapture(CaptureSource::kSystem, -1, sink.Handler())->Start().text(),
            "звук системы: звуковой сервер не запущен");
  EXPECT_TRUE(win::NewSystemSpeaker()->Play(StartCue()).Is(win::kErrNoSoundServer));
  win::SetEnv("PULSE_SERVER", *saved);
}

}  // namespace
}  // namespace core
