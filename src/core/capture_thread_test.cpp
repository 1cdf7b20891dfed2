// The microphone and the system sound mixed, on the fake sound service.
#include <gtest/gtest.h>

#include <cstring>

#include "base/clock_fake.h"
#include "core/capture.h"
#include "win/audio_fake.h"

namespace core {
namespace {

using std::chrono::milliseconds;

class Both : public testing::Test {
 protected:
  Both() {
    audio_.AddDevice("out", {1, 16000, 32, true});
    audio_.SetDefaults({"out", "out"});
  }
  std::unique_ptr<win::AudioIn> Make() {
    return NewBothCapture(-1, sink_.Handler(), {&audio_, &clock_, &clock_});
  }
  base::FakeClock clock_;
  win::FakeAudio audio_;
  win::SampleSink sink_;
};

TEST_F(Both, AFailingMicrophoneStopsTheSystemSoundAndIsReported) {
  audio_.SetMicResult(-1, {win::audio::Fault::kBusy, 16, "pulse"});
  auto in = Make();
  EXPECT_TRUE(in->Start().Is(win::kErrMicBusy));
  EXPECT_EQ(audio_.OpenStreams(), 0);
  EXPECT_EQ(audio_.Log().back(), "exit");
  in->Stop();
}

TEST_F(Both, ASilentMicrophoneKeepsTheRateAndTheSystemSoundComesThrough) {
  const auto start = clock_.Now();
  auto in = Make();
  ASSERT_TRUE(in->Start().ok());
  std::vector<uint8_t> packet(320 * 4);
  const float v = 0.5f;
  for (size_t i = 0; i < 320; ++i) std::memcpy(packet.data() + 4 * i, &v, 4);
  audio_.Play("out", packet, 320);
  ASSERT_TRUE(win::AdvanceUntil(clock_, [&] { return audio_.Count("drained out") > 0; }));
  // Through the system sound's own mixer into the outer one, a tick or two
  // apart: on until all of it came out.
  auto sum = [&] {
    double total = 0;
    for (float x : sink_.Samples()) total += x;
    return total;
  };
  ASSERT_TRUE(win::AdvanceUntil(clock_, [&] { return sum() > 159.999; }));
  clock_.Advance(milliseconds(1000));
  // ⌊(16000·t − 640) ÷ 320⌋ frames after t seconds, whatever the microphone
  // delivers (here: nothing).
  const int64_t ms = std::chrono::duration_cast<milliseconds>(clock_.Now() - start).count();
  const auto owed = static_cast<size_t>((16 * ms - 640) / 320);
  ASSERT_TRUE(sink_.WaitBlocks(owed));
  in->Stop();
  const auto blocks = sink_.Blocks();
  EXPECT_EQ(blocks.size(), owed);
  for (const auto& b : blocks) EXPECT_EQ(b.size(), 320u);
  EXPECT_NEAR(sum(), 160.0, 1e-3);
}

}  // namespace
}  // namespace core
