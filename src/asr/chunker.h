// Cutting live audio into phrases, and finding quiet in finished audio.
//
// LiveChunker takes captured blocks and hands out a phrase whenever a long
// enough pause follows enough speech, cutting in the middle of the pause so
// no word is split; a phrase that grows to the longest allowed length is cut
// at its last short pause. Quiet is judged per sample: a sample is quiet
// when its magnitude is below kQuietLevel (−35 dB below full scale).
// Silences lists the pauses of a recording; LeadingQuiet and TrailingQuiet
// measure the quiet at the ends of a phrase.
//
// Thread rule: a LiveChunker is thread-compatible (the capture task, then
// the stop path); the free functions are thread-safe.
//
//   asr::LiveChunker c = asr::NewLiveChunker(16000, 0.7, 0.4, 20);
//   for (...) if (auto p = c.Push(block); !p.empty()) Recognise(std::move(p));
//   if (auto p = c.Flush(); !p.empty()) Recognise(std::move(p));
#ifndef SLOGAR_ASR_CHUNKER_H_
#define SLOGAR_ASR_CHUNKER_H_

#include <cstdint>
#include <span>
#include <vector>

namespace asr {

// 10^(−35/20) as a 32-bit float.
inline constexpr float kQuietLevel = 0.017782794100389228f;

class LiveChunker {
 public:
  // `rate` in Hz; `pause`, `minSpeech` and `maxSeconds` in seconds.
  LiveChunker(int rate, double pause, double minSpeech, double maxSeconds);

  // Takes one block; returns a finished phrase, or nothing (empty). At most
  // one phrase per call. A buffer that reaches `maxSeconds` without enough
  // speech is dropped.
  std::vector<float> Push(std::span<const float> block);
  // The last phrase (the whole buffer) if it holds at least 0.15 s of speech,
  // else nothing; the chunker is empty afterwards.
  std::vector<float> Flush();
  // Forgets everything buffered.
  void reset();
  // Samples held, not yet handed out.
  int64_t buffered() const { return static_cast<int64_t>(buf_.size()); }

 private:
  std::vector<float> cut(int64_t n);

  int rate_;
  double pause_;
  double minSpeech_;
  double maxSeconds_;
  float th_ = kQuietLevel;
  std::vector<float> buf_;     // audio not yet handed out
  int64_t speech_ = 0;         // non-quiet samples in buf_
  int64_t quiet_ = 0;          // current quiet run at the end of buf_ (see cut)
  int64_t lastQuietMid_ = -1;  // middle of the first 0.3 s of the latest long-enough quiet run
};

LiveChunker NewLiveChunker(int rate, double pause, double minSpeech, double maxSeconds);

// Centres (seconds from the start) of the quiet runs of at least `minSeconds`
// (samples below 10^(levelDb/20)), ascending; a run still open at the end is
// not listed.
std::vector<double> Silences(std::span<const float> x, int rate, double levelDb, double minSeconds);

// A run of quiet samples [from, to): `to` is the first loud sample after it,
// or the end of the audio for a run still open there.
struct QuietRun {
  int64_t from = 0;
  int64_t to = 0;
  bool operator==(const QuietRun&) const = default;
};

// The quiet runs of at least `minSamples` samples of audio fed block by block
// in order, so that a long recording can be looked at once, coarsely, and its
// Silences of any stretch and any longer minimum found from the runs alone.
class QuietRunFinder {
 public:
  QuietRunFinder(double levelDb, int64_t minSamples);
  void Push(std::span<const float> block);
  // The runs, ascending, the one open at the end included.
  std::vector<QuietRun> Finish();

 private:
  float th_;
  int64_t min_;
  int64_t at_ = 0;      // samples pushed
  int64_t start_ = -1;  // the open run's first sample
  std::vector<QuietRun> runs_;
};

// Silences of the samples [first, last) from the runs of a QuietRunFinder
// whose minimum is at most minSeconds × rate: exactly what Silences of that
// stretch gives (centres relative to `first`).
std::vector<double> SilencesOf(std::span<const QuietRun> runs, int64_t first, int64_t last,
                               int rate, double minSeconds);
// Quiet samples before the first non-quiet one / after the last one; the
// whole length for an all-quiet block.
int64_t LeadingQuiet(std::span<const float> x);
int64_t TrailingQuiet(std::span<const float> x);

}  // namespace asr

#endif  // SLOGAR_ASR_CHUNKER_H_
