// Speaker filterbank features: 80 log-mel bands of the Kaldi kind (25 ms
// Hamming frames every 10 ms, DC removal, pre-emphasis 0.97, power spectrum,
// mel bins from 20 Hz to Nyquist, natural-log energies floored), with every
// band's mean over the analysed piece removed. These feed the speaker
// embedding network; the recogniser has features of its own.
//
// An extractor is built once per model and is then immutable: thread-safe.
//
//   const diarize::fbankExtractor fb = diarize::newFbankExtractor(16000);
//   std::vector<float> rows = fb.fbank(samples);   // rows.size() ÷ 80 frames
#ifndef SLOGAR_DIARIZE_FBANK_H_
#define SLOGAR_DIARIZE_FBANK_H_

#include <cstdint>
#include <vector>

namespace diarize {

// Floor of every logarithm: the single-precision epsilon, as a double.
inline constexpr double kLogFloor = 1.1920929e-7;
inline constexpr int kMelBands = 80;

// Mel weights, `bins` columns per row, one row per FFT bin 0 … fft_len ÷ 2
// (the Nyquist row stays zero). `high` ≤ 0 counts from the Nyquist frequency.
std::vector<double> melBanks(int bins, int fft_len, double rate, double low, double high);

struct fbankExtractor {
  int win = 0;                 // frame length in samples
  int shift = 0;               // frame shift in samples
  int nfft = 0;                // FFT length
  std::vector<double> window;  // symmetric Hamming, win long
  std::vector<double> mel;     // (nfft ÷ 2 + 1) × kMelBands, row-major

  // Frames of a piece of audio (floats nominally in −1…1), kMelBands values
  // each, band means removed; no rows when it is shorter than one frame.
  std::vector<float> fbank(const std::vector<float>& x) const;

  // Features of several equally long pieces of `x` starting at `starts`
  // (zeros past the end of `x`), laid out piece after piece, through one
  // fbankPieces.
  std::vector<float> pieces(const std::vector<float>& x, const std::vector<int64_t>& starts,
                            int64_t length) const;

  // Frames in a piece of `length` samples.
  int64_t frames(int64_t length) const { return length < win ? 0 : (length - win) / shift + 1; }

  // Log-mel energies of `count` frames before mean removal; frame i starts at
  // x[from + i × shift], samples past `n` count as zeros.
  void logMel(const float* x, int64_t n, int64_t from, int64_t count, double* out) const;
};

fbankExtractor newFbankExtractor(int rate);

// Features of pieces of one recording, asked for in the order of their
// starts. A frame depends only on the samples it covers, so the log-mel rows
// of frames that consecutive pieces share (starts a whole number of shifts
// apart) are computed once and kept while the next piece can use them. Holds
// references to both; single owner.
//
//   diarize::fbankPieces window(fb, samples);
//   for (int64_t s : starts) window.append(s, 160000, &features);
class fbankPieces {
 public:
  fbankPieces(const fbankExtractor& fb, const std::vector<float>& x) : fb_(fb), x_(x) {}
  // Appends the features of x[start, start + length), zeros past the end of
  // x: fbank() of that piece bit for bit.
  void append(int64_t start, int64_t length, std::vector<float>* out);

 private:
  const fbankExtractor& fb_;
  const std::vector<float>& x_;
  int64_t first_ = 0;  // the sample where the first kept frame starts
  int64_t count_ = 0;  // kept frames
  std::vector<double> rows_;
};

// Subtracts every band's mean over `count` frames (summed in frame order)
// and appends the rows to `out` as floats.
void meanNormalise(const double* rows, int64_t count, std::vector<float>* out);

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_FBANK_H_
