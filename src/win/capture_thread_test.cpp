// The capture sources' workers on the fake sound service and a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/clock_fake.h"
#include "win/audio_fake.h"
#include "win/capture.h"

namespace win {
namespace {

using std::chrono::milliseconds;

// Waits until a worker asked the clock for a sleep of `d`.
bool WaitSleep(base::FakeClock& clock, milliseconds d, size_t times = 1) {
  // Polls in real time, a millisecond per try, and gives up after 20000 tries so that a stuck
  // worker fails the test and does not hang it. The count is cumulative: a second sleep of the
  // same length needs times = 2.
  for (int i = 0; i < 20000; ++i) {
    auto s = clock.sleeps();
    if (static_cast<size_t>(std::count(s.begin(), s.end(), d)) >= times) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

std::vector<uint8_t> Floats(size_t n, float v) {
  std::vector<uint8_t> b(n * 4);
  for (size_t i = 0; i < n; ++i) std::memcpy(b.data() + 4 * i, &v, 4);
  return b;
}

// Device -1 is the default. When the chosen device fails, the default is opened next, and Start
// succeeds if that one opens.
TEST(Mic, FallsBackToTheDefaultAndReportsOnlyWhenThatFailsToo) {
  FakeAudio audio;
  audio.SetMicResult(3, {audio::Fault::kNotFound, 2, "winmm"});
  SampleSink sink;
  auto mic = NewMic(3, sink.Handler(), {&audio});
  ASSERT_TRUE(mic->Start().ok());
  EXPECT_EQ(audio.Log(), (std::vector<std::string>{"mic 3", "mic -1"}));
  mic->Stop();

  FakeAudio broken;
  // The two devices fail differently, so the text shows which failure is reported: the default's,
  // not the chosen device's.
  broken.SetMicResult(3, {audio::Fault::kBusy, 4, "winmm"});
  broken.SetMicResult(-1, {audio::Fault::kOther, 6, "pulse"});
  auto bad = NewMic(3, sink.Handler(), {&broken});
  EXPECT_EQ(bad->Start().text(), "микрофон не открылся (pulse 6)");
  EXPECT_FALSE(broken.MicOpen());

  // The default itself is tried once.
  FakeAudio none;
  none.SetMicResult(-1, {audio::Fault::kNotFound, 2, "winmm"});
  EXPECT_TRUE(NewMic(-1, sink.Handler(), {&none})->Start().Is(kErrMicNotFound));
  EXPECT_EQ(none.Log(), (std::vector<std::string>{"mic -1"}));
}

TEST(Mic, DeliversWholeSamplesScaledAndDropsStrayBytes) {
  FakeAudio audio;
  SampleSink sink;
  auto mic = NewMic(-1, sink.Handler(), {&audio});
  ASSERT_TRUE(mic->Start().ok());
  audio.Feed(Pcm16({16384, -32768, 1}));
  audio.Feed({0x7f});              // under 2 bytes: nothing
  audio.Feed({0x00, 0x40, 0x11});  // one sample and a stray byte
  std::vector<uint8_t> big;
  for (int i = 0; i < 400; ++i) big.push_back(static_cast<uint8_t>(i % 2 ? 0x20 : 0));
  audio.Feed(big);  // 200 samples
  audio.Feed(Pcm16({-16384}));
  ASSERT_TRUE(sink.WaitBlocks(4));
  mic->Stop();
  auto blocks = sink.Blocks();
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0], (std::vector<float>{0.5f, -1.0f, 1.0f / 32768.0f}));
  EXPECT_EQ(blocks[1], (std::vector<float>{0.5f}));
  EXPECT_EQ(blocks[2].size(), 200u);
  EXPECT_EQ(blocks[3], (std::vector<float>{-0.5f}));
}

TEST(Mic, StartsOnceStopsWithoutAudioAndStartsAgain) {
  FakeAudio audio;
  SampleSink sink;
  auto mic = NewMic(-1, sink.Handler(), {&audio});
  ASSERT_TRUE(mic->Start().ok());
  ASSERT_TRUE(mic->Start().ok());
  EXPECT_EQ(audio.Count("mic -1"), 1);
  // The fake never times out: Stop must wake the worker itself.
  mic->Stop();
  // Stopping twice is allowed; the count of closings at the end stays at one per started run.
  mic->Stop();
  EXPECT_FALSE(audio.MicOpen());
  ASSERT_TRUE(mic->Start().ok());
  audio.Feed(Pcm16({8192}));
  ASSERT_TRUE(sink.WaitBlocks(1));
  mic->Stop();
  EXPECT_EQ(audio.Count("mic closed"), 2);
}

TEST(Mixer, WorkerEmitsOnTheClockAndStopJoinsIt) {
  base::FakeClock clock;
  SampleSink sink;
  auto mixer = NewMixer(sink.Handler(), 2, {nullptr, &clock, &clock});
  mixer->Push(0, std::vector<float>(320, 0.5f));  // before Start: forgotten
  // Time moves only once the worker sleeps: an advance between its look at
  // the clock and its sleep would leave that sleep waiting for more.
  auto started = [&] {
    const size_t before = clock.sleeps().size();
    EXPECT_TRUE(mixer->Start().ok());
    for (int i = 0; i < 20000 && clock.sleeps().size() == before; ++i) {
      std::this_thread::sleep_for(milliseconds(1));
    }
  };
  started();
  mixer->Push(1, std::vector<float>(320, 0.25f));
  clock.Advance(milliseconds(100));
  ASSERT_TRUE(sink.WaitBlocks(3));
  mixer->Stop();
  auto blocks = sink.Blocks();
  EXPECT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], std::vector<float>(320, 0.25f));
  EXPECT_EQ(blocks[1], std::vector<float>(320, 0.0f));
  clock.Advance(milliseconds(1000));
  EXPECT_EQ(sink.Blocks().size(), 3u);

