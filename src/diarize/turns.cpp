/*
 * Turns per-chunk activity and cluster assignments into lists of speaker turns. buildTurns drives
 * the rest: it clears silent chunks, then runs reconstruct and intervals twice, once with the
 * given speaker counts and once with at most one speaker per frame. It renumbers speakers across
 * both lists before mergeShortTurns tidies each of them. Times are frame centres in seconds,
 * rounded to milliseconds only when a turn is stored.
 */
#include "diarize/turns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <utility>

namespace diarize {
namespace {

double FrameTime(int64_t k) { return static_cast<double>(k) * kFrameStep + kFrameHalf; }

double Ms(double t) { return std::round(t * 1000) / 1000; }

}  // namespace

FrameActivity reconstruct(const std::vector<Activity>& segmentations,
                          const std::vector<Assignment>& assignment, const std::vector<int>& counts,
                          double step) {
  // One column per speaker up to the highest number assigned. Starting at 1 keeps a column even
  // when no chunk has a speaker.
  int k = 1;
  for (const Assignment& a : assignment) {
    for (int s : a) k = std::max(k, s + 1);
  }
  Aggregator agg(static_cast<int64_t>(segmentations.size()), k, step);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> m(static_cast<size_t>(kChunkFrames) * k);
  for (size_t c = 0; c < segmentations.size(); ++c) {
    // NaN marks a speaker that this chunk does not contain, as distinct from one that is present
    // but quiet (0).
    std::fill(m.begin(), m.end(), nan);
    for (int l = 0; l < kLocalSpeakers; ++l) {
      const int s = assignment[c][l];
      if (s < 0) continue;
      for (int f = 0; f < kChunkFrames; ++f) {
        double& cell = m[static_cast<size_t>(f) * k + s];
        const double v = segmentations[c][f * kLocalSpeakers + l];
        // Two local speakers of a chunk may share a cluster. Taking the larger value counts them
        // as one voice: 1 and 1 stay 1 instead of adding up to 2.
        cell = std::isnan(cell) ? v : std::max(cell, v);
      }
    }
    agg.add(static_cast<int64_t>(c), m.data());
  }
  // Read before the next line moves from agg.
  const int64_t frames = agg.frames();
  const std::vector<double> summed = std::move(agg).result(true, 0);

  FrameActivity out;
  const int most = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  // A frame may ask for more speakers than were assigned. With k = 1 and a count of 2 there are
  // two columns, and value() gives the extra one 0.
  out.speakers = std::max(k, most);
  out.frames = std::min(static_cast<int64_t>(counts.size()), frames);
  out.values.assign(static_cast<size_t>(out.frames) * out.speakers, 0.0f);
  std::vector<int> order(static_cast<size_t>(out.speakers));
  for (int64_t t = 0; t < out.frames; ++t) {
    auto value = [&](int s) { return s < k ? summed[static_cast<size_t>(t) * k + s] : 0.0; };
    // Reset for every frame: the stable sort settles ties by starting order, which must be
    // ascending and not left over from the frame before.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return value(a) > value(b); });
    for (int i = 0; i < counts[t] && i < out.speakers; ++i) {
      out.values[static_cast<size_t>(t) * out.speakers + order[i]] = 1.0f;
    }
  }
  return out;
}

std::vector<Turn> intervals(const FrameActivity& activity) {
  std::vector<Turn> turns;
  const int64_t n = activity.frames;
  for (int j = 0; j < activity.speakers; ++j) {
    auto active = [&](int64_t t) {
      return activity.values[static_cast<size_t>(t) * activity.speakers + j] > 0.5f;
    };
    std::vector<int64_t> on, off;
    for (int64_t t = 0; t < n; ++t) {
      const bool prev = t > 0 && active(t - 1);
      if (active(t) && (t == 0 || !prev)) on.push_back(t);
      // A turn ends at the centre of the first inactive frame. Activity in frames 5 to 7 runs from
      // the time of frame 5 to that of frame 8.
      if (t > 0 && !active(t) && prev) off.push_back(t);
    }
    const size_t pairs = std::min(on.size(), off.size());
    for (size_t l = 0; l < pairs; ++l) {
      turns.push_back({Ms(FrameTime(on[l])), Ms(FrameTime(off[l])), j});
    }
    // A turn still open at the end has no closing edge, so it stops at the last frame's centre.
    // One that begins in that very frame would have no length and is dropped.
    if (n > 0 && active(n - 1) && off.size() < on.size()) {
      const double e = FrameTime(on.back());
      const double d = FrameTime(n - 1);
      if (d > e) turns.push_back({Ms(e), Ms(d), j});
    }
  }
  std::stable_sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) {
    return a.Start != b.Start ? a.Start < b.Start : a.End < b.End;
  });
  return turns;
}

