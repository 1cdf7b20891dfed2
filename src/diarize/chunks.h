// Chunk geometry of the segmentation network: 10-second chunks at a chosen
// step, 589 frames of 0.016875 s per chunk, three local speakers per chunk;
// the decoding of the network's class scores, and the aggregation of
// per-chunk frame values onto the frames of the whole recording.
//
// Pure functions and a single-owner Aggregator (thread-compatible).
//
//   auto starts = diarize::chunkStarts(samples.size(), 1.0);
//   ... segmentations[c] = 589 × 3 activities of chunk c ...
//   std::vector<int> counts = diarize::speakerCount(segmentations, 1.0);
#ifndef SLOGAR_DIARIZE_CHUNKS_H_
#define SLOGAR_DIARIZE_CHUNKS_H_

#include <cstdint>
#include <vector>

namespace diarize {

inline constexpr int kSampleRate = 16000;
inline constexpr int64_t kChunkSamples = 160000;
inline constexpr int kChunkFrames = 589;
inline constexpr int kLocalSpeakers = 3;
inline constexpr int kClasses = 7;
inline constexpr double kFrameStep = 0.016875;
inline constexpr double kFrameHalf = 0.03096875;

// Activities of one chunk: kChunkFrames rows of kLocalSpeakers values, 0 or 1.
using Activity = std::vector<float>;

// True when no local speaker is active in any frame of the chunk.
bool silent(const Activity& activity);

// Sample offsets of the chunks of a recording of `samples` samples at a step
// of `step` seconds: full chunks at 0, S, 2S, … plus one more that reaches
// past the end when the full ones do not end exactly at it (a recording
// shorter than one chunk has exactly one chunk, at 0).
std::vector<int64_t> chunkStarts(int64_t samples, double step);

// The output frame closest to time t (seconds), halves away from zero.
int64_t closest(double t);

// Activities of `chunks` chunks from the network's scores, laid out as
// [chunk][frame][class]: each frame takes its best class (the first among
// equals) and marks that class's speakers.
std::vector<Activity> decodeScores(const float* scores, int64_t chunks);

// Collects per-chunk matrices of kChunkFrames rows and `cols` columns onto
// the output frames of the whole recording: chunk i's frame j lands on
// output frame closest(i × step) + j; NaN values are skipped.
class Aggregator {
 public:
  Aggregator(int64_t chunks, int cols, double step);
  // `values`: kChunkFrames × cols, row-major.
  void add(int64_t chunk, const double* values);
  // Output frames × cols: `missing` where nothing landed, else the sum
  // (`sum` true) or the mean. Consumes the aggregator (its sums become the
  // result, so no second copy of the whole recording is held).
  std::vector<double> result(bool sum, double missing) &&;
  int64_t frames() const { return frames_; }
  int cols() const { return cols_; }

 private:
  int64_t frames_ = 0;
  int cols_ = 0;
  double step_ = 0;
  std::vector<double> sums_;
  std::vector<uint32_t> counts_;
};

// The aggregate of whole matrices (each kChunkFrames × cols); nothing for no
// chunk.
std::vector<double> aggregate(const std::vector<std::vector<double>>& matrices, int cols, bool sum,
                              double step, double missing);

// Simultaneous speakers per output frame: the mean over chunks of the
// frame's active local speakers, rounded half to even.
std::vector<int> speakerCount(const std::vector<Activity>& segmentations, double step);

}  // namespace diarize

#endif  // SLOGAR_DIARIZE_CHUNKS_H_
