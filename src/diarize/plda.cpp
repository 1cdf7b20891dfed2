/*
 * Prepares the PLDA model from two .npz files and projects speaker embeddings into its space.
 * loadPLDA decodes both files and passes them to pldaFromArrays, which checks every shape, builds
 * two matrices from tr and psi and solves an eigenproblem to get axes ordered by decreasing
 * variance. Transform and Phi then use the stored result without checking sizes again, so they
 * depend on that preparation having succeeded.
 */
#include "diarize/plda.h"

#include <cmath>

namespace diarize {
namespace {

const base::Error kErrShapes = base::Error::New("plda: размеры массивов не сходятся");
const base::Error kErrPsi = base::Error::New("plda: psi должны быть больше нуля");

base::Error Wrap(const char* prefix, const base::Error& err) {
  return base::Error::New(prefix + err.text());
}

// Copies by index because the array is row-major while Eigen stores columns first by default.
Eigen::MatrixXd AsMatrix(const npyArray& a) {
  const int64_t rows = a.rows();
  const int64_t cols = a.cols();
  Eigen::MatrixXd m(rows, cols);
  for (int64_t i = 0; i < rows; ++i) {
    for (int64_t j = 0; j < cols; ++j) m(i, j) = a.at(i, j);
  }
  return m;
}

// The number of dimensions must match too: [256, 1] is not [256].
bool Shape(const npyArray& a, std::initializer_list<int64_t> dims) {
  return a.shape == std::vector<int64_t>(dims);
}

// x ÷ |x| × scale, a zero vector divided by 1.
void ScaleToLength(std::vector<double>& x, double scale) {
  // With scale 10, (3, 4) has length 5 and becomes (6, 8). Dividing a zero vector by 1 keeps it
  // zero instead of NaN.
  double sum = 0;
  for (double v : x) sum += v * v;
  double norm = std::sqrt(sum);
  if (norm == 0) norm = 1;
  for (double& v : x) v = v / norm * scale;
}

}  // namespace

base::Error invert(const Eigen::MatrixXd& m, Eigen::MatrixXd* inverse) {
  Eigen::FullPivLU<Eigen::MatrixXd> lu(m);
  if (!lu.isInvertible()) return base::Error::New("матрица вырождена");
  *inverse = lu.inverse();
  return {};
}

base::Error generalizedEigen(const Eigen::MatrixXd& a, const Eigen::MatrixXd& w,
                             Eigen::VectorXd* values, Eigen::MatrixXd* vectors) {
  // Reduces the problem to an ordinary symmetric one. With W = L Lᵀ, the matrix C = L⁻¹ A L⁻ᵀ has
  // the same eigenvalues, and its eigenvectors u map back as v = L⁻ᵀ u. For A = 8 and W = 4: L =
  // 2, C = 2, so λ = 2, v = 0.5 and v W v = 1.
  const Eigen::MatrixXd ws = (w + w.transpose()) / 2;
  Eigen::LLT<Eigen::MatrixXd> llt(ws);
  if (llt.info() != Eigen::Success) return base::Error::New("W не положительно определена");
  Eigen::MatrixXd li;
  if (auto err = invert(llt.matrixL().toDenseMatrix(), &li)) return err;
  const Eigen::MatrixXd c = li * a * li.transpose();
  // Rounding can leave C slightly asymmetric, and the solver reads only its lower triangle, so
  // both halves are averaged first.
  const Eigen::MatrixXd cs = (c + c.transpose()) / 2;
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(cs, Eigen::ComputeEigenvectors);
  if (eig.info() != Eigen::Success) return base::Error::New("EigenSym.Factorize не сошлось");
  *values = eig.eigenvalues();
  *vectors = li.transpose() * eig.eigenvectors();
  return {};
}

base::Error pldaFromArrays(const npzArrays& xvec, const npzArrays& plda, int dim, PLDA* out) {
  const npyArray* arrays[6] = {};
  const char* names[6] = {"mean1", "mean2", "lda", "mu", "tr", "psi"};
  for (int i = 0; i < 6; ++i) {
    const npzArrays& file = i < 3 ? xvec : plda;
    const auto it = file.find(names[i]);
    // An array whose first dimension is 0 counts as missing.
    if (it == file.end() || it->second.rows() == 0) {
      return base::Error::New("plda: не все массивы найдены в файлах");
    }
    arrays[i] = &it->second;
  }
  const npyArray& mean1 = *arrays[0];
  const npyArray& mean2 = *arrays[1];
  const npyArray& lda = *arrays[2];
  const npyArray& mu = *arrays[3];
  const npyArray& tr = *arrays[4];
  const npyArray& psi = *arrays[5];

  // Transform and Phi index these sizes directly, so a damaged download must
  // be refused here rather than read out of bounds later.
  const int64_t k = lda.shape.size() == 2 ? lda.shape[1] : 0;
  if (k < dim || !Shape(mean1, {kEmbeddingSize}) || !Shape(lda, {kEmbeddingSize, k}) ||
      !Shape(mean2, {k}) || !Shape(mu, {k}) || !Shape(psi, {k}) || !Shape(tr, {k, k})) {
    return kErrShapes;
  }
  // Each psi is a divisor below, so zero, NaN and infinity must be stopped here.
  for (double p : psi.data) {
    if (!(std::isfinite(p) && p > 0)) return kErrPsi;
  }

  // Builds W = (TᵀT)⁻¹ and B = (Tᵀ diag(1/psi) T)⁻¹. In exact arithmetic the eigenvalues are the
  // psi values again and the eigenvectors are the rows of T up to sign, so the effect is to sort
  // them. With T = 2 and psi = 3: W = 1/4, B = 3/4, λ = 3 and v = 2.
  const Eigen::MatrixXd t = AsMatrix(tr);
  Eigen::MatrixXd w;
  if (auto err = invert(t.transpose() * t, &w)) return Wrap("plda: W не обратима: ", err);
  Eigen::MatrixXd t_psi = t.transpose();
  for (int64_t c = 0; c < t_psi.cols(); ++c) t_psi.col(c) /= psi.data[static_cast<size_t>(c)];
  Eigen::MatrixXd b;
  if (auto err = invert(t_psi * t, &b)) return Wrap("plda: B не обратима: ", err);
  Eigen::VectorXd values;
  Eigen::MatrixXd vectors;
  if (auto err = generalizedEigen(b, w, &values, &vectors)) {
    return Wrap("plda: обобщённое собственное разложение: ", err);
  }

  const int64_t d = t.rows();
  out->pldaPsi.resize(static_cast<size_t>(d));
  out->pldaTr.resize(d, d);
  for (int64_t i = 0; i < d; ++i) {
    // The solver returns ascending values, so they are read from the end: with d = 3, row 0 takes
    // column 2. Values and vectors must be reversed together.
    const double lambda = values(d - 1 - i);
    // By this point part of `out` has been written, so after an error it must not be used.
    if (!(std::isfinite(lambda) && lambda > 0)) return kErrPsi;
    out->pldaPsi[static_cast<size_t>(i)] = lambda;
    out->pldaTr.row(i) = vectors.col(d - 1 - i).transpose();
  }
  out->lda = AsMatrix(lda);
  out->mean1 = mean1.data;
  out->mean2 = mean2.data;
  out->pldaMu = mu.data;
  // All K axes are stored; the cut to dim happens in Transform and Phi.
  out->ldaDim = dim;
  return {};
}

base::Error loadPLDA(std::string_view xvec_bytes, std::string_view plda_bytes, int dim, PLDA* out) {
  npzArrays xvec;
  if (auto err = readNpz(xvec_bytes, &xvec)) return Wrap("xvec_transform.npz: ", err);
  npzArrays plda;
  if (auto err = readNpz(plda_bytes, &plda)) return Wrap("plda.npz: ", err);
  return pldaFromArrays(xvec, plda, dim, out);
}

std::vector<std::vector<double>> PLDA::Transform(const std::vector<std::vector<double>>& x) const {
  const size_t k = static_cast<size_t>(lda.cols());
  const size_t rows = std::min(static_cast<size_t>(pldaTr.rows()), static_cast<size_t>(ldaDim));
  std::vector<std::vector<double>> features;
  features.reserve(x.size());
  for (const std::vector<double>& e : x) {
    std::vector<double> a(e.size());
    // Indexes mean1 by the embedding's length, so an embedding must not be longer than
    // kEmbeddingSize.
    for (size_t i = 0; i < e.size(); ++i) a[i] = e[i] - mean1[i];
    // The length becomes √256 = 16 here and √K after the LDA step, so an embedding's loudness of
    // scale has no effect beyond its centred direction.
    ScaleToLength(a, std::sqrt(static_cast<double>(mean1.size())));
    std::vector<double> b(k);
    for (size_t c = 0; c < k; ++c) {
      double sum = 0;
      for (size_t l = 0; l < a.size(); ++l) sum += lda(static_cast<int64_t>(l), c) * a[l];
      b[c] = sum - mean2[c];
    }
    ScaleToLength(b, std::sqrt(static_cast<double>(k)));
    for (size_t c = 0; c < k; ++c) b[c] -= pldaMu[c];
    std::vector<double>& f = features.emplace_back(rows);
    for (size_t l = 0; l < rows; ++l) {
      double sum = 0;
      // Each feature uses all K values of b; only the number of output axes is limited.
      for (size_t m = 0; m < k; ++m) sum += b[m] * pldaTr(static_cast<int64_t>(l), m);
      f[l] = sum;
    }
  }
  return features;
}

std::vector<double> PLDA::Phi() const {
  // Keeps the same leading axes as Transform, so value l is the variance of feature l.
  return {pldaPsi.begin(), pldaPsi.begin() + std::min<size_t>(pldaPsi.size(), ldaDim)};
}

}  // namespace diarize
