/*
 * Cuts a recording into overlapping chunks and joins per-chunk results back into one row per frame
 * of the whole. decodeScores turns class scores into on/off activity for each local speaker, and
 * Aggregator lays the chunks over each other at their offsets, adding up values and counting
 * contributions. Its result is taken once, after the last add; speakerCount uses it to average how
 * many speakers are active.
 */
#include "diarize/chunks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace diarize {
namespace {

// Active local speakers of each segmentation class.
constexpr bool kClassSpeakers[kClasses][kLocalSpeakers] = {
    {false, false, false}, {true, false, false}, {false, true, false}, {false, false, true},
    {true, true, false},   {true, false, true},  {false, true, true}};

}  // namespace

bool silent(const Activity& activity) {
  return std::all_of(activity.begin(), activity.end(), [](float v) { return v == 0; });
}

std::vector<int64_t> chunkStarts(int64_t samples, double step) {
  const int64_t s = std::max<int64_t>(1, std::llround(step * kSampleRate));
  int64_t n = samples >= kChunkSamples ? (samples - kChunkSamples) / s + 1 : 0;
  // Adds a last chunk when whole ones do not end exactly at the last sample; it may reach past the
  // end. With kChunkSamples + s + 1 samples and s above 1, two whole chunks fit and one is added.
  // An empty recording still gets one start, at 0.
  if (samples < kChunkSamples || (samples - kChunkSamples) % s != 0) ++n;
  std::vector<int64_t> starts(static_cast<size_t>(n));
  for (int64_t c = 0; c < n; ++c) starts[static_cast<size_t>(c)] = c * s;
  return starts;
}

int64_t closest(double t) {
  const double shifted = t + kFrameHalf;
  return std::llround((shifted - kFrameHalf) / kFrameStep);
}

std::vector<Activity> decodeScores(const float* scores, int64_t chunks) {
  std::vector<Activity> out(static_cast<size_t>(chunks),
                            Activity(kChunkFrames * kLocalSpeakers, 0.0f));
  for (int64_t c = 0; c < chunks; ++c) {
    for (int f = 0; f < kChunkFrames; ++f) {
      const float* s = scores + (c * kChunkFrames + f) * kClasses;
      int best = 0;
      for (int k = 1; k < kClasses; ++k) {
        // Strictly greater, so the lowest class wins a tie.
        if (s[k] > s[best]) best = k;
      }
      for (int l = 0; l < kLocalSpeakers; ++l) {
        out[static_cast<size_t>(c)][f * kLocalSpeakers + l] = kClassSpeakers[best][l] ? 1.0f : 0.0f;
      }
    }
  }
  return out;
}

Aggregator::Aggregator(int64_t chunks, int cols, double step) : cols_(cols), step_(step) {
  if (chunks <= 0) return;
  frames_ = closest(10 + static_cast<double>(chunks - 1) * step) + 1;
  sums_.assign(static_cast<size_t>(frames_ * cols), 0.0);
  counts_.assign(sums_.size(), 0);
}

void Aggregator::add(int64_t chunk, const double* values) {
  const int64_t offset = closest(static_cast<double>(chunk) * step_);
  for (int j = 0; j < kChunkFrames; ++j) {
    const int64_t t = offset + j;
    if (t < 0 || t >= frames_) continue;
    for (int k = 0; k < cols_; ++k) {
      const double v = values[j * cols_ + k];
      // NaN counts as no value for that column alone, so columns of one frame can have different
      // counts.
      if (std::isnan(v)) continue;
      sums_[static_cast<size_t>(t * cols_ + k)] += v;
      counts_[static_cast<size_t>(t * cols_ + k)] += 1;
    }
  }
}

// Works in place and moves the sums out, hence callable only on an rvalue; the aggregator is spent
// afterwards.
std::vector<double> Aggregator::result(bool sum, double missing) && {
  for (size_t i = 0; i < sums_.size(); ++i) {
    if (counts_[i] == 0) {
      sums_[i] = missing;
    } else if (!sum) {
      sums_[i] /= std::max(static_cast<double>(counts_[i]), 1e-12);
    }
  }
  counts_ = {};
  return std::move(sums_);
}

std::vector<double> aggregate(const std::vector<std::vector<double>>& matrices, int cols, bool sum,
                              double step, double missing) {
  Aggregator agg(static_cast<int64_t>(matrices.size()), cols, step);
  for (size_t i = 0; i < matrices.size(); ++i) agg.add(static_cast<int64_t>(i), matrices[i].data());
  return std::move(agg).result(sum, missing);
}

std::vector<int> speakerCount(const std::vector<Activity>& segmentations, double step) {
  Aggregator agg(static_cast<int64_t>(segmentations.size()), 1, step);
  std::vector<double> active(kChunkFrames);
  for (size_t c = 0; c < segmentations.size(); ++c) {
    for (int f = 0; f < kChunkFrames; ++f) {
      double sum = 0;
      for (int l = 0; l < kLocalSpeakers; ++l) sum += segmentations[c][f * kLocalSpeakers + l];
      active[f] = sum;
    }
    agg.add(static_cast<int64_t>(c), active.data());
  }
  const std::vector<double> mean = std::move(agg).result(false, 0);
  std::vector<int> counts(mean.size());
  // In the default rounding mode halves go to the even number: chunks seeing 0 and 1 speakers
  // average 0.5 and give 0, while 1 and 2 average 1.5 and give 2.
  for (size_t t = 0; t < mean.size(); ++t) counts[t] = static_cast<int>(std::nearbyint(mean[t]));
  return counts;
}

}  // namespace diarize
