/*
 * Checks the WAV code at the level of bytes and samples. Prepared files go through two reading
 * routes, the whole file at once and a stretch at a time, and both must agree on samples, rate and
 * error. Writer tests run either on real files in a temporary directory or on a string posing as a
 * disk of limited size, where a full disk can be staged and the bytes inspected directly. Backing
 * strings and directories are declared before the writers that use them, so they outlive a writer
 * that closes itself on destruction.
 */
#include "asr/wav.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "asr/fixtures_testing.h"
#include "base/path.h"
#include "win/files.h"

namespace asr {
namespace {

using testing::ReadFixture;

// An in-memory file on a disk with room for `capacity` bytes: a write that
// grows the file past it keeps the part that fitted and fails.
class MemFile : public win::RwFile {
 public:
  // The string is borrowed, not owned, and must outlive the writer, whose destructor may still
  // write a header into it.
  MemFile(std::string* data, int64_t capacity) : data_(data), capacity_(capacity) {}
  base::Error WriteAt(int64_t offset, std::string_view bytes, int64_t* written) override {
    const auto size = static_cast<int64_t>(bytes.size());
    *written = std::clamp<int64_t>(capacity_ - offset, 0, size);
    // The string grows but never shrinks here, so rewriting the header at offset 0 leaves the
    // samples behind it in place.
    if (static_cast<int64_t>(data_->size()) < offset + *written) {
      data_->resize(static_cast<size_t>(offset + *written));
    }
    data_->replace(static_cast<size_t>(offset), static_cast<size_t>(*written),
                   bytes.substr(0, static_cast<size_t>(*written)));
    // The fitting bytes are already stored and counted when the error is returned, so the caller
    // can work out how many whole samples arrived.
    if (*written < size) return kErrDiskFull;
    return {};
  }
  base::Error Close() override { return {}; }

  inline static const base::Error kErrDiskFull = base::Error::New("на диске нет места");

