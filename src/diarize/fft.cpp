/*
 * Reorders the input by bit-reversed index, then merges it in butterfly passes of doubling length;
 * the real-input wrapper keeps the non-redundant half.
 */
#include "diarize/fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace diarize {

void fft(std::vector<std::complex<double>>& a, bool inverse) {
  const size_t n = a.size();
  if (n < 2) return;
  // `j` counts along with `i` in bit-reversed order: for n = 8, i = 1 gives j = 4. The i < j test
  // swaps a pair once instead of undoing it later.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    double theta = 2 * std::numbers::pi / static_cast<double>(len);
    if (inverse) theta = -theta;
    const std::complex<double> step(std::cos(theta), std::sin(theta));
    const size_t half = len / 2;
    for (size_t block = 0; block < n; block += len) {
      std::complex<double> w(1, 0);
      for (size_t j = 0; j < half; ++j) {
        const std::complex<double> t = w * a[block + j + half];
        a[block + j + half] = a[block + j] - t;
        a[block + j] = a[block + j] + t;
        w *= step;
      }
    }
  }
}

std::vector<std::complex<double>> rfft(const std::vector<double>& x) {
  std::vector<std::complex<double>> a(x.begin(), x.end());
  fft(a, false);
  a.resize(x.size() / 2 + 1);
  return a;
}

}  // namespace diarize
