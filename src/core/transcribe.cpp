// Transcription of a recording: the cut planner, the speaker finder and the
// job body that ties them to the recogniser.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "asr/chunker.h"
#include "asr/resample.h"
#include "asr/wav.h"
#include "core/jobs.h"
#include "core/words.h"

namespace core {
namespace {

constexpr int kRate = 16000;
constexpr double kSilenceDb = -35;
constexpr double kSectionPause = 2.5;  // seconds of silence between paragraphs
constexpr double kPartPause = 0.3;     // seconds of silence that may end a part
constexpr double kLongestPart = 20;
constexpr double kShortestCut = 3;  // a part cut at a silence is longer than this

int64_t SampleAt(double seconds, int64_t size) {
  return std::min(static_cast<int64_t>(seconds * kRate), size);
}

// Samples are read a piece at a time, so a long recording is never held
// whole; a piece is never longer than the longest part.
constexpr int64_t kPieceSamples = static_cast<int64_t>(kLongestPart) * kRate;

// A recording's 16 kHz samples as a job needs them: a stretch at a time for
// the parts, all at once for the speakers.
class Samples {
 public:
  virtual ~Samples() = default;
  virtual int64_t size() const = 0;
  // Points `*out` at the samples [first, first + count), valid until the next call.
  virtual base::Error Read(int64_t first, int64_t count, std::span<const float>* out) = 0;
  // Hands every sample to `use` at once.
  virtual base::Error WithAll(const std::function<void(const std::vector<float>&)>& use) = 0;
};

class MemorySamples : public Samples {
 public:
  explicit MemorySamples(const std::vector<float>& x) : x_(x) {}
  int64_t size() const override { return static_cast<int64_t>(x_.size()); }
  base::Error Read(int64_t first, int64_t count, std::span<const float>* out) override {
    *out =
        std::span<const float>(x_).subspan(static_cast<size_t>(first), static_cast<size_t>(count));
    return {};
  }
  base::Error WithAll(const std::function<void(const std::vector<float>&)>& use) override {
    use(x_);
    return {};
  }

 private:
  const std::vector<float>& x_;
};

// A 16 kHz WAV file read piece by piece: 16-bit on disk, floats only for the
// piece in hand (and for the whole file while the speakers are found).
class FileSamples : public Samples {
 public:
  FileSamples(const asr::WavFile& file, const std::function<void(int64_t)>& held)
      : file_(file), held_(held) {}
  int64_t size() const override { return file_.frames(); }
  base::Error Read(int64_t first, int64_t count, std::span<const float>* out) override {
    base::Error err = file_.Read(first, count, &piece_);
    if (held_) held_(static_cast<int64_t>(piece_.size()));
    *out = piece_;
    return err;
  }
  base::Error WithAll(const std::function<void(const std::vector<float>&)>& use) override {
    std::vector<float>().swap(piece_);
    std::vector<float> all;
    base::Error err = file_.Read(0, size(), &all);
    if (held_) held_(static_cast<int64_t>(all.size()));
    if (!err) use(all);
    if (held_) held_(0);
    return err;
  }

