#include "asr/chunker.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace asr {
namespace {

bool Quiet(float v, float th) { return std::abs(v) < th; }

int64_t MinRun(int rate, double seconds) {
  return static_cast<int64_t>(std::floor(seconds * rate));
}

}  // namespace

LiveChunker::LiveChunker(int rate, double pause, double minSpeech, double maxSeconds)
    : rate_(rate), pause_(pause), minSpeech_(minSpeech), maxSeconds_(maxSeconds) {}

LiveChunker NewLiveChunker(int rate, double pause, double minSpeech, double maxSeconds) {
  return LiveChunker(rate, pause, minSpeech, maxSeconds);
}

std::vector<float> LiveChunker::Push(std::span<const float> block) {
  const auto mark = static_cast<int64_t>(std::floor(rate_ * 0.3));
  for (float v : block) {
    buf_.push_back(v);
    if (Quiet(v, th_)) {
      if (++quiet_ == mark) lastQuietMid_ = static_cast<int64_t>(buf_.size()) - quiet_ / 2;
    } else {
      ++speech_;
      quiet_ = 0;
    }
  }
  const int64_t len = static_cast<int64_t>(buf_.size());
  const bool enough = speech_ >= static_cast<int64_t>(std::floor(minSpeech_ * rate_));
  if (enough && quiet_ >= static_cast<int64_t>(std::floor(pause_ * rate_))) {
    // Cut in the middle of the pause: no word is split.
    return cut(len - quiet_ / 2);
  }
  if (static_cast<double>(len) >= maxSeconds_ * rate_) {
    if (!enough) {
      reset();  // a long stretch of near-silence: dropped
      return {};
    }
    return cut(lastQuietMid_ > len / 4 ? lastQuietMid_ : len);
  }
  return {};
}

std::vector<float> LiveChunker::cut(int64_t n) {
  std::vector<float> phrase(buf_.begin(), buf_.begin() + n);
  buf_.erase(buf_.begin(), buf_.begin() + n);
  // The kept samples are counted again. `quiet` is their trailing quiet run,
  // not every quiet sample: after a cut at a short pause the kept audio holds
  // many quiet samples between words, and counting them all would make the
  // next quiet block look like a long pause and cut inside speech.
  speech_ = 0;
  quiet_ = 0;
  lastQuietMid_ = -1;
  for (float v : buf_) {
    if (Quiet(v, th_)) {
      ++quiet_;
    } else {
      ++speech_;
      quiet_ = 0;
    }
  }
  return phrase;
}

std::vector<float> LiveChunker::Flush() {
  std::vector<float> phrase;
  if (speech_ >= static_cast<int64_t>(std::floor(0.15 * rate_))) phrase.swap(buf_);
  reset();
  return phrase;
}

void LiveChunker::reset() {
  buf_.clear();
  speech_ = 0;
  quiet_ = 0;
  lastQuietMid_ = -1;
}

std::vector<double> Silences(std::span<const float> x, int rate, double levelDb,
                             double minSeconds) {
  QuietRunFinder finder(levelDb, MinRun(rate, minSeconds));
  finder.Push(x);
  return SilencesOf(finder.Finish(), 0, static_cast<int64_t>(x.size()), rate, minSeconds);
}

QuietRunFinder::QuietRunFinder(double levelDb, int64_t minSamples)
    : th_(static_cast<float>(std::pow(10.0, levelDb / 20.0))), min_(minSamples) {}

void QuietRunFinder::Push(std::span<const float> block) {
  for (float v : block) {
    if (Quiet(v, th_)) {
      if (start_ < 0) start_ = at_;
    } else if (start_ >= 0) {
      if (at_ - start_ >= min_) runs_.push_back({start_, at_});
      start_ = -1;
    }
    ++at_;
  }
}

std::vector<QuietRun> QuietRunFinder::Finish() {
  if (start_ >= 0 && at_ - start_ >= min_) runs_.push_back({start_, at_});
  start_ = -1;
  return std::move(runs_);
}

std::vector<double> SilencesOf(std::span<const QuietRun> runs, int64_t first, int64_t last,
                               int rate, double minSeconds) {
  const int64_t min_run = MinRun(rate, minSeconds);
  std::vector<double> out;
  for (const QuietRun& r : runs) {
    // Within the stretch a run begins no earlier than its first sample and
    // must end at a loud sample inside it.
    if (r.to <= first || r.to >= last) continue;
    const int64_t start = std::max(r.from, first) - first;
    const int64_t end = r.to - first;
    if (end - start >= min_run) out.push_back(static_cast<double>(start + end) * 0.5 / rate);
  }
  return out;
}

int64_t LeadingQuiet(std::span<const float> x) {
  int64_t n = 0;
  while (n < static_cast<int64_t>(x.size()) && Quiet(x[static_cast<size_t>(n)], kQuietLevel)) ++n;
  return n;
}

int64_t TrailingQuiet(std::span<const float> x) {
  int64_t n = 0;
  const auto len = static_cast<int64_t>(x.size());
  while (n < len && Quiet(x[static_cast<size_t>(len - 1 - n)], kQuietLevel)) ++n;
  return n;
}

}  // namespace asr
