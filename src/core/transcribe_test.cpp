/*
 * Checks how a recording becomes a transcript: where PlanParts cuts the samples, whom SpeakerOf
 * names for a stretch of time, and what TranscribeSamples and TranscribeFile make of the result.
 * JobRecorder and FakeDiarizer stand in for recognition and diarization, so a part that gives text
 * reads as a numbered word such as ч1. Most of the transcription tests compare the text the job
 * received along the way with TranscriptText of the returned transcript, so the two must stay in
 * step. The TranscribeFile tests write WAV files into a scratch directory to cover resampling,
 * refused input, a file cut short and the memory held for a long one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "asr/wav.h"
#include "base/path.h"
#include "core/job_testing.h"
#include "core/jobs.h"
#include "core/replacements.h"
#include "core/transcript.h"
#include "win/files.h"
#include "win/rw_file.h"
#include "win/scratch_fake.h"

namespace core {

// GoogleTest finds this by argument-dependent lookup, which does not look into an unnamed
// namespace. So it stands in core itself, before the unnamed one opens; ExpectParts relies on it
// to print a list of the wrong length.
void PrintTo(const Part& p, std::ostream* os) {
  *os << "{" << p.from << ", " << p.to << (p.paragraph ? ", ¶}" : "}");
}

namespace {

using testing::Audio;
using testing::JobRecorder;
using testing::Status;

// The times of planned parts and of a transcript's segments: the segments are
// the parts that gave text, with exactly their times.
std::vector<std::pair<double, double>> Spans(const std::vector<Part>& parts) {
  std::vector<std::pair<double, double>> out;
  for (const Part& p : parts) out.emplace_back(p.from, p.to);
  return out;
}
std::vector<std::pair<double, double>> Spans(const Transcript& t) {
  std::vector<std::pair<double, double>> out;
  for (const Segment& s : t.segments) out.emplace_back(s.from, s.to);
  return out;
}

// The size is asserted before the loop, so want[i] is never read past its end. A failed ASSERT
// leaves only this helper; the calling test goes on to its next case.
void ExpectParts(const std::vector<Part>& got, const std::vector<Part>& want) {
  ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(got[i].from, want[i].from, 1e-6);
    EXPECT_NEAR(got[i].to, want[i].to, 1e-6);
    EXPECT_EQ(got[i].paragraph, want[i].paragraph);
  }
}

// 65 s of speech with half-second pauses centred at 14, 33 and 50 s.
Audio SixtyFiveSecondsWithPauses() {
  Audio a;
  a.Loud(13.75).Quiet(0.5).Loud(18.5).Quiet(0.5).Loud(16.5).Quiet(0.5).Loud(14.75);
  return a;
}

// A pause is cut at its middle: 10 s loud and 3 s quiet put the pause at 10–13 and the cut at
// 11.5. Without a usable pause a part ends after 20 s, counted from the last cut: after a cut at
// 3.5 the next forced one is at 23.5. The distance to a pause is measured to its middle as well,
// which is 3.0 for the pause that is refused and 3.5 for the one that is taken.
TEST(PlanParts, CutsAtPausesSectionsAndLengths) {
  struct Case {
    std::string name;
    Audio audio;
    std::vector<Part> parts;
  } cases[] = {
      {"pauses at 14, 33, 50",
       SixtyFiveSecondsWithPauses(),
       {{0, 14}, {14, 33}, {33, 50}, {50, 65}}},
      {"no pause", Audio().Loud(65), {{0, 20}, {20, 40}, {40, 60}, {60, 65}}},
      {"3 s pauses start paragraphs",
       Audio().Loud(10).Quiet(3).Loud(10).Quiet(3).Loud(2),
       {{0, 11.5}, {11.5, 24.5, true}, {24.5, 28, true}}},
      {"a pause 3 s or less into a part is not a cut",
       Audio().Loud(2.8).Quiet(0.4).Loud(21.8),
       {{0, 20}, {20, 25}}},
      {"a pause just over 3 s into a part is",
       Audio().Loud(3.3).Quiet(0.4).Loud(21.3),
       {{0, 3.5}, {3.5, 23.5}, {23.5, 25}}},
      {"a pause at the very start is a section of its own",
       Audio().Quiet(3).Loud(5),
       {{0, 1.5}, {1.5, 8, true}}},
      {"quiet at the end is no border", Audio().Loud(5).Quiet(4), {{0, 9}}},
      {"nothing", Audio(), {{0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectParts(PlanParts(c.audio.samples()), c.parts);
  }
}

// Only the overlap with the asked stretch counts, not the length of a turn: 4–6 holds 1 s of each
// of two 5 s turns, hence the tie. Turns number their speakers from 0, so "nobody" has to be -1.
TEST(SpeakerOf, LongestTalkerWithinThePart) {
  const std::vector<diarize::Turn> turns = {{0, 5, 1}, {5, 10, 0}, {12, 13, 2}, {13, 14, 1}};
  struct Case {
    double from, to;
    int speaker;
  } cases[] = {
      {0, 5, 1},     // one turn
      {4, 10, 0},    // 1 s of speaker 1, 5 s of speaker 0
      {4, 6, 0},     // a tie goes to the lower number
      {11, 14, 1},   // speakers 1 and 2 tie across separate turns
      {10, 12, -1},  // between turns
      {20, 30, -1},  // after every turn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << "–" << c.to);
    EXPECT_EQ(SpeakerOf(turns, c.from, c.to), c.speaker);
  }
}

// Gives back a prepared result or error and keeps what the job passed in, so a test can check both
// directions of the call.
class FakeDiarizer : public diarize::Diarizer {
 public:
  base::Error Run(const std::vector<float>& samples, const diarize::Options& options,
                  const diarize::Progress& progress, const std::atomic<int32_t>* stop,
                  diarize::Result* out) override {
    (void)stop;
    // The inputs are noted and the progress reported before the error is returned, so a failing
    // run can be checked for them just like a good one. On an error *out is left as it was.
    seen_samples = static_cast<int64_t>(samples.size());
    seen_speakers = options.speakers;
    seen_fast = options.fast;
    progress("сегментация", 1, 2);
    progress("отпечатки", 0, 0);  // no total: no status
    if (error) return error;
    *out = result;
    return {};
  }
  diarize::Result result;
  base::Error error;
  int64_t seen_samples = 0;
  int seen_speakers = -1;
  bool seen_fast = false;
};

// The four parts of SixtyFiveSecondsWithPauses: 0–14, 14–33, 33–50, 50–65.
TEST(TranscribeSamples, SpeakerLabels) {
  // Two ways to fail: load_failed comes from the hook that supplies the diarizer, run_failed from
  // Run itself. Each has its own warning, and both leave the plain text.
  const base::Error load_failed = base::Error::New("пакет разметки говорящих не скачан");
  const base::Error run_failed = base::Error::New("сеть сломалась");
  struct Case {
    std::string name;
    diarize::Result result;
    base::Error load_error;
    base::Error run_error;
    std::string text;
    std::string warning;
    // Labels start at 1 in the order of first speaking, and 0 means no label. With turns 0–33 by
    // speaker 2 and 33–50 by speaker 0, speaker 2 becomes label 1 and speaker 0 label 2. Where
    // part 14–33 has no turn, its segment keeps 0 and its words simply run on under the label
    // before.
    std::vector<int> speakers;  // of the four segments
  } cases[] = {
      {"two speakers, one returns",
       {{}, {{0, 20, 0}, {20, 33, 0}, {33.5, 50, 1}, {50, 65, 0}}, 2},
       {},
       {},
       "Говорящий 1: ч1 ч2\r\n\r\nГоворящий 2: ч3\r\n\r\nГоворящий 1: ч4",
       "",
       {1, 1, 2, 1}},
      {"labels count speakers as they first speak",
       {{}, {{0, 33, 2}, {33, 50, 0}, {50, 65, 2}}, 3},
       {},
       {},
       "Говорящий 1: ч1 ч2\r\n\r\nГоворящий 2: ч3\r\n\r\nГоворящий 1: ч4",
       "",
       {1, 1, 2, 1}},
      {"one speaker found: no labels",
       {{}, {{0, 65, 0}}, 1},
       {},
       {},
       "ч1 ч2 ч3 ч4",
       "",
       {0, 0, 0, 0}},
      {"no turn in a part keeps the last label",
       {{}, {{0, 14, 1}, {33, 50, 0}}, 2},
       {},
       {},
       "Говорящий 1: ч1 ч2\r\n\r\nГоворящий 2: ч3 ч4",
       "",
       {1, 0, 2, 0}},
      {"model missing",
       {},
       load_failed,
       {},
       "ч1 ч2 ч3 ч4",
       "Разметка по говорящим недоступна: пакет разметки говорящих не скачан",
       {0, 0, 0, 0}},
      {"run failed",
       {},
       {},
       run_failed,
       "ч1 ч2 ч3 ч4",
       "Разметка по говорящим не удалась: сеть сломалась",
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobRecorder job;
    // The test keeps its own share of the diarizer, so what Run saw can still be read after the
    // job has ended.
    auto diarizer = std::make_shared<FakeDiarizer>();
    diarizer->result = c.result;
    diarizer->error = c.run_error;
    JobContext ctx = job.Context();
    ctx.speakers = 2;
    ctx.diar_fast = true;
    // An error from this hook must not fail the job: TranscribeSamples is asserted to succeed in
    // every case of the table.
    ctx.diarizer = [&](std::shared_ptr<diarize::Diarizer>* out) {
      *out = diarizer;
      return c.load_error;
    };
    std::vector<std::string> begun_with;
    // Notes the job's text at each call. The single empty string expected below therefore checks
    // two things: begin comes once, and it comes before any text.
    ctx.begin = [&] { begun_with.push_back(job.text); };
    const Audio audio = SixtyFiveSecondsWithPauses();

    Transcript transcript;
    ASSERT_TRUE(TranscribeSamples(ctx, "rec.wav", audio.samples(), &transcript).ok());
    EXPECT_EQ(job.text, c.text);
    EXPECT_EQ(TranscriptText(transcript), c.text);
    EXPECT_EQ(Spans(transcript), Spans(PlanParts(audio.samples())));
    std::vector<int> speakers;
    for (const Segment& s : transcript.segments) speakers.push_back(s.speaker);
    EXPECT_EQ(speakers, c.speakers);
    EXPECT_EQ(begun_with, std::vector<std::string>{""});
    EXPECT_EQ(job.Of(KindWarn),
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    // After a load error the diarizer is not expected to run, so only the other cases look at what
    // it saw.
    if (!c.load_error) {
      EXPECT_EQ(diarizer->seen_samples, static_cast<int64_t>(audio.samples().size()));
      EXPECT_EQ(diarizer->seen_speakers, 2);
      EXPECT_TRUE(diarizer->seen_fast);
      std::vector<std::string> info = job.Of(KindInfo);
      // Statuses of the parts are KindInfo too and follow these two, so the list is cut to its
      // start. If there were fewer than two, resize adds empty strings and the comparison fails.
      info.resize(2);
      EXPECT_EQ(info, (std::vector<std::string>{"Определяю говорящих…",
                                                "Определяю говорящих (сегментация): 1 из 2"}));
    }
  }
}

// Replacements change the recognised words of each part; the labels are put
// in front afterwards and are never matched.
TEST(TranscribeSamples, ReplacementsChangeTheWordsNotTheLabels) {
  struct Case {
    std::string name;
    // The first list looks for the very word the labels are made of. In the second, ч3 was all
    // that speaker 2 said: with it gone, ч4 continues the turn of speaker 1 and gets neither a new
    // label nor a paragraph.
    std::vector<Replacement> list;
    std::string text;
  } cases[] = {
      {"words",
       {{"говорящий", "X"}, {"ч1", "первый"}},
       "Говорящий 1: первый ч2\r\n\r\nГоворящий 2: ч3\r\n\r\nГоворящий 1: ч4"},
      {"a part emptied", {{"ч3", ""}}, "Говорящий 1: ч1 ч2 ч4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobRecorder job;
    auto diarizer = std::make_shared<FakeDiarizer>();
    // The same turns as in the first case of SpeakerLabels, so that case shows the text without
    // replacements.
    diarizer->result = {{}, {{0, 20, 0}, {20, 33, 0}, {33.5, 50, 1}, {50, 65, 0}}, 2};
    JobContext ctx = job.Context();
    ctx.diarizer = [&](std::shared_ptr<diarize::Diarizer>* out) {
      *out = diarizer;
      return base::Error();
    };
    ctx.replace = ReplaceWith(std::make_shared<Replacer>(c.list), false);
    Transcript transcript;
    ASSERT_TRUE(
        TranscribeSamples(ctx, "rec.wav", SixtyFiveSecondsWithPauses().samples(), &transcript)
            .ok());
    EXPECT_EQ(job.text, c.text);
    EXPECT_EQ(TranscriptText(transcript), c.text);
  }
}

// No diarizer is set here, so the list holds no speaker statuses and is compared whole, in order.
// The last one counts four words because each of the four parts gives one.
TEST(TranscribeSamples, StatusesPerPartAndWordCount) {
  JobRecorder job;
  Transcript transcript;
  ASSERT_TRUE(TranscribeSamples(job.Context(), "rec.wav", SixtyFiveSecondsWithPauses().samples(),
                                &transcript)
                  .ok());
  EXPECT_EQ(TranscriptText(transcript), job.text);
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(job.statuses, (std::vector<Status>{
                              {"Расшифровываю rec.wav: часть 1 из 4", KindInfo},
                              {"Расшифровываю rec.wav: часть 2 из 4", KindInfo},
                              {"Расшифровываю rec.wav: часть 3 из 4", KindInfo},
                              {"Расшифровываю rec.wav: часть 4 из 4", KindInfo},
                              {"Готово: rec.wav, 4 сл.", KindOK},
                          }));
}

// The pauses at 0–3 and 8–11 give the parts 0–1.5, 1.5–9.5 and 9.5–16. The second part opens a
// section, but no text stands before it, so no break is put in front of ч1; the third part does
// get one.
TEST(TranscribeSamples, APauseAtTheVeryStartGivesNoParagraph) {
  JobRecorder job;
  const Audio audio = Audio().Quiet(3).Loud(5).Quiet(3).Loud(5);
  Transcript transcript;
  ASSERT_TRUE(TranscribeSamples(job.Context(), "rec.wav", audio.samples(), &transcript).ok());
  EXPECT_EQ(job.text, "ч1\r\n\r\nч2");
  EXPECT_EQ(TranscriptText(transcript), job.text);
  // The quiet first part gave no text and so no segment.
  std::vector<Part> parts = PlanParts(audio.samples());
  // Asserted rather than expected, because erasing from an empty vector is undefined.
  ASSERT_EQ(parts.size(), 3u);
  parts.erase(parts.begin());
  EXPECT_EQ(Spans(transcript), Spans(parts));
}

TEST(TranscribeSamples, AFailureOrAStopKeepsTheTextSoFar) {
  struct Case {
    std::string name;
    // fail_at is the number of the recognition call that fails, stop_after the number of calls
    // after which the job is stopped; 0 turns either off.
    int fail_at, stop_after;
    std::string status;
    Kind kind;
  } cases[] = {
      {"recognition fails", 3, 0, "Не расшифровал: сбой", KindError},
      {"stopped", 0, 2, "Не расшифровал: отменено", KindWarn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobRecorder job;
    job.fail_at = c.fail_at;
    job.stop_after = c.stop_after;
    Transcript transcript;
    base::Error err = TranscribeSamples(job.Context(), "rec.wav",
                                        SixtyFiveSecondsWithPauses().samples(), &transcript);
    EXPECT_FALSE(err.ok());
    EXPECT_EQ(job.text, "ч1 ч2");
    EXPECT_EQ(TranscriptText(transcript), job.text);
    // The failing call counts too, so a failure at 3 makes three calls, while a stop after 2 lets
    // no third call begin.
    EXPECT_EQ(job.calls, 2 + (c.fail_at ? 1 : 0));
    EXPECT_EQ(job.statuses.back(), (Status{c.status, c.kind}));
  }
}

TEST(TranscribeFile, ResamplesAndReportsBrokenFiles) {
  win::ScratchDir dir("transcribe");
  // 3 s of sound, 3 s of quiet, 2 s of sound at 8000 Hz.
  std::string wav = asr::WavHeader(8 * 8000 * 2, 8000);
  // The pause lasts from 3 to 6 s, so the cut falls at 4.5 s and the second part opens a
  // paragraph.
  for (int i = 0; i < 8 * 8000; ++i) {
    const bool loud = i < 3 * 8000 || i >= 6 * 8000;
    const int16_t v = loud ? (i % 2 ? 3000 : -3000) : 0;
    // WAV samples are stored low byte first: 3000 is 0x0BB8 and goes out as B8, then 0B.
    wav.push_back(static_cast<char>(v & 0xff));
    wav.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  ASSERT_TRUE(win::WriteFileAtomic(dir.Join("8k.wav"), wav, 0644).ok());
  ASSERT_TRUE(win::WriteFileAtomic(dir.Join("bad.wav"), std::string(100, 'x'), 0644).ok());
  // 400 KB said to be 1 Hz: 56 hours once converted to 16 kHz.
  ASSERT_TRUE(win::WriteFileAtomic(dir.Join("1hz.wav"),
                                   asr::WavHeader(400000, 1) + std::string(400000, '\x10'), 0644)
                  .ok());

  JobRecorder job;
  Transcript transcript;
  ASSERT_TRUE(TranscribeFile(job.Context(), dir.Join("8k.wav"), &transcript).ok());
  EXPECT_EQ(job.text, "ч1\r\n\r\nч2");
  EXPECT_EQ(TranscriptText(transcript), job.text);
  EXPECT_EQ(job.statuses.back(), (Status{"Готово: 8k.wav, 2 сл.", KindOK}));

  // missing.wav is never written, so it stands for a file that cannot be opened. All three must
  // end before any recognition, with a single error status.
  for (const std::string name : {"bad.wav", "missing.wav", "1hz.wav"}) {
    SCOPED_TRACE(name);
    JobRecorder broken;
    // Starts with an old segment, so the comparison with an empty transcript shows that a failed
    // call clears what the caller passed in.
    Transcript nothing{{{0, 1, 0, true, "прежний"}}};
    EXPECT_FALSE(TranscribeFile(broken.Context(), dir.Join(name), &nothing).ok());
    EXPECT_EQ(nothing, Transcript{});
    ASSERT_EQ(broken.statuses.size(), 1u);
    EXPECT_EQ(broken.statuses[0].kind, KindError);
    EXPECT_EQ(broken.calls, 0);
    EXPECT_EQ(broken.text, "");
    if (name == "1hz.wav") {
      EXPECT_EQ(broken.statuses[0].text, "неверная частота в wav");
    }
  }
}

// Writes at 16 kHz, the rate at which the tests count samples. Close is checked as well as Write,
// so the file is complete before a test reads it or cuts it.
void WriteRecord(const std::string& path, const std::vector<float>& samples) {
  std::unique_ptr<asr::WavWriter> w;
  ASSERT_TRUE(asr::NewWavWriter(path, 16000, &w).ok());
  ASSERT_TRUE(w->Write(samples).ok());
  ASSERT_TRUE(w->Close().ok());
}

// A 16 kHz file read piece by piece gives what its samples give in memory:
// the same parts, texts, statuses and speakers' input.
TEST(TranscribeFile, PiecesFromTheDiskAsTheWholeInMemory) {
  win::ScratchDir dir("pieces");
  const std::string path = dir.Join("rec.wav");
  WriteRecord(path, SixtyFiveSecondsWithPauses().samples());
  // The samples for the run in memory are read back from the file instead of taken from Audio.
  // Both runs then start from the values the file really holds, and their results can be compared
  // exactly.
  std::string bytes;
  ASSERT_TRUE(win::ReadFile(path, &bytes).ok());
  std::vector<float> samples;
  int rate = 0;
  ASSERT_TRUE(asr::ReadWav(bytes, &samples, &rate).ok());

  // Runs one job with a FakeDiarizer of its own and returns the transcript with the number of
  // samples the diarizer saw. The hook refers to a local variable, so the context must not outlive
  // this call.
  auto run = [](JobRecorder& job, auto transcribe) {
    auto diarizer = std::make_shared<FakeDiarizer>();
    diarizer->result = {{}, {{0, 20, 0}, {20, 33, 0}, {33.5, 50, 1}, {50, 65, 0}}, 2};
    JobContext ctx = job.Context();
    ctx.diarizer = [&](std::shared_ptr<diarize::Diarizer>* out) {
      *out = diarizer;
      return base::Error();
    };
    Transcript t;
    EXPECT_TRUE(transcribe(ctx, &t).ok());
    return std::make_pair(t, diarizer->seen_samples);
  };
  JobRecorder from_disk, in_memory;
  const auto [disk, disk_seen] = run(from_disk, [&](const JobContext& ctx, Transcript* t) {
    return TranscribeFile(ctx, path, t);
  });
  const auto [memory, memory_seen] = run(in_memory, [&](const JobContext& ctx, Transcript* t) {
    // Statuses name a file by the last part of its path, so the name given here has to match for
    // the two lists to be equal.
    return TranscribeSamples(ctx, "rec.wav", samples, t);
  });
  EXPECT_EQ(disk, memory);
  EXPECT_EQ(disk.segments.size(), 4u);
  EXPECT_EQ(from_disk.text, in_memory.text);
  EXPECT_EQ(from_disk.statuses, in_memory.statuses);
  EXPECT_EQ(disk_seen, static_cast<int64_t>(samples.size()));
  EXPECT_EQ(memory_seen, disk_seen);
}

// A record that loses its end while it is transcribed keeps what was read
// and ends with the reader's words.
TEST(TranscribeFile, ShortenedWhileReadKeepsThePiecesSoFar) {
  win::ScratchDir dir("shortened");
  const std::string path = dir.Join("rec.wav");
  WriteRecord(path, SixtyFiveSecondsWithPauses().samples());
  JobRecorder job;
  JobContext ctx = job.Context();
  // `inner` is a copy of the recorder's function, taken before the member is replaced. Calling
  // ctx.recognize from here instead would call this lambda again without end.
  ctx.recognize = [&, inner = ctx.recognize](std::span<const float> x, std::string* text) {
    base::Error err = inner(x, text);
    // Leaves the 44-byte header and 40 s of 2-byte samples. Parts 0–14 and 14–33 have been
    // recognised by then; the third, 33–50, now reaches past the end of the file.
    if (job.calls == 2) std::filesystem::resize_file(base::PathFromUtf8(path), 44 + 2 * 16000 * 40);
    return err;
  };
  Transcript transcript;
  EXPECT_TRUE(TranscribeFile(ctx, path, &transcript).Is(asr::kErrShortened));
  EXPECT_EQ(job.text, "ч1 ч2");
  EXPECT_EQ(TranscriptText(transcript), job.text);
  EXPECT_EQ(job.statuses.back(), (Status{asr::kErrShortened.text(), KindError}));
}

// Three hours on the disk (quiet but for a 2 s word every ten minutes) are
// never in memory at once: no read holds more than one part's samples.
TEST(TranscribeFile, ALongRecordIsHeldAPieceAtATime) {
  win::ScratchDir dir("long");
  const std::string path = dir.Join("long.wav");
  constexpr int64_t kSamples = 3 * 3600 * 16000;
  {
    std::unique_ptr<win::RwFile> f;
    ASSERT_TRUE(win::CreateFileExclusive(path, 0644, &f).ok());
    int64_t written = 0;
    ASSERT_TRUE(f->WriteAt(0, asr::WavHeader(2 * kSamples, 16000), &written).ok());
    std::string word;
    // Samples alternate between 4096 and -4096, low byte first. The explicit length 2 is needed
    // because the first byte is zero and would otherwise end the string at once.
    for (int i = 0; i < 2 * 16000; ++i)
      word += i % 2 ? std::string("\x00\x10", 2) : std::string("\x00\xf0", 2);
    // The words start at 300, 900 and so on up to 10500 s, which makes 18, the number of segments
    // and words expected below.
    for (int64_t at = 300; at < 3 * 3600; at += 600) {
      ASSERT_TRUE(f->WriteAt(44 + 2 * at * 16000, word, &written).ok());
    }
    ASSERT_TRUE(f->Close().ok());
    // Growing the file fills the gaps and the tail with zeros, which are silence, and brings it to
    // the length the header already states: 345,600,000 bytes of samples.
    std::filesystem::resize_file(base::PathFromUtf8(path), 44 + 2 * kSamples);  // quiet, sparse
  }
  JobRecorder job;
  JobContext ctx = job.Context();
  int64_t most = 0;
  // Keeps the largest count of samples the job reports as held.
  ctx.held = [&](int64_t samples) { most = std::max(most, samples); };
  Transcript transcript;
  ASSERT_TRUE(TranscribeFile(ctx, path, &transcript).ok());
  EXPECT_EQ(transcript.segments.size(), 18u);
  EXPECT_EQ(job.statuses.back(), (Status{"Готово: long.wav, 18 сл.", KindOK}));
  // Without this check the limit below would also pass if `held` were never called and `most`
  // stayed 0.
  EXPECT_GT(most, 0);
  // 20 s is the longest part, so the limit is 320,000 samples out of 172,800,000.
  EXPECT_LE(most, 20 * 16000);
}

}  // namespace
}  // namespace core
