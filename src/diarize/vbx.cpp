/*
 * Refines hard speaker labels into soft responsibilities by alternating updates. clusterVBx
 * softens each label into a row with softmaxRow and passes the rows to vbInference. Each iteration
 * there fits the speaker models to the responsibilities, recomputes the responsibilities from
 * those models, and then derives the priors that the next iteration uses. The working matrices are
 * flat and row-major: gamma has one row per embedding, alpha and inv_l one row per speaker.
 */
#include "diarize/vbx.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace diarize {
namespace {

std::vector<double> Priors(const std::vector<double>& gamma, size_t n, size_t k) {
  std::vector<double> pi(k, 0.0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < k; ++j) pi[j] += gamma[i * k + j];
  }
  double total = 0;
  for (double p : pi) total += p;
  for (double& p : pi) p /= total;
  return pi;
}

}  // namespace

std::vector<double> softmaxRow(const std::vector<double>& x) {
  if (x.empty()) return {};
  const double m = *std::max_element(x.begin(), x.end());
  std::vector<double> e(x.size());
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    // With the maximum subtracted the largest exponent is 0, so nothing overflows and the sum is
    // at least 1.
    e[i] = std::exp(x[i] - m);
    sum += e[i];
  }
  for (double& v : e) v /= sum;
  return e;
}

VbResult vbInference(const std::vector<std::vector<double>>& x, const std::vector<double>& phi,
                     const std::vector<std::vector<double>>& gamma0, double fa, double fb,
                     double tolerance, int max_iters) {
  const size_t n = x.size();
  const size_t k = gamma0.empty() ? 0 : gamma0[0].size();
  const size_t d = phi.size();
  // Speakers run along the innermost loops, each sum keeps the order of the
  // plain formula (over n, then over d).
  std::vector<double> gamma(n * k);
  // The first row sets k, so every row must have that length, and there must be a row for each
  // embedding in x.
  for (size_t i = 0; i < n; ++i) std::copy(gamma0[i].begin(), gamma0[i].end(), &gamma[i * k]);
  std::vector<double> pi = Priors(gamma, n, k);

  std::vector<double> rho(n * d), g(n);
  const double log2pi = std::log(2 * std::numbers::pi);
  for (size_t i = 0; i < n; ++i) {
    double sq = 0;
    for (size_t j = 0; j < d; ++j) {
      // Negative variances count as 0, which keeps the square root from yielding NaN.
      rho[i * d + j] = x[i][j] * std::sqrt(std::max(phi[j], 0.0));
      sq += x[i][j] * x[i][j];
    }
    // Log density under a standard normal. It is the same for each speaker, so it cancels in the
    // responsibilities but still counts in the bound.
    g[i] = -0.5 * (sq + static_cast<double>(d) * log2pi);
  }

  const double ratio = fa / fb;
  std::vector<double> inv_l(k * d), alpha(k * d), quad(k), ell(k), log_pi(k);
  double previous = 0;
  for (int iter = 0; iter < max_iters; ++iter) {
    std::vector<double> s(k, 0.0);
    std::fill(alpha.begin(), alpha.end(), 0.0);
    for (size_t i = 0; i < n; ++i) {
      for (size_t c = 0; c < k; ++c) {
        const double gi = gamma[i * k + c];
        s[c] += gi;
        double* a = &alpha[c * d];
        const double* r = &rho[i * d];
        for (size_t j = 0; j < d; ++j) a[j] += gi * r[j];
      }
    }
    for (size_t c = 0; c < k; ++c) {
      double q = 0;
      for (size_t j = 0; j < d; ++j) {
        const size_t cj = c * d + j;
        // Shrinks as a speaker gathers weight: with ratio 0.0875, s = 10 and phi = 2 it is 1 /
        // 2.75, about 0.364. A speaker without weight keeps 1.
        inv_l[cj] = 1 / (ratio * s[c] * phi[j] + 1);
        // Until here alpha holds the weighted feature sum; from here on it is the speaker's mean,
        // which needs inv_l computed first.
        alpha[cj] = ratio * inv_l[cj] * alpha[cj];
        q += (inv_l[cj] + alpha[cj] * alpha[cj]) * phi[j];
      }
      quad[c] = q;
      // The small term keeps the logarithm finite when a prior falls to 0.
      log_pi[c] = std::log(pi[c] + 1e-8);
    }
    double bound = 0;
    for (size_t i = 0; i < n; ++i) {
      const double* r = &rho[i * d];
      double m = -std::numeric_limits<double>::infinity();
      for (size_t c = 0; c < k; ++c) {
        const double* a = &alpha[c * d];
        double dot = 0;
        for (size_t j = 0; j < d; ++j) dot += r[j] * a[j];
        ell[c] = fa * (dot - 0.5 * quad[c] + g[i]) + log_pi[c];
        m = std::max(m, ell[c]);
      }
      double sum = 0;
      // Subtracting the maximum keeps the exponentials from all underflowing: two scores of -1000
      // give a sum of 2 and z of about -999.31, hence 0.5 each.
      for (size_t c = 0; c < k; ++c) sum += std::exp(ell[c] - m);
      const double z = m + std::log(sum);
      for (size_t c = 0; c < k; ++c) gamma[i * k + c] = std::exp(ell[c] - z);
      bound += z;
    }
    pi = Priors(gamma, n, k);
    double reg = 0;
    for (size_t c = 0; c < k; ++c) {
      for (size_t j = 0; j < d; ++j) {
        const size_t cj = c * d + j;
        // Zero for a speaker with inv_l 1 and alpha 0, and negative otherwise, so it penalises
        // speakers that depart from that state.
        reg += std::log(inv_l[cj]) - inv_l[cj] - alpha[cj] * alpha[cj] + 1;
      }
    }
    bound += 0.5 * fb * reg;
    // The first iteration has nothing to compare with. A falling bound stops the loop as well, and
    // gamma and pi keep the values of the iteration just finished.
    if (iter > 0 && bound - previous < tolerance) break;
    previous = bound;
  }

  VbResult result;
  result.gamma.resize(n);
  for (size_t i = 0; i < n; ++i) result.gamma[i].assign(&gamma[i * k], &gamma[i * k] + k);
  result.pi = std::move(pi);
  return result;
}

VbResult clusterVBx(const std::vector<int>& labels, const std::vector<std::vector<double>>& x,
                    const std::vector<double>& phi, double fa, double fb, int max_iters) {
  int k = 1;
  for (int l : labels) k = std::max(k, l + 1);
  std::vector<std::vector<double>> gamma;
  gamma.reserve(labels.size());
  for (int l : labels) {
    std::vector<double> row(static_cast<size_t>(k), 0.0);
    // The label is an index, so it must not be negative. Among three speakers a 7 gives it about
    // 0.998 and leaves the others a small non-zero share that later iterations can raise.
    row[static_cast<size_t>(l)] = 7.0;
    gamma.push_back(softmaxRow(row));
  }
  return vbInference(x, phi, gamma, fa, fb, 1e-4, max_iters);
}

}  // namespace diarize
