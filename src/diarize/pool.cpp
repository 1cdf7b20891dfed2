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
      for (int l = 0; l < kLocalSpeakers; ++l) active += activity[f * kLocalSpeakers + l];
      const double a = activity[f * kLocalSpeakers + s];
      clean[f] = active < 2 ? a : 0.0;
      clean_sum += clean[f];
      masks[s][f] = a;
    }
    if (clean_sum > 2) masks[s] = std::move(clean);
  }
  return masks;
}

std::vector<std::vector<std::vector<double>>> poolWeighted(
    const std::vector<float>& trunk, int64_t t_len,
    const std::vector<std::vector<std::vector<double>>>& masks, const Head& head) {
  std::vector<int> map(static_cast<size_t>(t_len));
  const float ratio = static_cast<float>(kChunkFrames) / static_cast<float>(t_len);
  for (int64_t t = 0; t < t_len; ++t) {
    map[t] = t_len == kChunkFrames
                 ? static_cast<int>(t)
                 : std::min(static_cast<int>(std::floor(ratio * static_cast<float>(t))),
                            kChunkFrames - 1);
  }
  const size_t outputs = head.b.size();
  std::vector<std::vector<std::vector<double>>> out(masks.size());
  std::vector<std::vector<double>> stats;
  for (size_t b = 0; b < masks.size(); ++b) {
    const float* x0 = trunk.data() + b * kTrunkFeatures * t_len;
    for (int s = 0; s < kLocalSpeakers; ++s) {
      std::vector<double> w(static_cast<size_t>(t_len));
      double sw = 0, sw2 = 0;
      for (int64_t t = 0; t < t_len; ++t) {
        w[t] = masks[b][s][map[t]];
        sw += w[t];
        sw2 += w[t] * w[t];
      }
      const double s1 = sw + 1e-8;
      std::vector<double>& st = stats.emplace_back(kPooled);
      for (int f = 0; f < kTrunkFeatures; ++f) {
        const float* x = x0 + f * t_len;
        double swx = 0, swx2 = 0;
        for (int64_t t = 0; t < t_len; ++t) {
          const double v = x[t];
          swx += w[t] * v;
          swx2 += w[t] * (v * v);
        }
        const double mu = swx / s1;
        const double q = swx2 - 2 * mu * swx + (s1 - 1e-8) * (mu * mu);
        const double var = std::max(std::max(q, 0.0) / (s1 - sw2 / s1 + 1e-8), 0.0);
        st[f] = mu;
        st[kTrunkFeatures + f] = std::sqrt(var);
      }
    }
  }
  // One pass over the head's weights for the whole batch; every embedding
  // value is summed in the same order as row by row.
  // Four rows at a time keep four independent sums in flight.
  std::vector<std::vector<double>> emb(stats.size(), std::vector<double>(outputs));
  for (size_t k = 0; k < outputs; ++k) {
    const double* wk = head.w.data() + k * kPooled;
    size_t r = 0;
    for (; r + 4 <= stats.size(); r += 4) {
      const double *a = stats[r].data(), *b = stats[r + 1].data(), *c = stats[r + 2].data(),
                   *d = stats[r + 3].data();
      double sa = 0, sb = 0, sc = 0, sd = 0;
      for (int l = 0; l < kPooled; ++l) {
        sa += a[l] * wk[l];
        sb += b[l] * wk[l];
        sc += c[l] * wk[l];
        sd += d[l] * wk[l];
      }
      emb[r][k] = head.b[k] + sa;
      emb[r + 1][k] = head.b[k] + sb;
      emb[r + 2][k] = head.b[k] + sc;
      emb[r + 3][k] = head.b[k] + sd;
    }
    for (; r < stats.size(); ++r) {
      double sum = 0;
      for (int l = 0; l < kPooled; ++l) sum += stats[r][l] * wk[l];
      emb[r][k] = head.b[k] + sum;
    }
  }
  for (size_t b = 0; b < masks.size(); ++b) {
    for (int s = 0; s < kLocalSpeakers; ++s)
      out[b].push_back(std::move(emb[b * kLocalSpeakers + s]));
  }
  return out;
}

}  // namespace diarize
