/*
 * Runs the transcribe command in-process with its output captured, on a tiny model that hears
 * "Привет мир" in each phrase of synthetic speech. The first fixture covers the developer's form
 * with a WAV of its own. The second builds on it: it lays out a data folder and a work folder and
 * makes the latter current, because --out writes there. Most checks compare standard output whole
 * and look for fragments in standard error, which keeps text and messages apart. Tests of the
 * files form usually go through Files, which adds the command's name and the data folder.
 */
#include "host/cmd_transcribe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "asr/wav.h"
#include "base/path.h"
#include "core/config_layout.h"
#include "core/records.h"
#include "core/transcript.h"
#include "diarize/tone_testing.h"
#include "host/cmd_transcribe_testing.h"
#include "host/entry_texts.h"
#include "ort/shim_fake.h"
#include "win/files.h"
#include "win/scratch_fake.h"

namespace host {
namespace {

namespace fs = std::filesystem;

class TranscribeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time from sharing a file.
    wav_ = base::PathToUtf8(fs::temp_directory_path() /
                            ("slogar-transcribe-" + std::to_string(::getpid()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             ".wav"));
    ASSERT_TRUE(win::WriteFileAtomic(wav_, SpeechLikeWav(), 0644).ok());
  }
  void TearDown() override { fs::remove(base::PathFromUtf8(wav_)); }

  // Takes the arguments by value because argv needs writable characters; the strings live until
  // the call returns. No null pointer ends argv: the command goes by the count.
  int Run(std::vector<std::string> args, std::string* out, std::string* err) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int rc = TranscribeCommand(static_cast<int>(argv.size()), argv.data());
    *out = ::testing::internal::GetCapturedStdout();
    *err = ::testing::internal::GetCapturedStderr();
    return rc;
  }

  const std::string model_ = std::string(SLOGAR_BINARY_DIR) + "/fixtures/rnnt/tiny";
  std::string wav_;
};

TEST_F(TranscribeCommandTest, PrintsTextAndFigures) {
  std::string out, err;
  ASSERT_EQ(
      Run({"transcribe", wav_, "--model", model_, "--ort", ort::TestLibraryPath()}, &out, &err), 0)
      << err;
  // Compared whole: the figures must go to standard error, not here.
  EXPECT_EQ(out, "Привет мир\n");
  EXPECT_NE(err.find("длина 5,50 с"), std::string::npos) << err;
  EXPECT_NE(err.find("RTF"), std::string::npos) << err;
}

TEST_F(TranscribeCommandTest, LivePrintsPhrasesWithTimes) {
  std::string out, err;
  ASSERT_EQ(Run({"transcribe", wav_, "--live", "--threads", "1", "--model", model_, "--ort",
                 ort::TestLibraryPath()},
                &out, &err),
            0)
      << err;
  // The second phrase starts where the first ended, since the times count only audio handed out by
  // the chunker. That is also why they end at 4,85 although the file lasts 5,50: the 0,65 s
  // dropped as quiet are not counted.
  EXPECT_EQ(out, "[0,00–2,35] Привет мир\n[2,35–4,85] Привет мир\n");
}

TEST_F(TranscribeCommandTest, BadCommandLinesAndFiles) {
  // Code 2 marks a command line refused while parsing, so x.wav need not exist. The last case
  // parses well and fails on reading the file, hence 1.
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string error;
  } cases[] = {
      {{"transcribe", "--model", model_}, 2, "не указан файл wav"},
      {{"transcribe", "x.wav", "--live"}, 2, "не указана папка модели (--model)"},
      {{"transcribe", "x.wav", "--model", model_, "--threads", "два"},
       2,
       "неверное число потоков: два"},
      {{"transcribe", "x.wav", "--model", model_, "--fast"}, 2, "неизвестный ключ: --fast"},
      {{"transcribe", model_ + "/v3_e2e_rnnt.yaml", "--model", model_, "--ort",
        ort::TestLibraryPath()},
       1,
       model_ + "/v3_e2e_rnnt.yaml: это не wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string out, err;
    EXPECT_EQ(Run(c.args, &out, &err), c.rc);
    // Only the beginning is compared, because the usage text follows a parsing error.
    EXPECT_EQ(err.substr(0, c.error.size()), c.error);
    EXPECT_EQ(out, "");
  }
}

