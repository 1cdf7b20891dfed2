// Transcription of a recording: the cut planner, the speaker finder and the
// job body that ties them to the recogniser.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "asr/chunker.h"
#include "asr/resample.h"
#include "asr/wav.h"
#include "base/path.h"
#include "core/jobs.h"
#include "core/words.h"
#include "win/files.h"

namespace core {
namespace {

constexpr int kRate = 16000;
constexpr double kSilenceDb = -35;
constexpr double kSectionPause = 2.5;  // seconds of silence between paragraphs
constexpr double kPartPause = 0.3;     // seconds of silence that may end a part
constexpr double kLongestPart = 20;
constexpr double kShortestCut = 3;  // a part cut at a silence is longer than this

int64_t SampleAt(double seconds, size_t size) {
  return std::min(static_cast<int64_t>(seconds * kRate), static_cast<int64_t>(size));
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
// speakers; empty otherwise. kErrCancelled when the job was stopped.
base::Error SpeakerTurns(const JobContext& ctx, const std::vector<float>& samples,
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
  if (base::Error err = diarizer->Run(samples, {.speakers = ctx.speakers, .fast = ctx.diar_fast},
                                      progress, ctx.stop, &result)) {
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

std::vector<Part> PlanParts(std::span<const float> samples) {
  const double total = static_cast<double>(samples.size()) / kRate;
  std::vector<double> borders = asr::Silences(samples, kRate, kSilenceDb, kSectionPause);
  borders.push_back(total);
  std::vector<Part> parts;
  double from = 0;
  for (double to : borders) {
    const int64_t first = SampleAt(from, samples.size());
    const int64_t last = SampleAt(to, samples.size());
    const std::vector<double> pauses = asr::Silences(
        samples.subspan(static_cast<size_t>(first), static_cast<size_t>(last - first)), kRate,
        kSilenceDb, kPartPause);
    bool paragraph = from > 0;
    for (const auto& [a, b] : SplitSection(to - from, pauses)) {
      parts.push_back({from + a, from + b, paragraph});
      paragraph = false;
    }
    from = to;
  }
  return parts;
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

base::Error TranscribeSamples(const JobContext& ctx, const std::string& name,
                              const std::vector<float>& samples, Transcript* out) {
  *out = {};
  const std::vector<Part> parts = PlanParts(samples);
  std::vector<diarize::Turn> turns;
  if (ctx.diarizer) {
    if (base::Error err = SpeakerTurns(ctx, samples, &turns)) {
      ctx.status("Не расшифровал: " + err.text(), KindWarn);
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
    std::string text;
    if (base::Error err =
            ctx.recognize(std::span<const float>(samples).subspan(static_cast<size_t>(from),
                                                                  static_cast<size_t>(to - from)),
                          &text)) {
      ctx.status("Не расшифровал: " + err.text(), KindError);
      return err;
    }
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

base::Error TranscribeFile(const JobContext& ctx, const std::string& path, Transcript* out) {
  *out = {};
  std::vector<float> samples;
  int rate = 0;
  {
    std::string bytes;
    std::error_code
        ec;  // room for the whole file: an hour is 115 MB, better not copied as it grows
    if (const auto size = std::filesystem::file_size(base::PathFromUtf8(path), ec); !ec)
      bytes.reserve(size);
    base::Error err = win::ReadFile(path, &bytes);
    if (!err) err = asr::ReadWav(bytes, &samples, &rate);
    if (!err && rate != kRate) {
      bytes = {};  // an hour of audio: do not hold the file and two copies at once
      std::vector<float> converted;
      err = asr::Resample(samples, rate, kRate, &converted);
      samples = std::move(converted);
    }
    if (err) {
      ctx.status(err.text(), KindError);
      return err;
    }
  }
  return TranscribeSamples(ctx, BaseName(path), samples, out);
}

}  // namespace core
