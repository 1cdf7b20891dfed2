/*
 * Runs the two networks over a recording and turns their output into speaker turns. Segmentation
 * gives one activity per chunk; from these come the speaker counts and the masks under which the
 * embedding trunk's frames are pooled. Clustering then joins the local speakers of all chunks, and
 * the turns are built from its assignment and the counts. Chunk index is the shared key:
 * segmentations and embeddings are parallel lists in chunk order, and both stages must use the
 * same step.
 */
#include "diarize/network.h"

#include <algorithm>
#include <cmath>

#include "diarize/pool.h"
#include "diarize/turns.h"

namespace diarize {
namespace {

base::Error BadOutput(const char* file, const std::vector<int64_t>& shape) {
  return base::Error::New(std::string(file) + ": неожиданная форма выхода " + shapeText(shape));
}

// Relaxed order is enough because the flag guards no other data. A null pointer means the run
// cannot be stopped.
bool Stopped(const std::atomic<int32_t>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed) != 0;
}

}  // namespace

// `out` is set only after everything has loaded, so a failure leaves the caller's old pointer in
// place.
base::Error Model::Load(const std::string& folder, int threads, std::shared_ptr<Model>* out) {
  std::string message;
  if (!Ready(folder, &message)) return base::Error::New(message);
  auto m = std::make_shared<Model>();
  m->threads_ = threads;
  // ONNX Runtime reads the files itself, so no copy of either network is
  // held while its session is built. The segmenter's batches of 16 chunks
  // would leave its arena at several hundred megabytes for the model's life;
  // without it each run returns what it took.
  if (auto err = ort::OpenSession(modelPath(folder, "segmentation.onnx"),
                                  {.threads = threads, .cpu_arena = false}, &m->seg_)) {
    return base::Error::New("сеть сегментации: " + err.text());
  }
  // A fixed batch above the usual one would make every run (padding
  // included) hold that many 10-second chunks at once: refused.
  const auto& seg_shapes = m->seg_.InputShapes();
  // A first dimension of zero or less means a free batch, and seg_fixed_batch_ keeps its 0.
  if (!seg_shapes.empty() && !seg_shapes[0].empty() && seg_shapes[0][0] > 0) {
    m->seg_fixed_batch_ = seg_shapes[0][0];
    if (m->seg_fixed_batch_ > kBatchChunks) {
      return base::Error::New("сеть сегментации: пакет из " + std::to_string(m->seg_fixed_batch_) +
                              " отрывков больше " + std::to_string(kBatchChunks));
    }
  }
  if (auto err =
          ort::OpenSession(modelPath(folder, "embedding.onnx"), {.threads = threads}, &m->trunk_)) {
    return base::Error::New("сеть отпечатков: " + err.text());
  }
  if (auto err = loadWeights(folder, &m->weights_)) return err;
  *out = std::move(m);
  return {};
}

base::Error Load(const std::string& folder, int threads, std::shared_ptr<Diarizer>* out) {
  std::shared_ptr<Model> m;
  if (auto err = Model::Load(folder, threads, &m)) return err;
  *out = std::move(m);
  return {};
}

// The arrays in weights_ stay loaded; only the network sessions go.
void Model::Close() {
  seg_.Close();
  trunk_.Close();
}