// The command on files: a data folder with the runtime and the tiny package,
// run from a scratch folder of its own.
class TranscribeFilesTest : public TranscribeCommandTest {
 protected:
  void SetUp() override {
    TranscribeCommandTest::SetUp();
    // The path comes from the same DataLayout the command uses, so the library lands where it will
    // be looked for. Its folder must exist before the link is made.
    const std::string lib = core::DataLayout(data_.path()).RuntimeLibrary();
    fs::create_directories(base::PathFromUtf8(lib).parent_path());
    win::LinkOrCopy(ort::TestLibraryPath(), lib);
    win::LinkOrCopy(model_, data_.Join("gigaam"));
    ASSERT_TRUE(win::WriteFileAtomic(data_.Join("config.json"), kConfig, 0644).ok());
    ASSERT_TRUE(win::WriteFileAtomic(work_.Join("talk.wav"), SpeechLikeWav(), 0644).ok());
    ASSERT_TRUE(win::WriteFileAtomic(work_.Join("clip.wav"), SpeechLikeWav(), 0644).ok());
    std::string junk;
    // A fixed pattern rather than random bytes, so a failure repeats on each run.
    for (int i = 0; i < 4000; ++i) junk.push_back(static_cast<char>((i * 7919) % 251));
    ASSERT_TRUE(win::WriteFileAtomic(work_.Join("junk.mp3"), junk, 0644).ok());
    // Kept for TearDown: the current folder belongs to the whole process, not to one test.
    previous_ = fs::current_path();
    fs::current_path(base::PathFromUtf8(work_.path()));
  }
  void TearDown() override {
    // Leaves work_ before the fixture's members are destroyed; some systems refuse to delete the
    // current folder.
    fs::current_path(previous_);
    TranscribeCommandTest::TearDown();
  }

  int Files(std::vector<std::string> args, std::string* out, std::string* err) {
    // The command's name has to come first, as argv[0]; tests pass only what follows the data
    // folder.
    args.insert(args.begin(), {"transcribe", "--dir", data_.path()});
    return Run(args, out, err);
  }
  std::string Read(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(win::ReadFile(path, &bytes).ok()) << path;
    return bytes;
  }
  std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(base::PathFromUtf8(folder), ec)) {
      names.push_back(base::PathToUtf8(e.path().filename()));
    }
    // The directory is read in no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  static constexpr char kConfig[] = "{\"asr_threads\": 1}";
  win::ScratchDir data_{"transcribe-data"};
  win::ScratchDir work_{"transcribe-work"};
  fs::path previous_;
};

