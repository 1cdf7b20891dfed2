// The transducer recogniser: 16 kHz mono audio in, Russian text out.
//
// A model package is a folder of five files (core::kSpeechFiles): a configuration,
// the encoder, the prediction network, the joint network (ONNX) and the
// SentencePiece vocabulary. Recognizer::Load reads them through the loaded
// ONNX Runtime (ort::Load must have succeeded). Transcribe computes log-mel
// features, runs the encoder once per piece of audio, decodes greedily and
// maps tokens to text; audio longer than 25 s is cut at pauses into pieces
// of at most 24 s (PlanPieces).
//
// Thread rule: thread-safe. One network run at a time: TranscribeWave holds
// the recogniser's lock for its whole run, Transcribe releases it between
// pieces, and Close waits for a running TranscribeWave; after Close every
// call fails with kErrUnloaded.
//
//   std::unique_ptr<asr::Recognizer> rec;
//   if (auto err = asr::Recognizer::Load(folder, threads, &rec)) return err;
//   std::string text;
//   if (auto err = rec->Transcribe(samples, &text)) return err.Prefixed("Не распознал: ");
#ifndef SLOGAR_ASR_RNNT_H_
#define SLOGAR_ASR_RNNT_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "asr/features.h"
#include "asr/tokenizer.h"
#include "base/error.h"
#include "ort/ort.h"

namespace asr {

inline const base::Error kErrEncoderOutput = base::Error::New("энкодер вернул не то");
inline const base::Error kErrPredictionOutput = base::Error::New("сеть предсказания вернула не то");
inline const base::Error kErrJointOutput = base::Error::New("сеть joint вернула не то");
inline const base::Error kErrUnloaded = base::Error::New("распознаватель выгружен");

struct ModelConfig {
  FeatureConfig Features;
  int PredHidden = 320;  // pred_hidden: width of the prediction network's state, 1…4096
  int PredLayers = 1;    // pred_rnn_layers: its recurrent layers, 1…16

  // Success, or "недопустимое значение <key>" for the first bad key.
  base::Error Validate() const;
};

// Reads the configuration file: for each key, the first line (trimmed) that
// starts with "key:" gives the value; nesting is ignored. Values that do not
// parse and missing keys keep the defaults; "center" is true only for "true".
ModelConfig ParseConfig(std::string_view text);

// One piece of a long recording, in seconds.
struct Piece {
  double from;
  double to;
};
// Cuts `seconds` of audio with pauses centred at `pauses` (ascending): each
// piece ends at the last pause more than 3 s and at most 24 s after its start,
// else 24 s after its start; the last piece ends at `seconds`.
std::vector<Piece> PlanPieces(double seconds, std::span<const double> pauses);

// The prediction and joint networks as the greedy decoder sees them.
class Networks {
 public:
  virtual ~Networks() = default;
  // Prediction: the last token [1, 1] and the state h, c [N, 1, H] ->
  // outputs g [1, H, 1], h', c' (at least three).
  virtual base::Error Predict(int64_t token, std::span<const float> h, std::span<const float> c,
                              std::vector<ort::Output>* out) = 0;
  // Joint: the encoder frame f [1, D, 1] and g [1, H, 1] -> scores over the
  // vocabulary and the blank in output 0.
  virtual base::Error Joint(std::span<const float> f, std::span<const float> g,
                            std::vector<ort::Output>* out) = 0;
};

struct DecoderShape {
  int64_t hidden;  // H
  int64_t layers;  // N
  int64_t blank;   // the blank token, one past the last piece
};

// Greedy transducer decoding over the first `frames` frames of `encoded`
// ([1, D, T'], frame t of channel c at c × T' + t): per frame at most three
// tokens; blank frames reuse the cached prediction. Appends the tokens to
// `*tokens`; the first network failure ends it.
base::Error GreedyDecode(Networks& net, const DecoderShape& shape, std::span<const float> encoded,
                         int64_t channels, int64_t total_frames, int64_t frames,
                         std::vector<int64_t>* tokens);

class Recognizer {
 public:
  // Loads the package in `folder`. `threads` is the encoder's intra-operator
  // thread count (0: ONNX Runtime's default); the other two networks get one.
  // Errors: the system's read errors, "v3_e2e_rnnt.yaml: недопустимое
  // значение <key>", "<file>: <ONNX Runtime's text>", kErrBadTokenizer.
  static base::Error Load(const std::string& folder, int threads, std::unique_ptr<Recognizer>* out);
  ~Recognizer();

  // Text of `x` (mono at SampleRate()); long audio is cut at pauses, the
  // lock is released between pieces. The first failing piece's error ends it.
  base::Error Transcribe(std::span<const float> x, std::string* text);
  // Text of `x` in one encoder pass. Audio shorter than one frame gives "".
  base::Error TranscribeWave(std::span<const float> x, std::string* text);
  // Closes the networks after a running TranscribeWave ends. Idempotent.
  void Close();

  int SampleRate() const { return config_.Features.SampleRate; }
  const ModelConfig& config() const { return config_; }

 private:
  Recognizer() = default;

  ModelConfig config_;
  std::unique_ptr<Features> feat_;
  Tokenizer tok_;
  std::mutex mu_;  // guards the sessions and closed_
  ort::Session enc_;
  ort::Session dec_;
  ort::Session joint_;
  bool closed_ = false;
};

}  // namespace asr

#endif  // SLOGAR_ASR_RNNT_H_
