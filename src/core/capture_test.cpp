#include "core/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/clock_fake.h"
#include "win/audio_fake.h"

namespace core {
namespace {

using std::chrono::milliseconds;

TEST(ResolveMicDevice, FindsTheStoredNameExactlyElseTheDefault) {
  const std::vector<std::string> names = {"USB Микрофон", "Headset", "USB Микрофон", ""};
  struct Case {
    std::string stored;
    int want;
  };
  const Case cases[] = {
      {"", -1},  // not chosen: the default
      {"Headset", 1},
      {"USB Микрофон", 0},   // the first of two equal names
      {"usb микрофон", -1},  // byte for byte, no case folding
      {"Headset ", -1},
      {"Гарнитура", -1},  // unplugged since: the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(ResolveMicDevice(c.stored, names), c.want);
  }
  EXPECT_EQ(ResolveMicDevice("Headset", {}), -1);
}

TEST(NewCapture, TheSourceNameChoosesWhatOpens) {
  struct Case {
    std::string source;  // as config.json names it
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {"mic 1", "mic closed"}},
      {"mic", {"mic 1", "mic closed"}},
      {"System", {"mic 1", "mic closed"}},  // anything unknown is the microphone
      {"system", {"enter", "render", "ids", "open out", "close out", "release", "exit"}},
      {"both",
       {"enter", "render", "ids", "open out", "mic 1", "mic closed", "close out", "release",
        "exit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    base::FakeClock clock;
    win::FakeAudio audio;
    audio.AddDevice("out", {1, 16000, 32, true});
    audio.SetDefaults({"out", "out"});
    win::SampleSink sink;
    CaptureSource source = CaptureSource::kMic;
    Parse(c.source, &source);
    auto in = NewCapture(source, 1, sink.Handler(), {&audio, &clock, &clock});
    ASSERT_TRUE(in->Start().ok());
    in->Stop();
    EXPECT_EQ(audio.Log(), c.want);
  }
}

// Power of `x` at `hz` (a single DFT bin) at 16 kHz.
double PowerAt(const std::vector<float>& x, double hz) {
  double re = 0, im = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    double a = 2 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0;
    re += x[i] * std::cos(a);
    im -= x[i] * std::sin(a);
  }
  return re * re + im * im;
}

TEST(NewCapture, SystemSoundAt44kIntegerStereoComesOutAt16kMono) {
  base::FakeClock clock;
  win::FakeAudio audio;
  audio.AddDevice("speakers", {2, 44100, 16, false});
  audio.SetDefaults({"speakers", "speakers"});
  win::SampleSink sink;
  auto in = NewCapture(CaptureSource::kSystem, -1, sink.Handler(), {&audio, &clock, &clock});
  ASSERT_TRUE(in->Start().ok());

  // Half a second of a 1 kHz tone at half scale, in one packet (drained at
  // once, so no silence can come between its pieces).
  constexpr int64_t kFrames = 22050;
  std::vector<uint8_t> packet;
  for (int64_t i = 0; i < kFrames; ++i) {
    auto v =
        static_cast<int>(std::lround(16384 * std::sin(2 * std::numbers::pi * 1000 * i / 44100.0)));
    for (uint8_t b : win::Pcm16({v, v})) packet.push_back(b);
  }
  audio.Play("speakers", packet, kFrames);
  ASSERT_TRUE(win::AdvanceUntil(clock, [&] { return audio.Count("drained speakers") > 0; }));
  clock.Advance(milliseconds(2000));
  ASSERT_TRUE(sink.WaitBlocks(97));
  in->Stop();

  std::vector<float> out = sink.Samples();
  auto loud = [](float v) { return std::fabs(v) > 0.05f; };
  auto first = std::find_if(out.begin(), out.end(), loud);
  auto last = std::find_if(out.rbegin(), out.rend(), loud).base();
  ASSERT_LT(first, last);
  std::vector<float> tone(first, last);
  // The resampler holds back the end of its filter window: a few samples short.
  EXPECT_NEAR(static_cast<double>(tone.size()), kFrames / 2.75625, 80);
  double peak_hz = 0, peak = 0;
  for (double hz = 500; hz <= 3000; hz += 10) {
    double p = PowerAt(tone, hz);
    if (p > peak) peak = p, peak_hz = hz;
  }
  EXPECT_NEAR(peak_hz, 1000, 10);
  float top = *std::max_element(tone.begin(), tone.end());
  EXPECT_NEAR(top, 0.5f, 0.02f);
}

}  // namespace
}  // namespace core