  // Started again: counts from the new start.
  started();
  clock.Advance(milliseconds(60));
  ASSERT_TRUE(sink.WaitBlocks(4));
  mixer->Stop();
  EXPECT_EQ(sink.Blocks().size(), 4u);
}

// The system sound on a scripted service: devices at 16 kHz float, so no
// resampler is needed unless a case says so.
class LoopbackScript : public testing::Test {
 protected:
  static constexpr audio::StreamFormat kFloat16k{1, 16000, 32, true};

  std::unique_ptr<AudioIn> Make(ResamplerFactory factory = nullptr) {
    return NewLoopback(sink_.Handler(), std::move(factory), {&audio_, &clock_, &clock_});
  }

  // Starts on device "a", then loses it: the worker is in its one-second
  // wait before the next pass.
  std::unique_ptr<AudioIn> StartThenLose() {
    audio_.AddDevice("a", kFloat16k);
    audio_.SetDefaults({"a", "a"});
    auto in = Make();
    // EXPECT and not ASSERT, because gtest's fatal assertions need a function that returns void.
    EXPECT_TRUE(in->Start().ok());
    audio_.Vanish("a");
    EXPECT_TRUE(AdvanceUntil([&] { return audio_.Count("release") == 1; }));
    // The recorded sleep shows that the worker has reached the wait, so a test's next clock move
    // acts on it.
    EXPECT_TRUE(WaitSleep(clock_, milliseconds(1000)));
    return in;
  }

  template <typename Done>
  bool AdvanceUntil(Done done) {
    return win::AdvanceUntil(clock_, done);
  }

  // Each test holds its AudioIn as a local, so it is destroyed before the clock, the service and
  // the sink it was given.
  base::FakeClock clock_;
  FakeAudio audio_;
  SampleSink sink_;
};

TEST_F(LoopbackScript, OneDeviceForBothRolesOpensOneStream) {
  audio_.AddDevice("{Out.A}", kFloat16k);
  audio_.SetDefaults({"{Out.A}", "{out.a}"});
  auto in = Make();
  ASSERT_TRUE(in->Start().ok());
  EXPECT_EQ(audio_.OpenStreams(), 1);
  in->Stop();
  EXPECT_EQ(audio_.Log(), (std::vector<std::string>{"enter", "render", "ids", "open {Out.A}",
                                                    "close {Out.A}", "release", "exit"}));
}

