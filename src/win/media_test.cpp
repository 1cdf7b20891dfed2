/*
 * Runs DecodeAudio over fixture files and checks downmix, hrErr and RateKeeper on data built in
 * memory. Most decoding tests go through Decode, which gathers what the handler receives into a
 * Decoded. Lossy codecs rule out comparing samples one by one, so Rms, Frequency and
 * BestCorrelation measure loudness, pitch and shape instead. The handler-error test calls
 * DecodeAudio directly, because the handler inside Decode reports success on each call.
 */
#include "win/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace win {
namespace {

std::string Fixture(const std::string& name) {
  return std::string(SLOGAR_BINARY_DIR) + "/fixtures/media/" + name;
}

// Everything one DecodeAudio call handed over.
struct Decoded {
  base::Error err;
  std::vector<float> samples;
  std::vector<int> rates;  // one per call
  std::vector<double> progress;
  std::vector<double> durations;

  // The rate of the first block, or 0 when the handler was never called; seconds() relies on that
  // 0 to avoid dividing by it. Samples are mono, so 16000 of them at 16000 Hz make 1 s.
  int rate() const { return rates.empty() ? 0 : rates.front(); }
  double seconds() const { return rate() ? static_cast<double>(samples.size()) / rate() : 0; }
};

Decoded Decode(const std::string& path) {
  Decoded d;
  d.err = DecodeAudio(
      path, [&](std::span<const float> samples, int rate, double progress, double duration) {
        EXPECT_FALSE(samples.empty());
        // The samples are copied during the call because the span may point into a buffer the
        // decoder refills for its next block.
        d.samples.insert(d.samples.end(), samples.begin(), samples.end());
        d.rates.push_back(rate);
        d.progress.push_back(progress);
        d.durations.push_back(duration);
        return base::Error();
      });
  return d;
}

// Squares are summed in double so that long recordings lose little precision. An empty span gives
// 0 rather than 0/0.
double Rms(std::span<const float> x) {
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// The largest normalised cross-correlation of `a` and `b` over shifts of up
// to `max_lag` samples (codecs delay and pad the signal a little).
double BestCorrelation(const std::vector<float>& a, const std::vector<float>& b, int max_lag) {
  // The lowest value a correlation can have, and also the result when no shift gives an overlap
  // with some energy on both sides.
  double best = -1;
  for (int lag = -max_lag; lag <= max_lag; lag += 1) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      const int64_t j = static_cast<int64_t>(i) + lag;
      // Both energies are summed over the overlap alone, so samples pushed past the end of b by
      // the shift don't lower the score. With lag 3, a[0] is compared with b[3], which fits a copy
      // delayed by 3 samples.
      if (j < 0 || j >= static_cast<int64_t>(b.size())) continue;
      ab += static_cast<double>(a[i]) * b[j];
      aa += static_cast<double>(a[i]) * a[i];
      bb += static_cast<double>(b[j]) * b[j];
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

// Upward zero crossings per second, for the frequency of a sine.
double Frequency(std::span<const float> x, int rate) {
  int crossings = 0;
  // Counting zero only on the right-hand side makes a sample of exactly 0 count once: -0.1, 0, 0.1
  // is one crossing.
  for (size_t i = 1; i < x.size(); ++i) crossings += x[i - 1] < 0 && x[i] >= 0;
  // Needs a non-empty span, as an empty one gives 0/0. Over 1 s of sound, one crossing more or
  // less moves the result by 1 Hz.
  return crossings * static_cast<double>(rate) / static_cast<double>(x.size());
}

// Only for files with a known duration: without one, progress is -1 and fails the lower bound.
void ExpectProgressSound(const Decoded& d) {
  for (size_t i = 0; i < d.progress.size(); ++i) {
    EXPECT_GE(d.progress[i], 0.0) << i;
    EXPECT_LE(d.progress[i], 1.0) << i;
    if (i > 0) {
      EXPECT_GE(d.progress[i], d.progress[i - 1]) << i;
    }
  }
}

TEST(DecodeAudioTest, SpeechInLossyFormatsMatchesTheWav) {
  const Decoded wav = Decode(Fixture("speech.wav"));
  ASSERT_TRUE(wav.err.ok()) << wav.err.text();
  EXPECT_EQ(wav.rate(), 22050);
  EXPECT_NEAR(wav.seconds(), 4.54, 0.01);
  EXPECT_GT(Rms(wav.samples), 0.01);

  // The last name is not ASCII, so it also covers turning a UTF-8 path into what the platform
  // opens.
  for (const char* name : {"speech.mp3", "speech.m4a", "speech.ogg", "речь.mp3"}) {
    SCOPED_TRACE(name);
    const Decoded d = Decode(Fixture(name));
    ASSERT_TRUE(d.err.ok()) << d.err.text();
    EXPECT_EQ(d.rate(), 22050);
    EXPECT_TRUE(std::all_of(d.rates.begin(), d.rates.end(), [](int r) { return r == 22050; }));
    EXPECT_NEAR(d.seconds(), wav.seconds(), 0.08);
    EXPECT_NEAR(d.durations.front(), wav.seconds(), 0.08);
    EXPECT_NEAR(Rms(d.samples), Rms(wav.samples), 0.1 * Rms(wav.samples));
    // 40 samples at 22050 Hz are about 1.8 ms, so a longer codec delay left in the output would
    // fail here even if the speech sounded right.
    EXPECT_GT(BestCorrelation(wav.samples, d.samples, 40), 0.9);
    ExpectProgressSound(d);
    // On Windows progress is taken from the time stamp of a block, not its end, so the last value
    // may stay a little under 1.
    EXPECT_GT(d.progress.back(), 0.9);
  }
}

TEST(DecodeAudioTest, StereoIsTheAverageOfItsChannels) {
  const Decoded d = Decode(Fixture("stereo.wav"));
  ASSERT_TRUE(d.err.ok()) << d.err.text();
  ASSERT_EQ(d.rate(), 16000);
  ASSERT_EQ(d.samples.size(), 16000u);
  // At 16000 Hz the 1000 Hz tone repeats every 16 samples, and 97 leaves a remainder of 1, so
  // successive checks walk through all 16 of its phases.
  for (size_t n = 0; n < d.samples.size(); n += 97) {
    const double t = static_cast<double>(n) / 16000;
    const double left = 0.5 * std::sin(2 * std::numbers::pi * 440 * t);
    const double right = 0.25 * std::sin(2 * std::numbers::pi * 1000 * t);
    // The tolerance is one 16-bit step.
    EXPECT_NEAR(d.samples[n], (left + right) / 2, 1.0 / 32768) << n;
  }
}

TEST(DecodeAudioTest, OppositeChannelsCancel) {
  // Alone, either channel has an RMS of about 0.35; lossy stereo coding
  // leaves a little.
  for (const char* name : {"opposite.wav", "opposite.m4a", "opposite.mp3"}) {
    SCOPED_TRACE(name);
    const Decoded d = Decode(Fixture(name));
    ASSERT_TRUE(d.err.ok()) << d.err.text();
    EXPECT_NEAR(d.seconds(), 1.0, 0.1);
    // A tenth of one channel's level, so taking a single channel instead of the average would
    // fail.
    EXPECT_LT(Rms(d.samples), 0.035);
  }
}

TEST(DecodeAudioTest, VideoGivesItsSoundTrack) {
  const Decoded d = Decode(Fixture("video.mp4"));
  ASSERT_TRUE(d.err.ok()) << d.err.text();
  EXPECT_EQ(d.rate(), 44100);
  EXPECT_NEAR(d.seconds(), 2.0, 0.05);
  EXPECT_NEAR(d.durations.front(), 2.0, 0.05);
  EXPECT_NEAR(Frequency(d.samples, d.rate()), 440, 5);
  ExpectProgressSound(d);
}

TEST(DecodeAudioTest, FirstAudioTrackEvenWhenALaterOneIsTheDefault) {
  const Decoded d = Decode(Fixture("two_tracks.mkv"));
  ASSERT_TRUE(d.err.ok()) << d.err.text();
  EXPECT_EQ(d.rate(), 8000);
  EXPECT_NEAR(d.seconds(), 1.0, 0.01);
  EXPECT_NEAR(Frequency(d.samples, d.rate()), 440, 5);
}

TEST(DecodeAudioTest, KeepsTheFirstRateWhenTheStreamChangesMidway) {
  // 3 s at 22050 Hz mono, then 1 s at 44100 Hz stereo, both a 440 Hz sine.
  const Decoded d = Decode(Fixture("ratechange.mp3"));
  ASSERT_TRUE(d.err.ok()) << d.err.text();
  EXPECT_TRUE(std::all_of(d.rates.begin(), d.rates.end(), [](int r) { return r == 22050; }));
  // Left at 44100 Hz, the last second would count as two at 22050 Hz and give about 5 s.
  EXPECT_NEAR(d.seconds(), 4.0, 0.15);
  // Resampled, the second part still sounds at 440 Hz (not 220 Hz).
  const std::span<const float> tail(d.samples.end() - 11025, d.samples.end() - 1000);
  // The tail holds 10025 samples, about 0.45 s from inside the last second; one crossing there is
  // worth about 2.2 Hz.
  EXPECT_NEAR(Frequency(tail, 22050), 440, 10);
  ExpectProgressSound(d);
}

TEST(DecodeAudioTest, NoDurationGivesProgressMinusOne) {
  const Decoded d = Decode(Fixture("piped.mkv"));
  ASSERT_TRUE(d.err.ok()) << d.err.text();
  EXPECT_EQ(d.rate(), 16000);
  EXPECT_NEAR(d.seconds(), 2.0, 0.05);
  // Without this check both loops below would pass on a decode that delivered nothing.
  ASSERT_FALSE(d.progress.empty());
  for (double p : d.progress) EXPECT_EQ(p, -1);
  for (double s : d.durations) EXPECT_EQ(s, 0);
}

TEST(DecodeAudioTest, ProgressIsClampedAndNeverGoesBack) {
  // Two chained links of 2 s and 1 s: the time stamps restart at the second
  // link, and the file reports the last link's 1 s as its duration.
  const Decoded d = Decode(Fixture("chained.ogg"));
  ASSERT_TRUE(d.err.ok()) << d.err.text();
  EXPECT_NEAR(d.seconds(), 3.0, 0.1);
  EXPECT_NEAR(d.durations.front(), 1.0, 0.01);
  ExpectProgressSound(d);
  // A stamp of 1.5 s over a duration of 1 s gives 1.5, which is clamped to 1, and the restarted
  // stamps must not pull it down again.
  EXPECT_EQ(d.progress.back(), 1.0);
}

TEST(DecodeAudioTest, Failures) {
  const struct {
    const char* name;
    std::string path;
    base::Error want;
  } cases[] = {
      {"video without sound", Fixture("silent_video.mp4"), kErrNoAudioTrack},
      {"random bytes named .mp3", Fixture("random.mp3"), kErrMediaFormat},
      {"sound data all garbled", Fixture("garbled.m4a"), kErrMediaFormat},
      {"not a media file", Fixture("media_manifest.txt"), kErrMediaFormat},
      {"no channels", Fixture("no_channels.wav"), kErrTrackFormat},
      {"missing file", Fixture("missing.mp3"), kErrMediaNotFound},
      // A name never chooses a protocol of its own.
      {"network name", "http://127.0.0.1:9/speech.mp3", kErrMediaNotFound},
      {"concatenation", "concat:" + Fixture("speech.wav") + "|" + Fixture("speech.wav"),
       kErrMediaNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest allows one stderr capture at a time, so each must be collected before the next
    // case starts; keep early exits out from between the two.
    testing::internal::CaptureStderr();
    const Decoded d = Decode(c.path);
    // FFmpeg's own messages never reach standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(d.err.Is(c.want)) << d.err.text();
    EXPECT_TRUE(d.samples.empty());
  }
}

// Bad packets in the middle cost some sound but not the decode, unlike garbled.m4a above, where
// nothing can be decoded and an error comes back.
TEST(DecodeAudioTest, DamagedPacketsAreSkipped) {
  const Decoded whole = Decode(Fixture("speech.m4a"));
  const Decoded d = Decode(Fixture("damaged.m4a"));  // 2 KiB overwritten midway
  ASSERT_TRUE(d.err.ok()) << d.err.text();
  EXPECT_LT(d.samples.size(), whole.samples.size());
  EXPECT_GT(d.seconds(), 0.9 * whole.seconds());
}

TEST(DecodeAudioTest, HandlerErrorStopsTheDecoding) {
  const base::Error stop = base::Error::New("хватит");
  int calls = 0;
  base::Error err =
      DecodeAudio(Fixture("speech.mp3"), [&](std::span<const float>, int, double, double) {
        ++calls;
        return stop;
      });
  // The handler's own error must come back as it is, not wrapped or replaced by a decoding error.
  EXPECT_TRUE(err.Is(stop)) << err.text();
  EXPECT_EQ(calls, 1);
}

// Copies the floats in the machine's own byte order, four bytes each.
std::vector<std::byte> Floats(std::initializer_list<float> values) {
  std::vector<std::byte> bytes(values.size() * 4);
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

// Spells 16-bit samples byte by byte, which pins down the byte order downmix expects.
std::vector<std::byte> Bytes(std::initializer_list<uint8_t> values) {
  std::vector<std::byte> bytes;
  for (uint8_t v : values) bytes.push_back(static_cast<std::byte>(v));
  return bytes;
}

// Each output is the mean of one frame: 0.5 and 0.25 give 0.375, and 16-bit 0x8000 and 0xC000 give
// (-1 - 0.5) / 2 = -0.75. Five floats in 3 channels hold one full frame, and the two left over are
// dropped. Zero channels must give an empty result rather than a division by zero.
TEST(DownmixTest, AveragesWholeFrames) {
  const struct {
    const char* name;
    std::vector<std::byte> bytes;
    int channels;
    SampleFormat format;
    std::vector<float> want;
  } cases[] = {
      {"float mono", Floats({0.5f, -0.25f}), 1, SampleFormat::kFloat32, {0.5f, -0.25f}},
      {"float stereo",
       Floats({0.5f, 0.25f, -1.0f, 1.0f}),
       2,
       SampleFormat::kFloat32,
       {0.375f, 0.0f}},
      {"float 3 channels, partial frame",
       Floats({0.3f, 0.3f, 0.3f, 0.9f, 0.9f}),
       3,
       SampleFormat::kFloat32,
       {0.3f}},
      // Little-endian: 0x4000 = 0.5, 0xC000 = -0.5, 0x8000 = -1, 0x7FFF just under 1.
      {"int16 stereo",
       Bytes({0x00, 0x40, 0x00, 0x00, 0x00, 0x80, 0x00, 0xC0}),
       2,
       SampleFormat::kInt16,
       {0.25f, -0.75f}},
      {"int16 mono, partial frame",
       Bytes({0xFF, 0x7F, 0x01}),
       1,
       SampleFormat::kInt16,
       {32767.0f / 32768}},
      {"no channels", Floats({0.5f}), 0, SampleFormat::kFloat32, {}},
  };
  std::vector<float> out = {9, 9, 9, 9, 9};  // replaced, not appended to
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    downmix(c.bytes, c.channels, c.format, &out);
    ASSERT_EQ(out.size(), c.want.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.want[i]) << i;
  }
}

// Recognised codes replace the caller's phrase with a fixed error; others keep the phrase and add
// the code as eight hex digits, so 0x1a is padded to 0x0000001A.
TEST(HrErrTest, Texts) {
  EXPECT_TRUE(hrErr("звуковая дорожка", static_cast<int32_t>(0xC00D36B3)).Is(kErrNoAudioTrack));
  EXPECT_EQ(hrErr("не открылся файл", static_cast<int32_t>(0xC00D36C4)).text(),
            "Windows не умеет читать этот формат — сохраните звук в mp3, m4a или wav");
  EXPECT_EQ(hrErr("чтение звука", static_cast<int32_t>(0x80070005)).text(),
            "чтение звука: ошибка 0x80070005");
  EXPECT_EQ(hrErr("COM", 0x1a).text(), "COM: ошибка 0x0000001A");
  for (uint32_t missing : {0x80070002u, 0x80070003u, 0x8007007Bu}) {
    EXPECT_TRUE(hrErr("не открылся файл", static_cast<int32_t>(missing)).Is(kErrMediaNotFound))
        << std::hex << missing;
  }
}

TEST(RateKeeperTest, KeepsTheFirstRate) {
  RateKeeper keeper;
  const std::vector<float> first(100, 0.25f);
  // Comparing pointers proves that a block already at the first rate is not copied, so the result
  // lives only as long as the input.
  EXPECT_EQ(keeper.Convert(first, 16000).data(), first.data());  // passed through as it is
  EXPECT_EQ(keeper.rate(), 16000);
  // A ramp at half the rate comes out at the first rate: twice the samples,
  // exactly on the line (linear interpolation reproduces a ramp).
  std::vector<float> ramp(1000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1000.0f;
  std::vector<float> out;
  // Blocks of 300, 300, 300 and 100 samples put joins inside the ramp, where the keeper has to
  // interpolate between the end of one block and the start of the next.
  for (size_t at = 0; at < ramp.size(); at += 300) {
    auto part = std::span<const float>(ramp).subspan(at, std::min<size_t>(300, ramp.size() - at));
    auto got = keeper.Convert(part, 8000);
    out.insert(out.end(), got.begin(), got.end());
  }
  EXPECT_EQ(keeper.rate(), 16000);
  // The last input sample has no right neighbour to interpolate towards, so the count may fall
  // slightly short of 2000.
  ASSERT_NEAR(static_cast<double>(out.size()), 2.0 * ramp.size(), 2);
  for (size_t k = 0; k < out.size(); ++k) {
    // Output 1 lies halfway between 0 and 0.001, which is 1/2000. Output 0 must be 0, so the
    // earlier 0.25 samples must not leak into the ramp.
    ASSERT_NEAR(out[k], static_cast<float>(k) / 2000.0f, 1e-5) << k;
  }
}

TEST(RateKeeperTest, OutputDoesNotDependOnHowTheBlocksAreCut) {
  // 0.1 s of sound, 44 cycles, so a single crossing is worth about 10 Hz in the last check.
  std::vector<float> sine(4410);
  for (size_t i = 0; i < sine.size(); ++i) {
    sine[i] =
        static_cast<float>(std::sin(2 * 3.14159265358979 * 440 * static_cast<double>(i) / 44100));
  }
  auto run = [&](size_t cut) {
    RateKeeper keeper;
    // The result is dropped on purpose: it may point into the temporary vector, which is gone
    // after this statement.
    keeper.Convert(std::vector<float>(10), 22050);  // the first rate
    std::vector<float> out;
    for (size_t at = 0; at < sine.size(); at += cut) {
      auto got = keeper.Convert(
          std::span<const float>(sine).subspan(at, std::min(cut, sine.size() - at)), 44100);
      out.insert(out.end(), got.begin(), got.end());
    }
    return out;
  };
  const std::vector<float> whole = run(sine.size());
  // Equality is exact, so the keeper's position must not pick up rounding that depends on the
  // cuts. Blocks of one sample also cover calls too short to yield any output at half the rate.
  EXPECT_EQ(run(1), whole);
  EXPECT_EQ(run(441), whole);
  EXPECT_EQ(run(1000), whole);
  // Still a 440 Hz tone at 22050 Hz.
  EXPECT_NEAR(Frequency(whole, 22050), 440, 10);
}

}  // namespace
}  // namespace win