 private:
  std::string* data_;
  int64_t capacity_;
};

// The pattern tools/make_audio_fixtures.py writes into writer_reference.wav.
std::vector<float> WriterPattern() {
  std::vector<float> x(300);
  for (int i = 0; i < 300; ++i) {
    // The values run within ±1000/900, about ±1.11, so some need clamping. For i = 4, 31676 % 2001
    // is 1661, which gives 661/900, about 0.734.
    x[static_cast<size_t>(i)] = static_cast<float>(((i * 7919 % 2001) - 1000) / 900.0);
  }
  // The first four values pin both sides of full scale: 1.5 clamps to 32767, while 0.99999 × 32767
  // = 32766.67 truncates to 32766.
  x[0] = 1.5f;
  x[1] = -1.5f;
  x[2] = 0.99999f;
  x[3] = -0.99999f;
  return x;
}

class TempDir {
 public:
  // Process id and test name keep concurrent runs apart, and leftovers under the same name are
  // removed first. The name comes from the running test, so construct this inside a test body.
  TempDir() {
    path_ = base::PathToUtf8(std::filesystem::temp_directory_path()) + "/slogar-wav-" +
            std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(base::PathFromUtf8(path_));
    EXPECT_TRUE(win::MakeDirs(path_).ok());
  }
  ~TempDir() { std::filesystem::remove_all(base::PathFromUtf8(path_)); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(ReadWav, Cases) {
  // Dividing by a power of two is exact for these values, so the floats can be compared with
  // EXPECT_EQ.
  const float a = 16384 / 32768.0f, top = 32767 / 32768.0f, one = 1 / 32768.0f;
  const std::vector<float> all = {0, a, -a, top, -1, one};
  struct Case {
    const char* file;
    const base::Error* err;
    int rate;
    std::vector<float> samples;
  };
  // A null error means the file must read. The stereo case expects every second value of the list:
  // the frames (0, a), (-a, top), (-1, one) have the first channel 0, -a, -1.
  const Case cases[] = {
      {"list_first", nullptr, 8000, all},      {"odd_chunk", nullptr, 11025, all},
      {"stereo", nullptr, 44100, {0, -a, -1}}, {"default_format", nullptr, 16000, all},
      {"data_past_end", nullptr, 16000, all},  {"data_size_max", nullptr, 16000, all},
      {"eight_bit", &kErrNot16Bit, 0, {}},     {"float", &kErrNot16Bit, 0, {}},
      {"fmt_cut_off", &kErrNoWavData, 0, {}},  {"no_data", &kErrNoWavData, 0, {}},
      {"rate_zero", &kErrBadWavRate, 0, {}},   {"header_only", &kErrNotWav, 0, {}},
      {"not_riff", &kErrNotWav, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string name = std::string("case_") + c.file + ".wav";
    std::vector<float> samples;
    int rate = -1;
    base::Error err = ReadWav(ReadFixture(name), &samples, &rate);
    // The file read a stretch at a time says the same.
    WavFile file;
    base::Error open_err = WavFile::Open(testing::FixturePath(name), &file);
    if (c.err) {
      EXPECT_TRUE(err.Is(*c.err)) << err.text();
      EXPECT_TRUE(open_err.Is(*c.err)) << open_err.text();
      continue;
    }
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(samples, c.samples);
    ASSERT_TRUE(open_err.ok()) << open_err.text();
    EXPECT_EQ(file.rate(), c.rate);
    std::vector<float> pieces, piece;
    // Three stereo frames make the last step ask for two frames at frame 2, where one is left;
    // Read must succeed and return just that one.
    for (int64_t at = 0; at < file.frames(); at += 2) {
      ASSERT_TRUE(file.Read(at, 2, &piece).ok());
      pieces.insert(pieces.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(pieces, c.samples);
  }
}

// A file that loses its end after it was opened gives what is still there
// and then kErrShortened; a file that is gone gives the OS's words.
TEST(WavFile, ShortenedWhileReading) {
  TempDir dir;
  const std::string path = dir.File("запись.wav");
  std::unique_ptr<WavWriter> w;
  ASSERT_TRUE(NewWavWriter(path, 16000, &w).ok());
  std::vector<float> x(1000);
  // Each sample has its own value, so reading from a wrong offset shows up in the comparison
  // below.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) / 2000.0f;
  ASSERT_TRUE(w->Write(x).ok());
  ASSERT_TRUE(w->Close().ok());
  WavFile file;
  ASSERT_TRUE(WavFile::Open(path, &file).ok());
  EXPECT_EQ(file.frames(), 1000);
  // The header still promises 1000 samples but 600 remain. Frames 500 to 599 end exactly at the
  // cut and must read; frames 550 to 649 cross it.
  std::filesystem::resize_file(base::PathFromUtf8(path), 44 + 2 * 600);
  std::vector<float> got;
  ASSERT_TRUE(file.Read(500, 100, &got).ok());
  ASSERT_EQ(got.size(), 100u);
  // Storing loses a little: 0.25 becomes 8191 and reads back as 8191/32768, about 0.00003 too low.
  EXPECT_NEAR(got[0], x[500], 1e-4);
  EXPECT_TRUE(file.Read(550, 100, &got).Is(kErrShortened));
  std::filesystem::remove(base::PathFromUtf8(path));
  // On POSIX a handle kept open would still read a deleted file, so this failure requires Read to
  // go back to the path.
  base::Error err = file.Read(0, 10, &got);
  EXPECT_FALSE(err.ok());
  EXPECT_NE(err.text().find("нет такого файла"), std::string::npos) << err.text();
  EXPECT_FALSE(WavFile::Open(path, &file).ok());
}

// The writer's file is byte for byte what CPython's wave module writes for
// the same 16-bit samples, and reads back as those samples.
TEST(WavWriter, MatchesPythonWaveAndReadsBack) {
  TempDir dir;
  const std::string path = dir.File("запись.wav");
  std::unique_ptr<WavWriter> w;
  ASSERT_TRUE(NewWavWriter(path, 22050, &w).ok());
  std::vector<float> x = WriterPattern();
  std::span<const float> all(x);
  // Uneven blocks of 7, 0 and 293 samples must give the same file as one block, and the empty one
  // must succeed without adding anything.
  ASSERT_TRUE(w->Write(all.subspan(0, 7)).ok());
  ASSERT_TRUE(w->Write(all.subspan(7, 0)).ok());
  ASSERT_TRUE(w->Write(all.subspan(7)).ok());
  EXPECT_DOUBLE_EQ(w->Seconds(), 300 / 22050.0);

  // Before the true header is written the file already reads whole: its
  // sizes say "to the end of the file". Only its owner may read it.
  std::string open_bytes;
  ASSERT_TRUE(win::ReadFile(path, &open_bytes).ok());
  EXPECT_EQ(open_bytes.substr(0, 44), WavHeader(0xFFFFFFFF, 22050));
  std::vector<float> samples;
  int rate = 0;
  ASSERT_TRUE(ReadWav(open_bytes, &samples, &rate).ok());
  EXPECT_EQ(rate, 22050);
  EXPECT_EQ(samples.size(), 300u);
#ifndef _WIN32  // Windows files carry no POSIX mode
  EXPECT_EQ(std::filesystem::status(base::PathFromUtf8(path)).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

  ASSERT_TRUE(w->Close().ok());
  std::string bytes;
  ASSERT_TRUE(win::ReadFile(path, &bytes).ok());
  const std::string reference = ReadFixture("writer_reference.wav");
  EXPECT_EQ(bytes, reference);
  ASSERT_TRUE(ReadWav(bytes, &samples, &rate).ok());
  EXPECT_EQ(rate, 22050);
  ASSERT_EQ(samples.size(), 300u);
  // The writer multiplies by 32767 and the reader divides by 32768, so a clamped 1.5 comes back
  // just under 1.
  EXPECT_EQ(samples[0], 32767 / 32768.0f);
}

// Truncation goes toward zero, which keeps both signs symmetric: 0.5 × 32767 = 16383.5 is stored
// as 16383.
TEST(WavWriter, ConvertsSamples) {
  const struct {
    float in;
    int16_t out;
  } cases[] = {{1.5f, 32767},
               {-1.5f, -32767},
               {0.99999f, 32766},
               {-0.99999f, -32766},
               {0.0f, 0},
               {-0.0f, 0},
               {0.5f, 16383},
               {1.0f, 32767},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 32767}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string data;
    WavWriter w(std::make_unique<MemFile>(&data, 1 << 20), 16000);
    ASSERT_TRUE(w.Write(std::span<const float>(&c.in, 1)).ok());
    ASSERT_TRUE(w.Close().ok());
    ASSERT_EQ(data.size(), 46u);
    // The low byte comes first. Going through uint8_t matters where char is signed: the low byte
    // 0xFF of 16383 would otherwise extend to -1 and swallow the high byte.
    EXPECT_EQ(
        static_cast<int16_t>(static_cast<uint8_t>(data[44]) | static_cast<uint8_t>(data[45]) << 8),
        c.out);
  }
}

TEST(WavWriter, SecondsOfOneSecond) {
  std::string data;
  WavWriter w(std::make_unique<MemFile>(&data, 1 << 20), 16000);
  ASSERT_TRUE(w.Write(std::vector<float>(16000, 0.25f)).ok());
  EXPECT_DOUBLE_EQ(w.Seconds(), 1.0);
}

// A full disk takes part of a block: the file keeps the whole samples that
// reached it, later blocks are refused, and the header matches what is there.
TEST(WavWriter, FailedWriteKeepsWholeSamplesReadable) {
  std::string data;
  // Room for the header, the first block of two samples, and 3 of the second block's 6 bytes: one
  // whole sample and half of another.
  WavWriter w(std::make_unique<MemFile>(&data, 44 + 4 + 3), 16000);
  const std::vector<float> first = {0.5f, -0.5f};
  const std::vector<float> second = {0.25f, 0.25f, 0.25f};
  ASSERT_TRUE(w.Write(first).ok());
  EXPECT_TRUE(w.Write(second).Is(MemFile::kErrDiskFull));
  EXPECT_TRUE(w.Write(first).Is(MemFile::kErrDiskFull));
  EXPECT_DOUBLE_EQ(w.Seconds(), 3 / 16000.0);
  // Closing succeeds on the full disk because the header overwrites bytes that already exist.
  EXPECT_TRUE(w.Close().ok());

  std::vector<float> samples;
  int rate = 0;
  ASSERT_TRUE(ReadWav(data, &samples, &rate).ok());
  const float half = 16383 / 32768.0f, quarter = 8191 / 32768.0f;
  EXPECT_EQ(samples, (std::vector<float>{half, -half, quarter}));
  // The size field says 6 bytes for three samples, leaving the stray half sample outside the data.
  // The explicit length 4 keeps the zero bytes in the expected string.
  EXPECT_EQ(data.substr(40, 4), std::string("\x06\0\0\0", 4));
}

TEST(WavWriter, NeverOverwritesAndRefusesBadRates) {
  TempDir dir;
  const std::string path = dir.File("old.wav");
  ASSERT_TRUE(win::WriteFileAtomic(path, "старое", 0644).ok());
  std::unique_ptr<WavWriter> w;
  EXPECT_FALSE(NewWavWriter(path, 16000, &w).ok());
  EXPECT_EQ(w, nullptr);
  std::string bytes;
  ASSERT_TRUE(win::ReadFile(path, &bytes).ok());
  EXPECT_EQ(bytes, "старое");
  for (int rate : {0, -16000, kMinRate - 1, kMaxRate + 1}) {
    SCOPED_TRACE(rate);
    EXPECT_TRUE(NewWavWriter(dir.File("new.wav"), rate, &w).Is(kErrBadRate));
  }
  // The rate has to be refused before the file is created, or a failed call would leave an empty
  // recording behind.
  EXPECT_FALSE(std::filesystem::exists(base::PathFromUtf8(dir.File("new.wav"))));
}

// A file may declare any rate; below speech rates it is refused, so a small
// file cannot stand for days of audio once converted to 16 kHz.
TEST(ReadWav, RatesOutsideTheRangeAreRefused) {
  const std::string samples(400, '\x01');
  const struct {
    int rate;
    bool ok;
  } cases[] = {
      {1, false}, {kMinRate - 1, false}, {kMinRate, true}, {kMaxRate, true}, {kMaxRate + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    std::vector<float> x;
    int rate = -1;
    // WavHeader writes whatever rate it is given, which lets the test build files the reader must
    // refuse.
    base::Error err = ReadWav(WavHeader(400, c.rate) + samples, &x, &rate);
    if (!c.ok) {
      EXPECT_TRUE(err.Is(kErrBadWavRate)) << err.text();
      EXPECT_EQ(err.text(), "неверная частота в wav");
      EXPECT_TRUE(x.empty());
      continue;
    }
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(x.size(), 200u);
  }
}

TEST(WavHeader, SizesPastFourGigabytesStayAtTheLargestField) {
  // The shift is done in 64 bits because 5 GiB overflows an int.
  const std::string h = WavHeader(int64_t{5} << 30, 16000);
  ASSERT_EQ(h.size(), 44u);
  EXPECT_EQ(h.substr(4, 4), "\xFF\xFF\xFF\xFF");
  EXPECT_EQ(h.substr(40, 4), "\xFF\xFF\xFF\xFF");
  const std::string small = WavHeader(10, 8000);
  // The first size field counts 36 header bytes plus the samples: 10 + 36 = 46 = 0x2E. The rate
  // 8000 is 0x1F40, low byte first, and 8000 × 2 bytes per second is 0x3E80.
  EXPECT_EQ(small.substr(4, 4), std::string("\x2E\0\0\0", 4));
  EXPECT_EQ(small.substr(24, 4), std::string("\x40\x1F\0\0", 4));
  EXPECT_EQ(small.substr(28, 4), std::string("\x80\x3E\0\0", 4));
}

// Files left by a writer that never closed (killed), by an older version's
// zero header, or with a header that lags behind the samples get the header
// their length says; correct files and other layouts are left alone.
TEST(RepairWavHeader, Cases) {
  const std::string samples(2 * 100, '\x11');
  // The repaired size is the length after 44 bytes, rounded down to whole samples: 201 bytes give
  // 200. A rate already in the header is kept, as with 48000, and an all-zero header gets 16000.
  const struct {
    const char* name;
    std::string bytes;
    bool repaired;
    std::string header;  // the header after the repair
  } cases[] = {
      {"killed_writer", WavHeader(0xFFFFFFFF, 16000) + samples, true, WavHeader(200, 16000)},
      {"zero_header", std::string(44, '\0') + samples, true, WavHeader(200, 16000)},
      {"lagging_header", WavHeader(40, 48000) + samples, true, WavHeader(200, 48000)},
      {"cut_inside_a_sample", WavHeader(0xFFFFFFFF, 16000) + samples + "\x01", true,
       WavHeader(200, 16000)},
      {"correct", WavHeader(200, 16000) + samples, false, WavHeader(200, 16000)},
      {"header_only", std::string(44, '\0'), true, WavHeader(0, 16000)},
      {"foreign_layout", "RIFF\x10\0\0\0WAVELIST\x04\0\0\0abcd" + std::string(24, 'x') + samples,
       false, "RIFF\x10\0\0\0WAVELIST\x04\0\0\0abcd" + std::string(24, 'x')},
      {"too_short", "RIFF", false, "RIFF"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".wav");
    ASSERT_TRUE(win::WriteFileAtomic(path, c.bytes, 0644).ok());
    // Starting from the opposite of the expected answer exposes a call that never sets the flag.
    bool repaired = !c.repaired;
    ASSERT_TRUE(RepairWavHeader(path, &repaired).ok());
    EXPECT_EQ(repaired, c.repaired);
    std::string bytes;
    ASSERT_TRUE(win::ReadFile(path, &bytes).ok());
    ASSERT_EQ(bytes.size(), c.bytes.size()) << "only the header changes";
    EXPECT_EQ(bytes.substr(0, c.header.size()), c.header);
    EXPECT_EQ(bytes.substr(c.header.size()), c.bytes.substr(c.header.size()));
  }
  bool repaired = true;
  EXPECT_FALSE(RepairWavHeader(dir.File("missing.wav"), &repaired).ok());
  // The flag must be cleared even when the call fails; it was true before.
  EXPECT_FALSE(repaired);
}

}  // namespace
}  // namespace asr
