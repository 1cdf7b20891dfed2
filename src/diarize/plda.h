// The PLDA back-end: the x-vector transform and the PLDA model read from
// their .npz files, prepared once at load, and the projection of speaker
// embeddings into PLDA space that clustering scores in.
//
// Preparation inverts two matrices and solves a generalised symmetric
// eigenproblem (Eigen); the prepared PLDA is immutable and thread-safe.
//
//   diarize::PLDA plda;
//   if (auto err = diarize::loadPLDA(xvec_bytes, plda_bytes, 128, &plda)) return err;
//   auto features = plda.Transform(embeddings);   // one row of ldaDim values each
#ifndef SLOGAR_DIARIZE_PLDA_H_
#define SLOGAR_DIARIZE_PLDA_H_

#include <Eigen/Dense>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diarize/npz.h"

namespace diarize {

// Size of a raw speaker embedding.
inline constexpr int kEmbeddingSize = 256;
// PLDA dimensions used.
inline constexpr int kPldaDim = 128;

struct PLDA {
  std::vector<double> mean1;  // subtracted from raw embeddings
  std::vector<double> mean2;  // subtracted after the LDA projection
  Eigen::MatrixXd lda;        // one row per embedding dimension
  std::vector<double> pldaMu;
  Eigen::MatrixXd pldaTr;       // rows by decreasing eigenvalue
  std::vector<double> pldaPsi;  // between-speaker variances, decreasing
  int ldaDim = 0;

  // PLDA features of every embedding (each of kEmbeddingSize values):
  // min(rows of pldaTr, ldaDim) values per embedding.
  std::vector<std::vector<double>> Transform(const std::vector<std::vector<double>>& x) const;
  // The first ldaDim values of pldaPsi.
  std::vector<double> Phi() const;
};

// Prepares the PLDA from the two decoded files; the arrays must have the
// shapes mean1 [256], lda [256, K], mean2/mu/psi [K], tr [K, K] with
// K ≥ dim, and every psi must be a positive number.
base::Error pldaFromArrays(const npzArrays& xvec, const npzArrays& plda, int dim, PLDA* out);
// Decodes "xvec_transform.npz" and "plda.npz" and prepares the PLDA.
base::Error loadPLDA(std::string_view xvec_bytes, std::string_view plda_bytes, int dim, PLDA* out);

// The dense inverse of a square matrix by LU factorisation; a singular matrix
// gives "матрица вырождена".
base::Error invert(const Eigen::MatrixXd& m, Eigen::MatrixXd* inverse);

// Solves A v = λ W v for symmetric A and W (W symmetrised first and positive
// definite): ascending eigenvalues, eigenvectors as the columns of `vectors`,
// normalised so that Vᵀ W V = I.
base::Error generalizedEigen(const Eigen::MatrixXd& a, const Eigen::MatrixXd& w,
                             Eigen::VectorXd* values, Eigen::MatrixXd* vectors);

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_PLDA_H_