 private:
  const asr::WavFile& file_;
  const std::function<void(int64_t)>& held_;
  std::vector<float> piece_;
};

// Finds the quiet runs that can end a part (and so every longer one).
asr::QuietRunFinder PauseFinder() {
  return asr::QuietRunFinder(kSilenceDb, static_cast<int64_t>(std::floor(kPartPause * kRate)));
}

// The quiet runs of the recording, found in one pass over it.
base::Error FindQuietRuns(Samples& samples, std::vector<asr::QuietRun>* runs) {
  asr::QuietRunFinder finder = PauseFinder();
  for (int64_t at = 0; at < samples.size(); at += kPieceSamples) {
    std::span<const float> piece;
    if (base::Error err = samples.Read(at, std::min(kPieceSamples, samples.size() - at), &piece)) {
      return err;
    }
    finder.Push(piece);
  }
  *runs = finder.Finish();
  return {};
}

// The part boundaries of one section of `seconds`, whose short silences are
// centred at `pauses` (ascending, relative to the section's start).
std::vector<std::pair<double, double>> SplitSection(double seconds,
                                                    const std::vector<double>& pauses) {
  std::vector<std::pair<double, double>> out;
  double m = 0;
  while (seconds - m > kLongestPart) {
    double end = m + kLongestPart;
    for (auto it = pauses.rbegin(); it != pauses.rend(); ++it) {
      if (*it > m + kShortestCut && *it <= m + kLongestPart) {
        end = *it;
        break;
      }
    }
    out.emplace_back(m, end);
    m = end;
  }
  out.emplace_back(m, seconds);
  return out;
}

// The speakers' turns without overlaps when the diarizer finds two or more
// speakers; empty otherwise. kErrCancelled when the job was stopped, or the
// error that kept the samples from being read. The model is the job's own:
// it goes when this returns.
base::Error SpeakerTurns(const JobContext& ctx, Samples& samples,
                         std::vector<diarize::Turn>* turns) {
  std::shared_ptr<diarize::Diarizer> diarizer;
  if (base::Error err = ctx.diarizer(&diarizer); err || !diarizer) {
    const std::string why = err ? err.text() : "модель не загружена";
    ctx.status("Разметка по говорящим недоступна: " + why, KindWarn);
    return {};
  }
  ctx.status("Определяю говорящих…", KindInfo);
  auto progress = [&](const std::string& stage, int64_t done, int64_t total) {
    if (total <= 0) return;
    ctx.status("Определяю говорящих (" + stage + "): " + std::to_string(done) + " из " +
                   std::to_string(total),
               KindInfo);
  };
  diarize::Result result;
  base::Error err;
  if (base::Error read = samples.WithAll([&](const std::vector<float>& all) {
        err = diarizer->Run(all, {.speakers = ctx.speakers, .fast = ctx.diar_fast}, progress,
                            ctx.stop, &result);
      })) {
    return read;
  }
  if (err) {
    if (err.Is(base::kErrCancelled)) return err;
    ctx.status("Разметка по говорящим не удалась: " + err.text(), KindWarn);
    return {};
  }
  if (result.NumSpeakers >= 2) *turns = std::move(result.ExclusiveTurns);
  return {};
}

bool Stopped(const JobContext& ctx) { return ctx.stop != nullptr && ctx.stop->load() != 0; }

}  // namespace

std::string JoinPhrase(std::string* text, const std::string& phrase, bool paragraph) {
  std::string piece;
  if (!text->empty()) piece = paragraph ? "\r\n\r\n" : " ";
  piece += phrase;
  *text += piece;
  return piece;
}

std::vector<Part> PlanParts(std::span<const asr::QuietRun> runs, int64_t samples) {
  const double total = static_cast<double>(samples) / kRate;
  std::vector<double> borders = asr::SilencesOf(runs, 0, samples, kRate, kSectionPause);
  borders.push_back(total);
  std::vector<Part> parts;
  double from = 0;
  for (double to : borders) {
    const std::vector<double> pauses =
        asr::SilencesOf(runs, SampleAt(from, samples), SampleAt(to, samples), kRate, kPartPause);
    bool paragraph = from > 0;
    for (const auto& [a, b] : SplitSection(to - from, pauses)) {
      parts.push_back({from + a, from + b, paragraph});
      paragraph = false;
    }
    from = to;
  }
  return parts;
}

std::vector<Part> PlanParts(std::span<const float> samples) {
  asr::QuietRunFinder finder = PauseFinder();
  finder.Push(samples);
  return PlanParts(finder.Finish(), static_cast<int64_t>(samples.size()));
}

int SpeakerOf(const std::vector<diarize::Turn>& turns, double from, double to) {
  std::vector<double> talk;
  for (const diarize::Turn& t : turns) {
    const double overlap = std::min(t.End, to) - std::max(t.Start, from);
    if (overlap <= 0 || t.Speaker < 0) continue;
    if (static_cast<size_t>(t.Speaker) >= talk.size())
      talk.resize(static_cast<size_t>(t.Speaker) + 1);
    talk[static_cast<size_t>(t.Speaker)] += overlap;
  }
  int best = -1;
  for (size_t s = 0; s < talk.size(); ++s) {
    if (talk[s] > 0 && (best < 0 || talk[s] > talk[static_cast<size_t>(best)]))
      best = static_cast<int>(s);
  }
  return best;
}

namespace {

base::Error Transcribe(const JobContext& ctx, const std::string& name, Samples& samples,
                       Transcript* out) {
  *out = {};
  std::vector<asr::QuietRun> runs;
  if (base::Error err = FindQuietRuns(samples, &runs)) {
    ctx.status(err.text(), KindError);
    return err;
  }
  const std::vector<Part> parts = PlanParts(runs, samples.size());
  std::vector<diarize::Turn> turns;
  if (ctx.diarizer) {
    if (base::Error err = SpeakerTurns(ctx, samples, &turns)) {
      if (err.Is(base::kErrCancelled)) {
        ctx.status("Не расшифровал: " + err.text(), KindWarn);
      } else {
        ctx.status(err.text(), KindError);
      }
      return err;
    }
  }
  if (ctx.begin) ctx.begin();

  const std::string of = " из " + std::to_string(parts.size());
  int words = 0;
  bool paragraph = true;  // pending until the next segment
  // Segments number the speakers in the order they first speak in the text,
  // so it starts with "Говорящий 1" whatever order the clustering found them
  // in.
  std::vector<int> number_of;  // per diarizer speaker; 0: not heard yet
  int numbers = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const int64_t from = SampleAt(part.from, samples.size());
    const int64_t to = SampleAt(part.to, samples.size());
    if (to <= from) continue;
    if (Stopped(ctx)) {
      ctx.status("Не расшифровал: " + base::kErrCancelled.text(), KindWarn);
      return base::kErrCancelled;
    }
    paragraph = paragraph || part.paragraph;
    std::span<const float> piece;
    if (base::Error err = samples.Read(from, to - from, &piece)) {
      ctx.status(err.text(), KindError);
      return err;
    }
    std::string text;
    if (base::Error err = ctx.recognize(piece, &text)) {
      ctx.status("Не расшифровал: " + err.text(), KindError);
      return err;
    }
    if (ctx.replace) text = ctx.replace(text);
    if (!text.empty()) {
      Segment segment{part.from, part.to, 0, paragraph, std::move(text)};
      if (const int speaker = turns.empty() ? -1 : SpeakerOf(turns, part.from, part.to);
          speaker >= 0) {
        const auto k = static_cast<size_t>(speaker);
        if (k >= number_of.size()) number_of.resize(k + 1);
        if (number_of[k] == 0) number_of[k] = ++numbers;
        segment.speaker = number_of[k];
      }
      out->segments.push_back(std::move(segment));
      const size_t n = out->segments.size() - 1;
      if (OpensTurn(*out, n)) out->segments[n].paragraph = true;
      const std::string piece = SegmentText(*out, n);
      if (ctx.append) ctx.append(piece, out->segments[n].paragraph);
      words += CountWords(piece);
      paragraph = false;
    }
    ctx.status("Расшифровываю " + name + ": часть " + std::to_string(i + 1) + of, KindInfo);
  }
  ctx.status("Готово: " + name + ", " + std::to_string(words) + " сл.", KindOK);
  return {};
}

}  // namespace

base::Error TranscribeSamples(const JobContext& ctx, const std::string& name,
                              const std::vector<float>& samples, Transcript* out) {
  MemorySamples in(samples);
  return Transcribe(ctx, name, in, out);
}

base::Error TranscribeFile(const JobContext& ctx, const std::string& path, Transcript* out) {
  *out = {};
  asr::WavFile file;
  base::Error err = asr::WavFile::Open(path, &file);
  if (!err && file.rate() == kRate) {
    FileSamples in(file, ctx.held);
    return Transcribe(ctx, BaseName(path), in, out);
  }
  // Another rate is resampled whole, as the resampler needs it.
  std::vector<float> samples;
  if (!err) {
    std::vector<float> raw;
    err = file.Read(0, file.frames(), &raw);
    if (!err) err = asr::Resample(raw, file.rate(), kRate, &samples);
  }
  if (err) {
    ctx.status(err.text(), KindError);
    return err;
  }
  return TranscribeSamples(ctx, BaseName(path), samples, out);
}

}  // namespace core
