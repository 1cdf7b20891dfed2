/*
 * Turns frame activity into speaker embeddings in two stages. speakerMasks yields one weight per
 * frame for each local speaker; poolWeighted stretches those weights over the trunk's time axis,
 * computes a weighted mean and deviation of each feature, and multiplies the statistics by the
 * linear head. The loops are unrolled by hand for three speakers and two head rows, so the layouts
 * of stats, w and head.w must change together with them.
 */
#include "diarize/pool.h"

#include <algorithm>
#include <cmath>

namespace diarize {

std::vector<std::vector<double>> speakerMasks(const Activity& activity) {
  std::vector<std::vector<double>> masks(kLocalSpeakers, std::vector<double>(kChunkFrames));
  for (int s = 0; s < kLocalSpeakers; ++s) {
    std::vector<double> clean(kChunkFrames);
    double clean_sum = 0;
    for (int f = 0; f < kChunkFrames; ++f) {
      double active = 0;
      // The sum includes speaker s itself, so a value below 2 means that nobody else talks in this
      // frame when activity is 0 or 1.
      for (int l = 0; l < kLocalSpeakers; ++l) active += activity[f * kLocalSpeakers + l];
      const double a = activity[f * kLocalSpeakers + s];
      clean[f] = active < 2 ? a : 0.0;
      clean_sum += clean[f];
      masks[s][f] = a;
    }
    // With 0 or 1 activity this needs at least three clean frames. A speaker with two keeps the
    // plain mask, overlaps included, rather than an almost empty one.
    if (clean_sum > 2) masks[s] = std::move(clean);
  }
  return masks;
}

std::vector<std::vector<std::vector<double>>> poolWeighted(
    const std::vector<float>& trunk, int64_t t_len,
    const std::vector<std::vector<std::vector<double>>>& masks, const Head& head) {
  // Mask frame to read for each trunk step. For t_len = 125 the ratio is 589 / 125 = 4.712, so
  // step 1 reads frame 4 and step 124 reads frame 584. The cap keeps float rounding from reaching
  // past the last frame.
  std::vector<int> map(static_cast<size_t>(t_len));
  const float ratio = static_cast<float>(kChunkFrames) / static_cast<float>(t_len);
  for (int64_t t = 0; t < t_len; ++t) {
    map[t] = t_len == kChunkFrames
                 ? static_cast<int>(t)
                 : std::min(static_cast<int>(std::floor(ratio * static_cast<float>(t))),
                            kChunkFrames - 1);
  }
  const size_t outputs = kEmbeddingSize;
  const size_t rows = masks.size() * kLocalSpeakers;
  // Statistics of every local speaker of the batch, row after row; the
  // weights of one chunk's three speakers, one row of T′ each.
  std::vector<double> stats(rows * kPooled);
  std::vector<double> w(static_cast<size_t>(t_len) * kLocalSpeakers);
  for (size_t b = 0; b < masks.size(); ++b) {
    const float* x0 = trunk.data() + b * kTrunkFeatures * t_len;
    double s1[kLocalSpeakers], s2[kLocalSpeakers];
    for (int s = 0; s < kLocalSpeakers; ++s) {
      double sw = 0, sw2 = 0;
      for (int64_t t = 0; t < t_len; ++t) {
        const double v = masks[b][s][map[t]];
        w[s * t_len + t] = v;
        sw += v;
        sw2 += v * v;
      }
      // The small term keeps the divisions below defined for a silent speaker, whose statistics
      // then all come out as zero.
      s1[s] = sw + 1e-8;
      s2[s] = sw2;
    }
    double* st = &stats[b * kLocalSpeakers * kPooled];
    // One pass over each feature serves the three speakers; each of the six
    // sums still runs in time order.
    for (int f = 0; f < kTrunkFeatures; ++f) {
      const float* x = x0 + f * t_len;
      const double *w0 = w.data(), *w1 = w0 + t_len, *w2 = w1 + t_len;
      double a0 = 0, a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0;
      for (int64_t t = 0; t < t_len; ++t) {
        const double v = x[t];
        const double v2 = v * v;
        a0 += w0[t] * v;
        b0 += w0[t] * v2;
        a1 += w1[t] * v;
        b1 += w1[t] * v2;
        a2 += w2[t] * v;
        b2 += w2[t] * v2;
      }
      const double swx[kLocalSpeakers] = {a0, a1, a2}, swx2[kLocalSpeakers] = {b0, b1, b2};
      for (int s = 0; s < kLocalSpeakers; ++s) {
        const double mu = swx[s] / s1[s];
        // Expands Σw(x - mu)² so that one pass is enough; subtracting 1e-8 restores the plain
        // weight sum. Weights 1, 1 on values 1, 3 give sums 4 and 10, mu = 2, q = 10 - 16 + 8 = 2
        // and var = 2 / (2 - 2 / 2) = 2. Rounding can push q slightly below zero, hence the clamp
        // before the root.
        const double q = swx2[s] - 2 * mu * swx[s] + (s1[s] - 1e-8) * (mu * mu);
        const double var = std::max(std::max(q, 0.0) / (s1[s] - s2[s] / s1[s] + 1e-8), 0.0);
        // Means fill the first half of a row and deviations the second, the order in which the
        // head's weights are applied.
        st[s * kPooled + f] = mu;
        st[s * kPooled + kTrunkFeatures + f] = std::sqrt(var);
      }
    }
  }
  // The head, one chunk's three speakers against two weight rows at a time:
  // six independent sums in flight, each over l in order as row by row.
  static_assert(kLocalSpeakers == 3 && kEmbeddingSize % 2 == 0);
  std::vector<std::vector<double>> emb(rows, std::vector<double>(outputs));
  for (size_t r = 0; r < rows; r += kLocalSpeakers) {
    const double *a = &stats[r * kPooled], *b = a + kPooled, *c = b + kPooled;
    for (size_t k = 0; k < outputs; k += 2) {
      const double *w0 = head.w.data() + k * kPooled, *w1 = w0 + kPooled;
      double a0 = 0, b0 = 0, c0 = 0, a1 = 0, b1 = 0, c1 = 0;
      for (int l = 0; l < kPooled; ++l) {
        a0 += a[l] * w0[l];
        b0 += b[l] * w0[l];
        c0 += c[l] * w0[l];
        a1 += a[l] * w1[l];
        b1 += b[l] * w1[l];
        c1 += c[l] * w1[l];
      }
      emb[r][k] = head.b[k] + a0;
      emb[r + 1][k] = head.b[k] + b0;
      emb[r + 2][k] = head.b[k] + c0;
      emb[r][k + 1] = head.b[k + 1] + a1;
      emb[r + 1][k + 1] = head.b[k + 1] + b1;
      emb[r + 2][k + 1] = head.b[k + 1] + c1;
    }
  }
  std::vector<std::vector<std::vector<double>>> out(masks.size());
  // Row b * kLocalSpeakers + s belongs to speaker s of chunk b, the same numbering that stats
  // used.
  for (size_t b = 0; b < masks.size(); ++b) {
    for (int s = 0; s < kLocalSpeakers; ++s)
      out[b].push_back(std::move(emb[b * kLocalSpeakers + s]));
  }
  return out;
}

}  // namespace diarize