TEST_F(LoopbackScript, TwoDevicesAreMixed) {
  audio_.AddDevice("a", kFloat16k);
  audio_.AddDevice("b", {2, 16000, 16, false});
  audio_.SetDefaults({"a", "b"});
  auto in = Make();
  ASSERT_TRUE(in->Start().ok());
  EXPECT_EQ(audio_.OpenStreams(), 2);
  audio_.Play("a", Floats(320, 0.5f), 320);
  std::vector<uint8_t> stereo;
  for (int i = 0; i < 320; ++i) {
    for (int v : {8192, 0}) {  // left 0.25, right 0: 0.125 mono
      stereo.push_back(static_cast<uint8_t>(v & 0xff));
      stereo.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  audio_.Play("b", stereo, 320);
  ASSERT_TRUE(
      AdvanceUntil([&] { return audio_.Count("drained a") + audio_.Count("drained b") == 2; }));
  // Wherever the frames were cut, everything played comes out summed. Time
  // moves in steps, so that a worker between its look at the clock and its
  // sleep is not left waiting past the advance.
  ASSERT_TRUE(AdvanceUntil([&] { return sink_.Blocks().size() >= 18; }));
  in->Stop();
  double sum = 0;
  for (const auto& b : sink_.Blocks()) {
    for (float v : b) sum += v;
  }
  EXPECT_NEAR(sum, 320 * 0.5 + 320 * 0.125, 1e-3);
}

TEST_F(LoopbackScript, FirstPassErrorIsReturnedAndNothingStays) {
  struct Case {
    const char* name;
    audio::LoopFault render;
    audio::RenderIds ids;
    audio::StreamFormat format;
    audio::LoopFault open;
    bool refuse_rate;
    std::string want;
  };
  const Case cases[] = {
      {"no server",
       audio::LoopFault::kNoServer,
       {"a", "a"},
       kFloat16k,
       audio::LoopFault::kNone,
       false,
       "звук системы: звуковой сервер не запущен"},
      {"no default device",
       audio::LoopFault::kNone,
       {"", ""},
       kFloat16k,
       audio::LoopFault::kNone,
       false,
       "звук системы: нет устройства воспроизведения"},
      {"exclusive mode",
       audio::LoopFault::kNone,
       {"a", "a"},
       kFloat16k,
       audio::LoopFault::kInitialize,
       false,
       "звук системы: захват не включился (устройство занято в монопольном режиме?)"},
      {"no channels",
       audio::LoopFault::kNone,
       {"a", "a"},
       {0, 48000, 32, true},
       audio::LoopFault::kNone,
       false,
       kErrLoopUnsupported.text()},
      {"64-bit float",
       audio::LoopFault::kNone,
       {"a", "a"},
       {2, 48000, 64, true},
       audio::LoopFault::kNone,
       false,
       kErrLoopUnsupported.text()},
      {"rate the resampler refuses",
       audio::LoopFault::kNone,
       {"a", "a"},
       {2, 900000, 32, true},
       audio::LoopFault::kNone,
       true,
       kErrLoopUnsupported.text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAudio audio;
    audio.SetRenderFault(c.render);
    audio.AddDevice("a", c.format, c.open);
    audio.SetDefaults(c.ids);
    ResamplerFactory refuse = [](int, std::unique_ptr<Resampler>*) {
      return base::Error::New("частота не поддерживается");
    };
    auto in =
        NewLoopback(sink_.Handler(), c.refuse_rate ? refuse : nullptr, {&audio, &clock_, &clock_});
    EXPECT_EQ(in->Start().text(), c.want);
    EXPECT_EQ(audio.OpenStreams(), 0);
    EXPECT_EQ(audio.Log().back(), "exit");  // the worker has ended
    in->Stop();
  }
}

TEST_F(LoopbackScript, LaterFailureWaitsASecondAndReopensSilently) {
  auto in = StartThenLose();
  EXPECT_EQ(audio_.Count("render"), 1);
  // Still gone after the wait: another second.
  clock_.Advance(milliseconds(1000));
  // times is 2 because the wait reached in StartThenLose is already in the record.
  ASSERT_TRUE(WaitSleep(clock_, milliseconds(1000), 2));
  // Each retry is a whole new pass, so the render entry appears once more.
  EXPECT_EQ(audio_.Count("render"), 2);
  audio_.AddDevice("a", kFloat16k);
  clock_.Advance(milliseconds(1000));
  ASSERT_TRUE(audio_.WaitFor("open a", 2));
  in->Stop();
}

// Nothing advances the clock here, so Stop can return only if it wakes the sleeping worker itself.
// The log's last entry shows that the worker has ended by then.
TEST_F(LoopbackScript, StopDuringTheRetryWaitIsPrompt) {
  auto in = StartThenLose();
  in->Stop();  // the simulated second never passes
  EXPECT_EQ(audio_.Log().back(), "exit");
}

TEST_F(LoopbackScript, DefaultChangeSeenAtTheTwoSecondLookReopensAtOnce) {
  audio_.AddDevice("a", kFloat16k);
  audio_.AddDevice("b", kFloat16k);
  audio_.SetDefaults({"a", "a"});
  auto in = Make();
  ASSERT_TRUE(in->Start().ok());
  // The same device in other letters is no change.
  audio_.SetDefaults({"A", "A"});
  // The first ids entry comes from opening; the second is the periodic look, made after the
  // defaults were respelled in capitals.
  ASSERT_TRUE(AdvanceUntil([&] { return audio_.Count("ids") == 2; }));
  audio_.SetDefaults({"b", "b"});
  clock_.Advance(milliseconds(2001));
  ASSERT_TRUE(AdvanceUntil([&] { return audio_.Count("open b") == 1; }));
  in->Stop();
  EXPECT_EQ(audio_.Count("open a"), 1);
  auto sleeps = clock_.sleeps();
  // A changed default is no failure, so the reopening skips the one-second wait.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), milliseconds(1000)), 0);
  // One pass for a and one for b. Taking the capitals for a change would have added a third.
  EXPECT_EQ(audio_.Count("render"), 2);
}

}  // namespace
}  // namespace win
