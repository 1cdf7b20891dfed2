/*
 * Refines a hard clustering into soft responsibilities by alternating two updates: cluster
 * posteriors from the current responsibilities, then new responsibilities from those posteriors.
 * clusterVBx builds the starting rows with softmaxRow and passes them to vbInference, which runs
 * the loop on Eigen matrices and copies the result back to nested vectors. Nothing is kept between
 * calls.
 */
#include "diarize/vbx.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace diarize {

std::vector<double> softmaxRow(const std::vector<double>& x) {
  if (x.empty()) return {};
  // With the maximum subtracted, finite input gives exponents of at most 0, so exp cannot overflow
  // and the sum is at least 1.
  const double m = *std::max_element(x.begin(), x.end());
  std::vector<double> e(x.size());
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    e[i] = std::exp(x[i] - m);
    sum += e[i];
  }
  for (double& v : e) v /= sum;
  return e;
}

VbResult vbInference(const std::vector<std::vector<double>>& x, const std::vector<double>& phi,
                     const std::vector<std::vector<double>>& gamma0, double fa, double fb,
                     double tolerance, int max_iters) {
  using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  using Row = Eigen::Array<double, 1, Eigen::Dynamic>;
  const Eigen::Index n = static_cast<Eigen::Index>(x.size());
  const Eigen::Index k = gamma0.empty() ? 0 : static_cast<Eigen::Index>(gamma0[0].size());
  const Eigen::Index d = static_cast<Eigen::Index>(phi.size());
  const Eigen::Map<const Row> ph(phi.data(), d);
  Matrix gamma(n, k), rho(n, d);
  Eigen::ArrayXd g(n);
  const double log2pi = std::log(2 * std::numbers::pi);
  const Row v = ph.max(0.0).sqrt();
  for (Eigen::Index i = 0; i < n; ++i) {
    // The maps read k and d values straight from the rows, so gamma0 needs n rows of k values and
    // each x row d values.
    gamma.row(i) = Eigen::Map<const Row>(gamma0[i].data(), k);
    const Eigen::Map<const Row> xi(x[i].data(), d);
    rho.row(i) = xi * v;
    // g is the same for every cluster of a row, so it cancels in the responsibilities and only
    // shifts the bound.
    g[i] = -0.5 * ((xi * xi).sum() + static_cast<double>(d) * log2pi);
  }
  auto priors = [&] {
    const Row s = gamma.colwise().sum().array();
    return Row(s / s.sum());
  };
  Row pi = priors();

  // The two sums over embeddings and over features are matrix products; the
  // rest is element by element.
  const double ratio = fa / fb;
  Matrix alpha(k, d), ell(n, k);
  Eigen::ArrayXXd inv_l(k, d);
  double previous = 0;
  for (int iter = 0; iter < max_iters; ++iter) {
    const Eigen::ArrayXd s = gamma.colwise().sum().transpose().array();
    // Column times row gives a k × d table. With ratio 0.0875, s = 10 and phi = 2 an entry is 1 /
    // (1.75 + 1) ≈ 0.364.
    inv_l = (((ratio * s).matrix() * ph.matrix()).array() + 1).inverse();
    alpha.noalias() = gamma.transpose() * rho;
    alpha.array() = ratio * inv_l * alpha.array();
    const Eigen::ArrayXd quad = ((inv_l + alpha.array().square()).rowwise() * ph).rowwise().sum();
    // The small offset keeps the logarithm finite when a prior has dropped to 0.
    const Row log_pi = (pi + 1e-8).log();
    ell.noalias() = rho * alpha.transpose();
    double bound = 0;
    for (Eigen::Index i = 0; i < n; ++i) {
      auto li = ell.row(i).array();
      li = fa * (li - 0.5 * quad.transpose() + g[i]) + log_pi;
      // maxCoeff needs at least one element, hence the case for k == 0.
      const double m = k == 0 ? -std::numeric_limits<double>::infinity() : li.maxCoeff();
      auto gi = gamma.row(i).array();
      gi = (li - m).exp();
      const double sum = gi.sum();
      gi /= sum;
      // m + log(sum) is the log of the row's summed exponentials, computed without overflow.
      bound += m + std::log(sum);
    }
    pi = priors();
    bound += 0.5 * fb * (inv_l.log() - inv_l - alpha.array().square() + 1).sum();
    // The first pass has no earlier bound to compare with. gamma and pi are already updated here,
    // so stopping keeps this pass's result.
    if (iter > 0 && bound - previous < tolerance) break;
    previous = bound;
  }

  VbResult result;
  result.gamma.resize(static_cast<size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i) {
    result.gamma[static_cast<size_t>(i)].assign(gamma.row(i).data(), gamma.row(i).data() + k);
  }
  result.pi.assign(pi.data(), pi.data() + k);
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
    // No entry ends up exactly 0, so later passes can still move an embedding to another cluster.
    row[static_cast<size_t>(l)] = 7.0;
    gamma.push_back(softmaxRow(row));
  }
  return vbInference(x, phi, gamma, fa, fb, 1e-4, max_iters);
}

}  // namespace diarize