// Fills `out` with one Activity per chunk, in the order of the starts. After an error or a stop it
// still holds the chunks of the finished runs.
base::Error Model::segment(const std::vector<float>& x, const StageProgress& progress, double step,
                           const std::atomic<int32_t>* stop, std::vector<Activity>* out) {
  out->clear();
  const std::vector<int64_t> starts = chunkStarts(static_cast<int64_t>(x.size()), step);
  const int64_t total = static_cast<int64_t>(starts.size());
  const int64_t n = static_cast<int64_t>(x.size());
  std::vector<float> audio;
  std::vector<ort::Output> outputs;
  const int64_t per_run = seg_fixed_batch_ > 0 ? seg_fixed_batch_ : kBatchChunks;
  for (int64_t first = 0; first < total; first += per_run) {
    if (Stopped(stop)) return kErrCancelled;
    const int64_t batch = std::min<int64_t>(per_run, total - first);
    // `batch` counts real chunks, `run` what the network is given. For 20 chunks a free network
    // gets runs of 16 and 4; one fixed at 8 gets three runs of 8, the last with 4 real chunks.
    const int64_t run = seg_fixed_batch_ > 0 ? seg_fixed_batch_ : batch;
    // Zeroes the whole buffer for each run: a chunk cut short by the end of the recording and the
    // padding chunks both rely on it, and old audio would otherwise show through.
    audio.assign(static_cast<size_t>(run * kChunkSamples), 0.0f);
    for (int64_t b = 0; b < batch; ++b) {
      const int64_t from = starts[first + b];
      // Limits the copy to what the recording still has. With 200000 samples, a chunk starting at
      // 48000 copies 152000 and ends in 8000 zeros.
      const int64_t len = std::clamp<int64_t>(n - from, 0, kChunkSamples);
      std::copy_n(x.begin() + from, len, audio.begin() + b * kChunkSamples);
    }
    const ort::Tensor in{.F32 = audio, .Shape = {run, 1, kChunkSamples}};
    if (auto err = seg_.Run({&in, 1}, &outputs)) return err;
    // The scores are indexed by these sizes, so anything else is refused.
    const std::vector<int64_t> want = {run, kChunkFrames, kClasses};
    if (outputs.empty() || outputs[0].Shape != want ||
        static_cast<int64_t>(outputs[0].F32.size()) != run * kChunkFrames * kClasses) {
      return BadOutput("segmentation.onnx",
                       outputs.empty() ? std::vector<int64_t>{} : outputs[0].Shape);
    }
    // Decodes only the real chunks, which come first in the run, so padding never reaches `out`.
    std::vector<Activity> decoded = decodeScores(outputs[0].F32.data(), batch);
    for (Activity& a : decoded) out->push_back(std::move(a));
    if (progress) progress(first + batch, total);
  }
  return {};
}

// `features` must hold exactly batch × frames × kMelBands values. The time length T′ is taken from
// the network's answer, and the middle two axes may split kTrunkFeatures in any way, since only
// their product is checked.
base::Error Model::framesOf(const std::vector<float>& features, int64_t batch, int64_t frames,
                            std::vector<float>* out, int64_t* t_len) {
  const ort::Tensor in{.F32 = features, .Shape = {batch, frames, kMelBands}};
  std::vector<ort::Output> outputs;
  if (auto err = trunk_.Run({&in, 1}, &outputs)) return err;
  if (outputs.empty()) return BadOutput("embedding.onnx", {});
  ort::Output& o = outputs[0];
  // Pooling indexes [batch][2560][T′]: every other layout is refused.
  if (o.Shape.size() != 4 || o.Shape[0] != batch || o.Shape[1] * o.Shape[2] != kTrunkFeatures ||
      o.Shape[3] < 1 || static_cast<int64_t>(o.F32.size()) != batch * kTrunkFeatures * o.Shape[3]) {
    return BadOutput("embedding.onnx", o.Shape);
  }
  *t_len = o.Shape[3];
  *out = std::move(o.F32);
  return {};
}

