// Variational-Bayes clustering (the simplified VBx without a transition
// model) of PLDA features, started from hard first-pass labels. Pure
// functions, thread-safe.
//
//   diarize::VbResult r = diarize::clusterVBx(labels, features, plda.Phi(), 0.07, 0.8, 20);
//   // r.gamma[n][k]: responsibility of speaker k for embedding n; r.pi[k]: prior
#ifndef SLOGAR_DIARIZE_VBX_H_
#define SLOGAR_DIARIZE_VBX_H_

#include <vector>

namespace diarize {

struct VbResult {
  std::vector<std::vector<double>> gamma;  // N rows of K responsibilities
  std::vector<double> pi;                  // K priors, summing to 1
};

// exp(x − max x), normalised to sum 1.
std::vector<double> softmaxRow(const std::vector<double>& x);

// Iterates from the responsibilities `gamma` (N × K) until the lower bound
// gains less than `tolerance` or `max_iters` iterations have run. `x` holds N
// rows of D features, `phi` D between-speaker variances.
VbResult vbInference(const std::vector<std::vector<double>>& x, const std::vector<double>& phi,
                     const std::vector<std::vector<double>>& gamma, double fa, double fb,
                     double tolerance, int max_iters);

// Starts every embedding at softmax(7 at its label, 0 elsewhere) over
// K = largest label + 1 speakers, then vbInference with tolerance 1e-4.
VbResult clusterVBx(const std::vector<int>& labels, const std::vector<std::vector<double>>& x,
                    const std::vector<double>& phi, double fa, double fb, int max_iters);

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_VBX_H_