TEST_F(TranscribeFilesTest, TwoFilesToStandardOutput) {
  std::string out, err;
  ASSERT_EQ(Files({"talk.wav", work_.Join("clip.wav")}, &out, &err), 0) << err;
  // The second file is given by its full path, yet its heading shows the bare name. The empty line
  // stands between the texts, not before the first.
  EXPECT_EQ(out, "== talk.wav ==\nПривет мир\n\n== clip.wav ==\nПривет мир\n");
  EXPECT_NE(err.find("Достаю звук из talk.wav…"), std::string::npos) << err;
  EXPECT_NE(err.find("сл."), std::string::npos) << err;
  // Nothing left behind; the settings file is only read.
  EXPECT_EQ(Names(data_.path()), (std::vector<std::string>{"config.json", "gigaam", "ort"}));
  EXPECT_EQ(Read(data_.Join("config.json")), kConfig);
  // One file: no heading.
  ASSERT_EQ(Files({"talk.wav"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "Привет мир\n");
}

TEST_F(TranscribeFilesTest, KeepLeavesSixteenKilohertzRecordings) {
  std::string out, err;
  ASSERT_EQ(Files({"--keep", "talk.wav", "clip.wav"}, &out, &err), 0) << err;
  const std::vector<core::Record> records = core::ListRecords(data_.Join("records"));
  ASSERT_EQ(records.size(), 2u);
  for (const core::Record& r : records) {
    SCOPED_TRACE(r.Name);
    std::vector<float> x;
    int rate = 0;
    ASSERT_TRUE(asr::ReadWav(Read(r.Path), &x, &rate).ok());
    EXPECT_EQ(rate, 16000);
    // 5.5 s at 16000 Hz are 88000 samples; two either way are allowed for rounding.
    EXPECT_NEAR(static_cast<double>(x.size()), 5.5 * 16000, 2);
    // Each keeps its transcript beside it, as the program's records do.
    core::Transcript t;
    ASSERT_TRUE(core::LoadTranscript(r.Path, &t).ok());
    EXPECT_EQ(core::TranscriptText(t), "Привет мир");
  }
  // Two recordings and a transcript beside each.
  EXPECT_EQ(Names(data_.Join("records")).size(), 4u);  // nothing else
}

TEST_F(TranscribeFilesTest, MarkdownFilesNeverOverwrite) {
  std::string out, err;
  // The first run takes the plain names, so the second has to move on to "-2".
  for (int run = 0; run < 2; ++run)
    ASSERT_EQ(Files({"--out", "md", "talk.wav", "clip.wav"}, &out, &err), 0) << err;
  ASSERT_EQ(Files({"--out=txt", "talk.wav"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  // The three inputs and five results. "clip-2.md" sorts before "clip.md" because "-" precedes "."
  // in ASCII.
  EXPECT_EQ(Names(work_.path()),
            (std::vector<std::string>{"clip-2.md", "clip.md", "clip.wav", "junk.mp3", "talk-2.md",
                                      "talk.md", "talk.txt", "talk.wav"}));
  EXPECT_EQ(Read("talk.md"), "# talk.wav\n\nПривет мир\n");
  EXPECT_EQ(Read("talk-2.md"), "# talk.wav\n\nПривет мир\n");
  EXPECT_EQ(Read("talk.txt"), "Привет мир\n");
  EXPECT_NE(err.find("Сохранил talk.txt"), std::string::npos) << err;
}

TEST_F(TranscribeFilesTest, SubtitleFiles) {
  std::string out, err;
  ASSERT_EQ(Files({"--out", "srt", "talk.wav"}, &out, &err), 0) << err;
  EXPECT_NE(err.find("Сохранил talk.srt"), std::string::npos) << err;
  ASSERT_EQ(Files({"--out=vtt", "talk.wav", "clip.wav"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  // Subtitles in srt start with a byte order mark and use CRLF and a decimal comma; vtt below has
  // its own header line, plain newlines and a point. In both a single cue spans the whole 5.5 s.
  EXPECT_EQ(Read("talk.srt"),
            "\xEF\xBB\xBF"
            "1\r\n00:00:00,000 --> 00:00:05,500\r\nПривет мир\r\n\r\n");
  EXPECT_EQ(Read("talk.vtt"), "WEBVTT\n\n00:00:00.000 --> 00:00:05.500\nПривет мир\n\n");
  EXPECT_EQ(Read("clip.vtt"), Read("talk.vtt"));
}

TEST_F(TranscribeFilesTest, WordFilesAreDocuments) {
  std::string out, err;
  EXPECT_EQ(Files({"--out", "docx", "talk.wav"}, &out, &err), 0) << err;
  EXPECT_EQ(Names(work_.path()),
            (std::vector<std::string>{"clip.wav", "junk.mp3", "talk.docx", "talk.wav"}));
  std::string docx;
  ASSERT_TRUE(win::ReadFile(work_.Join("talk.docx"), &docx).ok());
  // A docx is a zip archive, which starts with this signature. Entry names are stored uncompressed
  // in it, so the name can be found in the raw bytes.
  EXPECT_EQ(docx.substr(0, 4), std::string("PK\x03\x04"));
  EXPECT_NE(docx.find("word/document.xml"), std::string::npos);
}

TEST_F(TranscribeFilesTest, ABrokenFileFailsAndTheOthersRun) {
  std::string out, err;
  EXPECT_EQ(Files({"junk.mp3", "talk.wav", "missing.mp3"}, &out, &err), 1);
  // The heading stays although one file worked, because three were named. No empty line precedes
  // it, since the failed first file printed nothing.
  EXPECT_EQ(out, "== talk.wav ==\nПривет мир\n");
  EXPECT_NE(err.find("Импорт junk.mp3: "), std::string::npos) << err;
  EXPECT_NE(err.find("Импорт missing.mp3: "), std::string::npos) << err;
}

// A file that claims 1 Hz stands for days of audio at 16 kHz: refused in
// words, as a WAV and as media, before anything is converted.
TEST_F(TranscribeFilesTest, ARateBelowSpeechIsRefused) {
  ASSERT_TRUE(
      win::WriteFileAtomic(work_.Join("low.wav"), Wav(std::vector<float>(20000, 0.1f), 1), 0644)
          .ok());
  std::string out, err;
  EXPECT_EQ(
      Run({"transcribe", work_.Join("low.wav"), "--model", model_, "--ort", ort::TestLibraryPath()},
          &out, &err),
      1);
  // The message is compared whole: the file is refused on reading, before any model is loaded or
  // figures are printed.
  EXPECT_EQ(err, work_.Join("low.wav") + ": неверная частота в wav\n");
  EXPECT_EQ(Files({"low.wav"}, &out, &err), 1);
  EXPECT_NE(err.find("Импорт low.wav: неверная частота звука"), std::string::npos) << err;
  EXPECT_EQ(out, "");
  // Apart from the input written above, the folder holds only what SetUp made.
  EXPECT_EQ(Names(work_.path()),
            (std::vector<std::string>{"clip.wav", "junk.mp3", "low.wav", "talk.wav"}));
}

// A failure that escapes the command ends it with its reason.
TEST_F(TranscribeFilesTest, WhatEscapesEndsTheCommandInWords) {
  // Built by hand because Run calls the form without a decoder, and this test needs one that
  // throws.
  std::vector<std::string> args = {"transcribe", "--dir", data_.path(), "talk.wav"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStderr();
  const int rc = TranscribeCommand(
      static_cast<int>(argv.size()), argv.data(),
      [](const std::string&, const core::MediaBlockFn&) -> base::Error { throw std::bad_alloc(); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The exception skips the assignment of the exit code, which therefore keeps its starting value
  // of 1.
  EXPECT_EQ(rc, 1);
  EXPECT_NE(err.find("не хватило памяти\n"), std::string::npos) << err;
}

TEST_F(TranscribeFilesTest, SpeakersWithoutTheirPackageWarnOnly) {
  std::string out, err;
  // The data folder has no diarization package, yet the exit code is 0 and the text comes out
  // unlabelled: missing labels are a warning, not a failure.
  ASSERT_EQ(Files({"--speakers", "talk.wav"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "Привет мир\n");
  EXPECT_NE(err.find("Разметка по говорящим недоступна: пакет разметки говорящих не скачан"),
            std::string::npos)
      << err;
}

TEST_F(TranscribeFilesTest, SpeakersLabelParagraphs) {
  // Puts the package where the layout looks for it; the other tests run without it.
  fs::copy(base::PathFromUtf8(diarize::testing::kTonePackage),
           base::PathFromUtf8(data_.Join("diar")));
  // Turns of 19.5 s: the 20 s parts of the transcript end between them.
  ASSERT_TRUE(
      win::WriteFileAtomic(work_.Join("aba.wav"), Wav(diarize::testing::Aba(19.5), 16000), 0644)
          .ok());
  // The third paragraph goes back to speaker 1, so the voice has to be matched across the turn in
  // between.
  const std::string labelled =
      "Говорящий 1: Привет мир\n\nГоворящий 2: Привет мир\n\nГоворящий 1: Привет мир\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    // Dense chunks number 51 and those 2 s apart 26, so the count shows whether --fast reached the
    // diarizer.
    std::string chunks;  // the last progress line of the embeddings
  } cases[] = {
      {{"--speakers", "aba.wav"}, labelled, "51 из 51"},
      // Told one person: one speaker, so no labels.
      {{"--speaker-count", "1", "aba.wav"}, "Привет мир Привет мир Привет мир\n", "51 из 51"},
      // Chunks 2 s apart: 59.5 s give 26 of them.
      {{"--speakers", "--fast", "aba.wav"}, labelled, "26 из 26"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string out, err;
    ASSERT_EQ(Files(c.args, &out, &err), 0) << err;
    EXPECT_EQ(out, c.out);
    EXPECT_NE(err.find("Определяю говорящих (отпечатки): " + c.chunks), std::string::npos) << err;
    // This is how the warning about an unavailable package starts; it must not appear when the
    // package is there.
    EXPECT_EQ(err.find("Разметка по говорящим"), std::string::npos) << err;
  }
  // Markdown sets the labels in bold.
  std::string out, err;
  ASSERT_EQ(Files({"--speakers", "--out", "md", "aba.wav"}, &out, &err), 0) << err;
  EXPECT_EQ(Read("aba.md"),
            "# aba.wav\n\n**Говорящий 1:** Привет мир\n\n**Говорящий 2:** Привет мир\n\n"
            "**Говорящий 1:** Привет мир\n");
  // Subtitles name the voices.
  ASSERT_EQ(Files({"--speakers", "--out", "vtt", "aba.wav"}, &out, &err), 0) << err;
  const std::string vtt = Read("aba.vtt");
  // In WebVTT a voice tag names who speaks the cue.
  EXPECT_NE(vtt.find("\n<v Говорящий 1>Привет мир\n"), std::string::npos) << vtt;
  EXPECT_NE(vtt.find("\n<v Говорящий 2>Привет мир\n"), std::string::npos) << vtt;
}

TEST_F(TranscribeFilesTest, WithoutTheModelNothingRuns) {
  win::ScratchDir empty("transcribe-empty");
  std::string out, err;
  EXPECT_EQ(Run({"transcribe", "--dir", empty.path(), "talk.wav", "junk.mp3"}, &out, &err), 1);
  // Said once although two files were named, since the packages are checked before the first file
  // is touched.
  EXPECT_EQ(err, "пакет распознавания не скачан\n");
  EXPECT_EQ(out, "");
  // A run that is refused must not create anything in the data folder.
  EXPECT_EQ(Names(empty.path()), std::vector<std::string>{});
}

TEST_F(TranscribeFilesTest, BadSwitches) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"talk.wav", "--out", "pdf"}, "--out бывает txt, md, docx, srt или vtt, а не pdf"},
      {{"talk.wav", "--out=SRT"}, "--out бывает txt, md, docx, srt или vtt, а не SRT"},
      {{"talk.wav", "--out"}, "после --out нужно txt, md, docx, srt или vtt"},
      {{"--speaker-count", "два", "talk.wav"}, "неверное число говорящих: два"},
      {{"--speaker-count", "0", "talk.wav"}, "неверное число говорящих: 0"},
      {{"--fast", "talk.wav"}, "--fast ускоряет разметку по говорящим: добавьте --speakers"},
      {{"--keep"}, "не указаны файлы"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string out, err;
    EXPECT_EQ(Files(c.args, &out, &err), 2);
    // The extra character takes in the newline, so the message must match to its end and not
    // merely begin alike.
    EXPECT_EQ(err.substr(0, c.error.size() + 1), c.error + "\n");
    // The usage text follows every one of these errors and carries the program's name for this
    // system.
    EXPECT_NE(err.find("использование: " + std::string(kExeName) + " transcribe"),
              std::string::npos);
    EXPECT_EQ(out, "");
  }
}

}  // namespace
}  // namespace host