std::vector<Turn> mergeShortTurns(std::vector<Turn> turns, double minimum) {
  if (turns.size() < 2) return turns;
  std::vector<Turn> kept;
  for (size_t i = 0; i < turns.size(); ++i) {
    const Turn& t = turns[i];
    if (t.End - t.Start >= minimum) {
      kept.push_back(t);
      continue;
    }
    const bool last = i + 1 == turns.size();
    if (!kept.empty() &&
        (last || kept.back().End - kept.back().Start >= turns[i + 1].End - turns[i + 1].Start)) {
      kept.back().End = std::max(kept.back().End, t.End);
    } else if (!last) {
      // The next turn is changed before the loop reaches it, so it is judged with its new length.
      // Several short turns in a row can thus grow together until one reaches the minimum.
      turns[i + 1].Start = std::min(turns[i + 1].Start, t.Start);
    } else {
      kept.push_back(t);
    }
  }
  std::vector<Turn> out;
  for (const Turn& t : kept) {
    // Only the latest turn in out is considered, so a turn of someone else in between prevents
    // joining. Overlapping turns have a negative gap and join too.
    if (!out.empty() && t.Speaker == out.back().Speaker && t.Start - out.back().End <= 0.0675) {
      out.back().End = std::max(out.back().End, t.End);
    } else {
      out.push_back(t);
    }
  }
  return out;
}

Result buildTurns(const std::vector<Activity>& segmentations, std::vector<Assignment> assignment,
                  const std::vector<int>& counts, double step) {
  for (size_t c = 0; c < segmentations.size(); ++c) {
    if (silent(segmentations[c])) assignment[c] = {kNoSpeaker, kNoSpeaker, kNoSpeaker};
  }
  Result r;
  r.Turns = intervals(reconstruct(segmentations, assignment, counts, step));
  std::vector<int> one(counts);
  for (int& c : one) c = std::min(c, 1);
  r.ExclusiveTurns = intervals(reconstruct(segmentations, assignment, one, step));

  std::map<int, int> rank;
  // The map is ordered by key, so clusters 3 and 7 become speakers 0 and 1 whatever order they
  // talk in.
  for (const Turn& t : r.Turns) rank[t.Speaker] = 0;
  int next = 0;
  for (auto& [speaker, number] : rank) number = next++;
  for (std::vector<Turn>* list : {&r.Turns, &r.ExclusiveTurns}) {
    for (Turn& t : *list) {
      // find, unlike operator[], adds no entry, so rank.size() below stays the number of speakers
      // in r.Turns. That number is taken before merging and includes speakers who have only short
      // turns.
      const auto it = rank.find(t.Speaker);
      if (it != rank.end()) t.Speaker = it->second;
    }
  }
  r.NumSpeakers = static_cast<int>(rank.size());
  r.Turns = mergeShortTurns(std::move(r.Turns), 0.3);
  r.ExclusiveTurns = mergeShortTurns(std::move(r.ExclusiveTurns), 0.3);
  return r;
}

}  // namespace diarize
