/*
 * Checks downmixing, format checks, error texts and mixer pacing in one thread, with no sound
 * device and no real waiting. The first tests are tables of hand-made packets, formats and codes.
 * The mixer tests share a fixture: a test pushes samples, calls EmitDue for a chosen moment, then
 * inspects the frames that the mixer's callback stored. Those frames pile up for the whole test,
 * even across Reset, so an index counts from the start of the test.
 */
#include "win/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/clock_fake.h"
#include "win/audio_backend.h"
#include "win/audio_fake.h"
#include "win/mixer_impl.h"

namespace win {
namespace {

using audio::StreamFormat;
using std::chrono::milliseconds;

// Packs each value as three little-endian bytes by dropping the top byte: -4194304 is 0xFFC00000
// and becomes 00 00 C0, which reads back as -0.5 of full scale.
std::vector<uint8_t> Int24(std::initializer_list<int> v) {
  std::vector<uint8_t> b;
  for (int x : v) {
    // Conversion to unsigned wraps modulo 2^32, so the shifts work on the two's complement bits of
    // negative values too.
    auto u = static_cast<uint32_t>(x);
    b.push_back(static_cast<uint8_t>(u & 0xff));
    b.push_back(static_cast<uint8_t>((u >> 8) & 0xff));
    b.push_back(static_cast<uint8_t>((u >> 16) & 0xff));
  }
  return b;
}

std::vector<uint8_t> Int32(std::initializer_list<int64_t> v) {
  std::vector<uint8_t> b;
  for (int64_t x : v) {
    auto u = static_cast<uint32_t>(static_cast<int32_t>(x));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>((u >> (8 * i)) & 0xff));
  }
  return b;
}

// Copies the floats in the machine's own byte order, unlike the integer helpers, which fix the
// order byte by byte.
std::vector<uint8_t> Float32(std::initializer_list<float> v) {
  std::vector<uint8_t> b(v.size() * 4);
  std::memcpy(b.data(), std::data(v), b.size());
  return b;
}

TEST(DownmixFrames, AveragesChannelsOfWholeFrames) {
  struct Case {
    const char* name;
    StreamFormat format;
    std::vector<uint8_t> bytes;
    int64_t frames;
    bool silent;
    std::vector<float> want;
  };
  // Integer samples are scaled by 2 to the power of bits - 1, so the most negative one gives
  // exactly -1, while 2147483647 / 2^31 rounds to 1.0f. Silent or empty packets give one zero per
  // declared frame. A short packet gives just its whole frames: six bytes at four bytes per frame
  // make one frame, 0x4000 / 32768 = 0.5, and the last two bytes are dropped.
  const Case cases[] = {
      {"float stereo",
       {2, 48000, 32, true},
       Float32({0.5f, 0.25f, -1.0f, 0.0f}),
       2,
       false,
       {0.375f, -0.5f}},
      {"int16 stereo",
       {2, 44100, 16, false},
       Pcm16({16384, -16384, 32767, 32767}),
       2,
       false,
       {0.0f, 32767.0f / 32768.0f}},
      {"int16 mono most negative", {1, 16000, 16, false}, Pcm16({-32768}), 1, false, {-1.0f}},
      {"negative int24",
       {1, 48000, 24, false},
       Int24({-4194304, 8388607}),
       2,
       false,
       {-0.5f, 8388607.0f / 8388608.0f}},
      {"int32", {1, 48000, 32, false}, Int32({-1073741824, 2147483647}), 2, false, {-0.5f, 1.0f}},
      {"silent packet", {2, 48000, 32, true}, Float32({0.5f, 0.5f}), 3, true, {0, 0, 0}},
      {"no data", {2, 48000, 32, true}, {}, 2, false, {0, 0}},
      // A packet shorter than its frame count: whole frames of what is there.
      {"partial frame",
       {2, 44100, 16, false},
       {0x00, 0x40, 0x00, 0x40, 0x00, 0x40},
       5,
       false,
       {0.5f}},
      {"fewer frames than bytes",
       {1, 16000, 16, false},
       Pcm16({8192, 8192, 8192}),
       1,
       false,
       {0.25f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with junk so that a downmix that appended, or left old samples behind, would fail the
    // size or value check.
    std::vector<float> out = {9, 9, 9, 9, 9, 9};
    audio::DownmixFrames(c.bytes, c.frames, c.silent, c.format, &out);
    // Must stop the test on a mismatch, because the loop below indexes want by the size of out.
    ASSERT_EQ(out.size(), c.want.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.want[i]) << i;
  }
}

TEST(FormatAccepted, TakesWhatCanBeDownmixed) {
  struct Case {
    StreamFormat format;
    bool want;
  };
  // Floats pass at 32 bits but not at 16 or 64, integers at 16, 24 and 32 but not at 8 or 20. The
  // lowest rate is pinned between 7999 and 8000 Hz, and zero channels are refused.
  const Case cases[] = {
      {{2, 48000, 32, true}, true},   {{1, 8000, 16, false}, true},  {{6, 44100, 24, false}, true},
      {{2, 96000, 32, false}, true},  {{0, 48000, 32, true}, false}, {{2, 7999, 16, false}, false},
      {{2, 48000, 64, true}, false},  {{2, 48000, 16, true}, false}, {{2, 48000, 8, false}, false},
      {{2, 48000, 20, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format.channels << " ch, " << c.format.rate << " Hz, "
                                    << c.format.bits << (c.format.is_float ? " float" : " int"));
    EXPECT_EQ(audio::FormatAccepted(c.format), c.want);
  }
}

// Known codes map to fixed errors and 0 to success; other codes keep the API's name and number in
// the text. A specific fault wins over its code: kNoServer ignores the 6.
TEST(CaptureErrors, CodesAndFaultsBecomeTheUsersText) {
  EXPECT_TRUE(MmError(2).Is(kErrMicNotFound));
  EXPECT_TRUE(MmError(4).Is(kErrMicBusy));
  EXPECT_TRUE(MmError(32).Is(kErrMicFormat));
  EXPECT_EQ(MmError(7).text(), "микрофон не открылся (winmm 7)");
  EXPECT_TRUE(MmError(0).ok());
  EXPECT_TRUE(audio::MicError({audio::Fault::kNoServer, 6, "pulse"}).Is(kErrNoSoundServer));
  EXPECT_EQ(audio::MicError({audio::Fault::kOther, 17, "pulse"}).text(),
            "микрофон не открылся (pulse 17)");
  EXPECT_EQ(audio::LoopError(audio::LoopFault::kNoServer).text(),
            "звук системы: звуковой сервер не запущен");
  EXPECT_EQ(audio::LoopError(audio::LoopFault::kInitialize).text(),
            "звук системы: захват не включился (устройство занято в монопольном режиме?)");
  EXPECT_TRUE(audio::LoopError(audio::LoopFault::kNone).ok());
}

// The mixer's pacing and mixing, stepped by hand (no worker).
class MixerStep : public testing::Test {
 protected:
  MixerStep()
      : mixer_([this](std::span<const float> f) { frames_.emplace_back(f.begin(), f.end()); }, 2,
               clock_, clock_) {
    t0_ = clock_.Now();
    mixer_.Reset(t0_);
  }
  // Passes the moment as an argument, so the fake clock itself never moves. Returns how many
  // frames this call emitted, not the running total.
  int64_t EmitAt(milliseconds t) { return mixer_.EmitDue(t0_ + t); }
  void Push(int input, int64_t n, float v) { mixer_.Push(input, std::vector<float>(n, v)); }

  // The mixer is declared after the clock and the frame list it uses, so it is built after them
  // and destroyed before them.
  base::FakeClock clock_;
  std::vector<std::vector<float>> frames_;
  MixerImpl mixer_;
  std::chrono::steady_clock::time_point t0_;
};

TEST_F(MixerStep, EmitsTheFramesTheClockOwesWhateverTheInputsDeliver) {
  // ⌊(16 samples/ms · t − 640) ÷ 320⌋ frames in all by t.
  struct Step {
    int ms;
    int64_t total;
  };
  // At 59 ms, 944 - 640 = 304 samples are short of a frame; at 60 ms, 320 make exactly one. The
  // repeated 100 checks that asking twice for the same moment emits nothing new.
  const Step steps[] = {{0, 0},   {39, 0},  {59, 0},    {60, 1},
                        {100, 3}, {100, 3}, {1000, 48}, {60000, 2998}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.ms);
    EmitAt(milliseconds(s.ms));
    EXPECT_EQ(static_cast<int64_t>(frames_.size()), s.total);
  }
  for (const auto& f : frames_) ASSERT_EQ(f.size(), 320u);
}

TEST_F(MixerStep, CopiesTheFirstInputAddsTheOthersAndClips) {
  Push(0, 320, 0.25f);
  Push(1, 160, 0.5f);  // a short input: zeros for the rest
  ASSERT_EQ(EmitAt(milliseconds(60)), 1);
  // Two frames' worth is queued per input before the next call: 0.8 + 0.7 = 1.5 clips to 1, and
  // the negative pair clips to -1.
  Push(0, 320, 0.8f);
  Push(1, 320, 0.7f);
  Push(0, 320, -0.8f);
  Push(1, 320, -0.7f);
  ASSERT_EQ(EmitAt(milliseconds(100)), 2);
  EXPECT_FLOAT_EQ(frames_[0][0], 0.75f);
  EXPECT_FLOAT_EQ(frames_[0][159], 0.75f);
  EXPECT_FLOAT_EQ(frames_[0][160], 0.25f);
  EXPECT_EQ(frames_[1], std::vector<float>(320, 1.0f));
  EXPECT_EQ(frames_[2], std::vector<float>(320, -1.0f));
  // Nothing queued: silence, on time.
  ASSERT_EQ(EmitAt(milliseconds(120)), 1);
  EXPECT_EQ(frames_[3], std::vector<float>(320, 0.0f));
}

TEST_F(MixerStep, KeepsOnlyTheNewestSecondOfAnInput) {
  std::vector<float> ramp(16100);
  // Each sample encodes its own index, so the first emitted value tells how many were dropped. The
  // largest stays near 0.49, clear of clipping.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 32768.0f;
  mixer_.Push(0, std::span<const float>(ramp).first(16000));
  // The limit is 16000 samples, one second at 16 per ms. These 100 extra push out the oldest 100,
  // so output begins at index 100.
  mixer_.Push(0, std::span<const float>(ramp).subspan(16000));
  ASSERT_EQ(EmitAt(milliseconds(60)), 1);
  EXPECT_FLOAT_EQ(frames_[0][0], 100.0f / 32768.0f);

  // One push beyond the limit keeps its own newest second.
  mixer_.Reset(t0_);
  // Reset restarted the count at t0_, so 60 ms owes one frame again, and it lands at index 1.
  mixer_.Push(1, ramp);
  ASSERT_EQ(EmitAt(milliseconds(60)), 1);
  EXPECT_FLOAT_EQ(frames_[1][0], 100.0f / 32768.0f);
}

TEST_F(MixerStep, ResetForgetsWhatWasQueued) {
  Push(0, 640, 0.5f);
  mixer_.Reset(t0_);
  ASSERT_EQ(EmitAt(milliseconds(60)), 1);
  EXPECT_EQ(frames_[0], std::vector<float>(320, 0.0f));
}

}  // namespace
}  // namespace win