base::Error Model::embeddings(const std::vector<float>& x,
                              const std::vector<Activity>& segmentations,
                              const StageProgress& progress, double step,
                              const std::atomic<int32_t>* stop, std::vector<ChunkEmbeddings>* out) {
  const int64_t total = static_cast<int64_t>(segmentations.size());
  const int64_t frames = std::max<int64_t>(1, weights_.fb.frames(kChunkSamples));
  // Each chunk starts out with the head's bias for each local speaker. Speaking chunks are
  // overwritten below; silent ones keep it.
  out->assign(static_cast<size_t>(total), ChunkEmbeddings(kLocalSpeakers, weights_.head.b));
  std::vector<int64_t> speaking;
  for (int64_t c = 0; c < total; ++c) {
    // The indices are collected in rising order, which fbankPieces needs to reuse frames from one
    // chunk to the next.
    if (!silent(segmentations[c])) speaking.push_back(c);
  }
  fbankPieces window(weights_.fb, x);
  std::vector<float> trunk, features;
  for (size_t first = 0; first < speaking.size(); first += kTrunkChunks) {
    if (Stopped(stop)) return kErrCancelled;
    const size_t batch = std::min<size_t>(kTrunkChunks, speaking.size() - first);
    std::vector<std::vector<std::vector<double>>> masks;
    // append adds to the end, so without this the features of earlier runs would be sent again.
    features.clear();
    for (size_t b = first; b < first + batch; ++b) {
      const int64_t c = speaking[b];
      // The start is worked out from the chunk's index, not its place among the speaking ones:
      // chunk 3 at a step of 2.0 s starts at sample 96000.
      window.append(std::llround(static_cast<double>(c) * step * kSampleRate), kChunkSamples,
                    &features);
      masks.push_back(speakerMasks(segmentations[c]));
    }
    int64_t t_len = 0;
    if (auto err = framesOf(features, static_cast<int64_t>(batch), frames, &trunk, &t_len)) {
      return err;
    }
    auto pooled = poolWeighted(trunk, t_len, masks, weights_.head);
    // Pooled results follow the batch order; `speaking` leads each back to its own chunk.
    for (size_t b = 0; b < batch; ++b) (*out)[speaking[first + b]] = std::move(pooled[b]);
    // Silent chunks count as done with the speaking ones before them.
    const bool last = first + batch == speaking.size();
    // With 10 chunks of which 2 and 5 speak, one per run, progress shows 5 after chunk 2, as 3 and
    // 4 need no work, and then 10.
    if (progress) progress(last ? total : speaking[first + batch], total);
  }
  // The loop does not run when all chunks are silent, so the stage is reported finished here.
  if (speaking.empty() && total > 0 && progress) progress(total, total);
  return {};
}

base::Error Model::Run(const std::vector<float>& samples, const Options& options,
                       const Progress& progress, const std::atomic<int32_t>* stop, Result* out) {
  const double step = options.fast ? kFastStep : kStep;
  const int speakers = options.speakers;
  *out = Result{};
  // Ties a stage name to the caller's callback. Without a callback it returns an empty function,
  // which the stages test before calling. `progress` is held by reference, so the result must not
  // outlive this Run.
  auto stage = [&](const char* name) -> StageProgress {
    if (!progress) return nullptr;
    return [&progress, name](int64_t done, int64_t total) { progress(name, done, total); };
  };
  std::vector<Activity> segmentations;
  if (auto err = segment(samples, stage("сегментация"), step, stop, &segmentations)) return err;
  std::vector<int> counts = speakerCount(segmentations, step);
  // A requested number of speakers caps how many may talk at once: with 2 asked for, a count of 3
  // becomes 2. Zero or less sets no cap.
  if (speakers > 0) {
    for (int& c : counts) c = std::min(c, speakers);
  }
  // Nobody speaks at any moment: success with the empty result set above.
  if (counts.empty() || *std::max_element(counts.begin(), counts.end()) == 0) return {};
  std::vector<ChunkEmbeddings> emb;
  if (auto err = embeddings(samples, segmentations, stage("отпечатки"), step, stop, &emb)) {
    return err;
  }
  // Last chance to stop, as clustering and turn building are not given the flag.
  if (Stopped(stop)) return kErrCancelled;
  const Clustering c =
      cluster(weights_.plda, emb, segmentations, 0.6, 0.07, 0.8, 0.2, std::max(speakers, 0));
  *out = buildTurns(segmentations, c.assignment, counts, step);
  return {};
}

}  // namespace diarize
