/*
 * Exercises name cleaning and media conversion with scripted decoders in place of real media
 * files. ToneDecoder feeds sine blocks to the handler and moves the fake clock, while the fixture
 * supplies a scratch folder, a set wall time and a JobRecorder that collects the status lines. The
 * tests then compare the returned errors, the recordings on disk and the recorded statuses.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "asr/wav.h"
#include "base/path.h"
#include "core/job_testing.h"
#include "core/jobs.h"
#include "core/records.h"
#include "win/files.h"
#include "win/scratch_fake.h"

namespace core {
namespace {

using testing::JobRecorder;
using testing::Status;
using namespace std::chrono_literals;

TEST(ImportName, CleansTheFileName) {
  std::string seventy;  // 70 two-byte letters: 60 of them stay
  for (int i = 0; i < 70; ++i) seventy += "я";
  struct Case {
    std::string path, name;
  } cases[] = {
      {"/home/u/Запись: встреча?  итог.mp3", "Запись_встреча_итог"},
      {"C:\\Users\\u\\a b.m4a", "a_b"},
      {"  talk .mp4", "talk"},
      {"___x_y___.wav", "x_y"},
      {"a<>|\"*b.wav", "a_b"},
      {"a\tb\nc\x01"
       "d.ogg",
       "a_b_c_d"},
      {"a\u00a0b.ogg", "a_b"},  // no-break space is white space too
      {"name.with.dots.ogg", "name.with.dots"},
      {"dir.d/noext", "noext"},
      {".mp3", ""},
      {"???.mp3", ""},
      {seventy + ".mp3", seventy.substr(0, 60 * 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ImportName(c.path), c.name);
  }
}

// Hands `seconds` of a 440 Hz tone at `rate` in blocks of `block` seconds,
// moving the clock `step` per block; progress is the share done, or −1.
DecodeFn ToneDecoder(base::FakeClock* clock, int rate, double seconds, double block,
                     std::chrono::milliseconds step, bool know_duration = true,
                     base::Error fail = {}) {
  return [=](const std::string& path, const MediaBlockFn& handler) -> base::Error {
    (void)path;
    // Lengths are rounded to whole samples: 0.29 s at 16000 Hz in 0.1 s blocks gives 4640 samples,
    // sent as 1600, 1600 and 1440.
    const int64_t total = std::llround(seconds * rate);
    const int64_t n = std::llround(block * rate);
    int64_t done = 0;
    while (done < total) {
      std::vector<float> x(static_cast<size_t>(std::min(n, total - done)));
      for (size_t i = 0; i < x.size(); ++i) {
        // The phase follows the sample's index from the start of the stream, not of the block, so
        // the tone runs on smoothly across block borders.
        x[i] = 0.5f * static_cast<float>(
                          std::sin(2 * std::numbers::pi * 440 *
                                   static_cast<double>(done + static_cast<int64_t>(i)) / rate));
      }
      done += static_cast<int64_t>(x.size());
      // The clock moves before the handler runs, so the converter already sees this block's time
      // when it decides whether to report.
      clock->Advance(step);
      const double progress =
          know_duration ? static_cast<double>(done) / static_cast<double>(total) : -1;
      if (base::Error err = handler(x, rate, progress, know_duration ? seconds : 0)) return err;
    }
    // A scripted error comes after the last block, when audio has already been passed on for
    // writing.
    return fail;
  };
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const Record& r : ListRecords(folder)) names.push_back(r.Name);
  return names;
}

class ConvertMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 2025-03-07 14:05:09 local time.
    std::tm t{};
    // tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025.
    t.tm_year = 125, t.tm_mon = 2, t.tm_mday = 7, t.tm_hour = 14, t.tm_min = 5, t.tm_sec = 9;
    // A negative value makes mktime work out daylight saving itself, so the hour stays 14 in
    // whatever time zone the test runs.
    t.tm_isdst = -1;
    job_.clock.SetWallTime(std::chrono::system_clock::from_time_t(std::mktime(&t)));
  }

  base::Error Convert(const DecodeFn& decode, std::string* wav) {
    // The colon and blank in this path show both uses of the name: status lines keep it as it is,
    // the recording gets "Встреча_итог".
    return ConvertMedia(job_.Context(), decode, dir_.path(), "/media/Встреча: итог.mp3", wav);
  }

  win::ScratchDir dir_{"import"};
  JobRecorder job_;
};

TEST_F(ConvertMediaTest, AnyRateBecomesSixteenKilohertz) {
  for (int rate : {44100, 48000, 16000}) {
    SCOPED_TRACE(rate);
    std::string wav;
    ASSERT_TRUE(Convert(ToneDecoder(&job_.clock, rate, 2, 0.1, 10ms), &wav).ok());
    std::string bytes;
    ASSERT_TRUE(win::ReadFile(wav, &bytes).ok());
    std::vector<float> x;
    int got_rate = 0;
    ASSERT_TRUE(asr::ReadWav(bytes, &x, &got_rate).ok());
    EXPECT_EQ(got_rate, 16000);
    // Two seconds at 16 kHz are 32000 samples, whatever the source rate; one sample of rounding is
    // allowed.
    EXPECT_NEAR(static_cast<double>(x.size()), 32000, 1);
    double energy = 0;  // the tone keeps its level: RMS 0.5 ÷ √2
    // Leaves out 1600 samples (0.1 s) at both ends, where the resampler's edges may disturb the
    // level; the divisor below drops the same 3200.
    for (size_t i = 1600; i < x.size() - 1600; ++i) energy += x[i] * x[i];
    EXPECT_NEAR(std::sqrt(energy / static_cast<double>(x.size() - 3200)), 0.3536, 0.005);
    std::filesystem::remove(base::PathFromUtf8(wav));
  }
}

TEST_F(ConvertMediaTest, ARateChangeMidwayKeepsBothStretches) {
  DecodeFn decode = [&](const std::string& path, const MediaBlockFn& handler) -> base::Error {
    // Plays two decoders in a row through one handler, so the converter meets 22050 Hz while its
    // 48000 Hz resampler is still open.
    if (base::Error err = ToneDecoder(&job_.clock, 48000, 1, 0.1, 0ms)(path, handler)) return err;
    return ToneDecoder(&job_.clock, 22050, 1, 0.1, 0ms)(path, handler);
  };
  std::string wav;
  ASSERT_TRUE(Convert(decode, &wav).ok());
  // One second from each stretch. The tolerance is 16 samples, so a larger loss at the switch
  // would show.
  EXPECT_NEAR(ListRecords(dir_.path())[0].Seconds, 2.0, 0.001);
}

TEST_F(ConvertMediaTest, ProgressAtMostEveryThreeHundredMilliseconds) {
  struct Case {
    std::string name;
    bool know_duration;
    std::vector<std::string> statuses;
  } cases[] = {
      {"percent",
       true,
       {"Достаю звук из Встреча: итог.mp3…", "Достаю звук из Встреча: итог.mp3: 30%",
        "Достаю звук из Встреча: итог.mp3: 60%", "Достаю звук из Встреча: итог.mp3: 90%"}},
      {"seconds without a duration",
       false,
       {"Достаю звук из Встреча: итог.mp3…", "Достаю звук из Встреча: итог.mp3: 3 с",
        "Достаю звук из Встреча: итог.mp3: 6 с", "Достаю звук из Встреча: итог.mp3: 9 с"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is shared by all cases of the test, so earlier lines must go before the exact
    // comparison.
    job_.statuses.clear();
    std::string wav;
    // Ten blocks of 1 s, 100 ms apart.
    ASSERT_TRUE(Convert(ToneDecoder(&job_.clock, 16000, 10, 1, 100ms, c.know_duration), &wav).ok());
    // The opening line is not paced. After it, 300 ms have passed at blocks 3, 6 and 9, which
    // gives 30, 60 and 90 percent, or 3, 6 and 9 seconds written; block 10 comes only 100 ms after
    // the last report and stays silent.
    EXPECT_EQ(job_.Of(KindInfo), c.statuses);
  }
}

TEST_F(ConvertMediaTest, NamesByImportTimeAndNeverOverwrites) {
  std::string first, second, failed = "untouched";
  ASSERT_TRUE(Convert(ToneDecoder(&job_.clock, 16000, 1, 0.5, 0ms), &first).ok());
  ASSERT_TRUE(Convert(ToneDecoder(&job_.clock, 16000, 2, 0.5, 0ms), &second).ok());
  // A third import in the same second fails midway: only its own file goes.
  EXPECT_FALSE(
      Convert(ToneDecoder(&job_.clock, 16000, 1, 0.5, 0ms, true, base::Error::New("ошибка чтения")),
              &failed)
          .ok());
  // The zero steps keep the clock still, so both imports want the same name and the second gets
  // "-2".
  EXPECT_EQ(first, dir_.Join("2025-03-07_14-05-09_Встреча_итог.wav"));
  EXPECT_EQ(second, dir_.Join("2025-03-07_14-05-09_Встреча_итог-2.wav"));
  EXPECT_EQ(failed, "untouched");
  const std::vector<Record> records = ListRecords(dir_.path());
  ASSERT_EQ(records.size(), 2u);
  // The different lengths tell the two apart: the later, 2 s recording is listed first, and
  // neither was harmed by the failed import.
  EXPECT_DOUBLE_EQ(records[0].Seconds, 2.0);
  EXPECT_DOUBLE_EQ(records[1].Seconds, 1.0);
}

TEST_F(ConvertMediaTest, FailuresLeaveNoFile) {
  const base::Error not_found = base::Error::New("файл не найден");
  // Fails before any block, yet the recording has been created by then, so it still has to be
  // removed.
  DecodeFn missing = [&](const std::string&, const MediaBlockFn&) { return not_found; };
  DecodeFn no_blocks = [](const std::string&, const MediaBlockFn&) { return base::Error(); };
  // The rate reaches the resampler's constructor function, whose error must come back through the
  // handler unchanged.
  DecodeFn rate_zero = [](const std::string&, const MediaBlockFn& handler) {
    std::vector<float> x(100);
    return handler(x, 0, -1, 0);
  };
  struct Case {
    std::string name;
    DecodeFn decode;
    std::string error;
  } cases[] = {
      {"missing file", missing, "файл не найден"},
      {"decoding fails midway",
       ToneDecoder(&job_.clock, 48000, 2, 0.5, 0ms, true, base::Error::New("ошибка чтения")),
       "ошибка чтения"},
      {"no audio", no_blocks, "звука в файле нет или он слишком короткий"},
      {"0.29 s", ToneDecoder(&job_.clock, 16000, 0.29, 0.1, 0ms),
       "звука в файле нет или он слишком короткий"},
      {"rate 0", rate_zero, asr::kErrBadRate.text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job_.statuses.clear();
    // The marker proves that a failed conversion leaves the caller's path alone.
    std::string wav = "untouched";
    base::Error err = Convert(c.decode, &wav);
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(wav, "untouched");
    EXPECT_EQ(job_.statuses.back(), (Status{"Импорт Встреча: итог.mp3: " + c.error, KindError}));
    EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{});
  }
  // 0.3 s is enough.
  std::string wav;
  // 0.3 s is 4800 samples, exactly the limit, and the check refuses only shorter audio.
  EXPECT_TRUE(Convert(ToneDecoder(&job_.clock, 16000, 0.3, 0.1, 0ms), &wav).ok());
}

TEST_F(ConvertMediaTest, StopsBetweenBlocks) {
  int blocks = 0;
  DecodeFn decode = [&](const std::string&, const MediaBlockFn& handler) -> base::Error {
    std::vector<float> x(16000, 0.5f);
    // Nothing but an error from the handler ends this loop, so a converter that ignored the stop
    // flag would hang the test.
    for (;;) {
      // The flag is set before the third block is handed over: two blocks are written, the third
      // is refused, and the count ends at 3.
      if (++blocks == 3) job_.stop.store(1);
      if (base::Error err = handler(x, 16000, -1, 0)) return err;
    }
  };
  std::string wav;
  EXPECT_TRUE(Convert(decode, &wav).Is(base::kErrCancelled));
  EXPECT_EQ(blocks, 3);
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{});
}

TEST_F(ConvertMediaTest, MissingRecordsFolder) {
  std::string wav;
  base::Error err = ConvertMedia(job_.Context(), ToneDecoder(&job_.clock, 16000, 1, 1, 0ms),
                                 dir_.Join("gone"), "a.mp3", &wav);
  EXPECT_FALSE(err.ok());
  // Creating the recording fails before the opening progress line, so the error is the only
  // status.
  EXPECT_EQ(job_.statuses, (std::vector<Status>{{"Импорт a.mp3: " + err.text(), KindError}}));
}

}  // namespace
}  // namespace core
