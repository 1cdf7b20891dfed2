// A radix-2 complex FFT for the speaker filterbank. Pure functions,
// thread-safe.
//
//   std::vector<std::complex<double>> bins = diarize::rfft(frame);  // n ÷ 2 + 1 bins
#ifndef SLOGAR_DIARIZE_FFT_H_
#define SLOGAR_DIARIZE_FFT_H_

#include <complex>
#include <vector>

namespace diarize {

// In place; the size must be a power of two. Unscaled; the forward transform
// uses the positive exponent (only power spectra are taken from it), the
// inverse flag the negative one.
void fft(std::vector<std::complex<double>>& a, bool inverse);

// The first n ÷ 2 + 1 bins of the transform of a real array whose size is a
// power of two.
std::vector<std::complex<double>> rfft(const std::vector<double>& x);

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_FFT_H_
