/*
 * Turns a recording into text with an encoder, a prediction network and a joint network.
 * Recognizer::Load reads and checks the configuration, then builds the feature extractor, the
 * three sessions and the tokenizer. Transcribe hands a short recording straight to TranscribeWave
 * and cuts a longer one near pauses, joining the texts with spaces. TranscribeWave computes
 * features, runs the encoder and lets GreedyDecode pick tokens frame by frame through the Networks
 * interface. The mutex and closed_ keep Close from releasing sessions while a piece is being
 * worked on.
 */
#include "asr/rnnt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "asr/chunker.h"
#include "base/utf8.h"
#include "core/config_layout.h"
#include "win/files.h"

namespace asr {
namespace {

// Longer than kMaxPieceSeconds, so a recording that goes beyond a single pass is split into at
// least two pieces.
constexpr double kSinglePassSeconds = 25;
constexpr double kMaxPieceSeconds = 24;
constexpr double kMinPieceSeconds = 3;
constexpr double kPauseLevelDb = -35;
constexpr double kPauseSeconds = 0.3;
// Bounds the work per frame: decoding moves on after three tokens even if the joint network never
// answers blank.
constexpr int kMaxSymbolsPerFrame = 3;

// An optionally signed decimal integer filling the whole value.
bool ParseInt(std::string_view v, int* out) {
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  // The sign is stripped by hand because from_chars refuses a leading '+'. It does accept '-', so
  // without this check "+-5" would be read as −5.
  if (v.empty() || v[0] == '+' || v[0] == '-') return false;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return false;
  if (negative) n = -n;
  // The int64_t stage lets values outside int be refused instead of wrapped. On every failure
  // `*out` keeps its old value, which ReadInt relies on.
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return false;
  *out = static_cast<int>(n);
  return true;
}

// The value of the first line "key: value", or false.
bool FindValue(std::string_view text, std::string_view key, std::string_view* value) {
  size_t start = 0;
  // The bound includes text.size(), where the last pass sees an empty line. The step to end + 1
  // then ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = base::utf8::Trim(text.substr(start, end - start));
    // The colon must follow the key at once, so "features" does not match "features_extra: 1".
    // Lines are trimmed first, so indentation is ignored and a nested key matches like a top-level
    // one.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
      *value = base::utf8::Trim(line.substr(key.size() + 1));
      return true;
    }
    start = end + 1;
  }
  return false;
}

// A missing key or an unreadable number leaves `*field` as it was, so defaults survive. Only the
// first matching line is tried.
void ReadInt(std::string_view text, std::string_view key, int* field) {
  std::string_view v;
  if (FindValue(text, key, &v)) ParseInt(v, field);
}

base::Error ReadPackageFile(const std::string& folder, std::string_view name, std::string* bytes) {
  return win::ReadFile(folder + "/" + std::string(name), bytes);
}

// The position of the largest score, the first among equals. Eight running
// maxima keep the scan free of one long dependency chain (a joint answer has
// about a thousand scores, looked at once per frame and token).
int64_t ArgMax(std::span<const float> s) {
  constexpr size_t kLanes = 8;
  float lane[kLanes];
  std::fill(lane, lane + kLanes, -std::numeric_limits<float>::infinity());
  size_t i = 0;
  // Whole groups of eight go through the lanes and the remainder is handled below: of 20 scores,
  // 16 go here and 4 there. NaN fails every comparison, so it never enters a maximum.
  for (; i + kLanes <= s.size(); i += kLanes) {
    for (size_t j = 0; j < kLanes; ++j) lane[j] = s[i + j] > lane[j] ? s[i + j] : lane[j];
  }
  float best = *std::max_element(lane, lane + kLanes);
  for (; i < s.size(); ++i) best = s[i] > best ? s[i] : best;
  // The lanes keep values but not positions, so a second scan finds the index. Taking the first
  // match settles ties.
  for (i = 0; i < s.size(); ++i) {
    if (s[i] == best) return static_cast<int64_t>(i);
  }
  return 0;  // nothing but NaN
}

// The prediction and joint sessions of a recogniser.
class SessionNetworks : public Networks {
 public:
  // Keeps plain pointers and owns neither session, so both must outlive this object.
  SessionNetworks(ort::Session* dec, ort::Session* joint, const DecoderShape& shape)
      : dec_(dec), joint_(joint), shape_(shape) {}

  base::Error Predict(int64_t token, std::span<const float> h, std::span<const float> c,
                      std::vector<ort::Output>* out) override {
    token_ = token;
    // The token is a 1 × 1 tensor and each state is layers × 1 × hidden, so `h` and `c` must each
    // hold layers × hidden values.
    ort::Tensor in[3] = {{.I64 = {&token_, 1}, .Shape = {1, 1}},
                         {.F32 = h, .Shape = {shape_.layers, 1, shape_.hidden}},
                         {.F32 = c, .Shape = {shape_.layers, 1, shape_.hidden}}};
    return dec_->Run(in, out);
  }

  base::Error Joint(std::span<const float> f, std::span<const float> g,
                    std::vector<ort::Output>* out) override {
    ort::Tensor in[2] = {{.F32 = f, .Shape = {1, static_cast<int64_t>(f.size()), 1}},
                         {.F32 = g, .Shape = {1, static_cast<int64_t>(g.size()), 1}}};
    return joint_->Run(in, out);
  }

 private:
  ort::Session* dec_;
  ort::Session* joint_;
  DecoderShape shape_;
  int64_t token_ = 0;
};

}  // namespace

// ---- configuration and package ---------------------------------------------

base::Error ModelConfig::Validate() const {
  // These limits also bound the decoder's memory: a state holds at most 16 × 4096 = 65536 floats.
  // Load calls this before building anything from the configuration.
  if (auto err = Features.Validate()) return err;
  if (PredHidden < 1 || PredHidden > 4096) {
    return base::Error::New("недопустимое значение pred_hidden");
  }
  if (PredLayers < 1 || PredLayers > 16) {
    return base::Error::New("недопустимое значение pred_rnn_layers");
  }
  return {};
}

// Reports no errors itself: absent or malformed numbers leave the defaults, and Validate judges
// the result.
ModelConfig ParseConfig(std::string_view text) {
  ModelConfig c;
  ReadInt(text, "sample_rate", &c.Features.SampleRate);
  ReadInt(text, "features", &c.Features.NMels);
  ReadInt(text, "n_fft", &c.Features.NFFT);
  ReadInt(text, "win_length", &c.Features.WinLength);
  ReadInt(text, "hop_length", &c.Features.HopLength);
  std::string_view center;
  // Only the exact text "true" switches this on. "True" or "yes" switches it off, and a missing
  // key keeps the default.
  if (FindValue(text, "center", &center)) c.Features.Center = center == "true";
  ReadInt(text, "pred_hidden", &c.PredHidden);
  ReadInt(text, "pred_rnn_layers", &c.PredLayers);
  return c;
}

// ---- planning and decoding -------------------------------------------------

std::vector<Piece> PlanPieces(double seconds, std::span<const double> pauses) {
  // Pieces follow each other without gap or overlap. For 60 s with pauses at 10, 20 and 40, the
  // first window (3, 24] gives a cut at 20, the second (23, 44] one at 40, and the last piece is
  // 40–60.
  std::vector<Piece> pieces;
  double s = 0;
  while (seconds - s > kMaxPieceSeconds) {
    double cut = s + kMaxPieceSeconds;
    for (double g : pauses) {  // the last pause inside the window wins
      // Needs `pauses` in ascending order, since a later match replaces an earlier one. The lower
      // bound keeps each cut more than 3 s ahead; with no pause in the window the cut falls at 24
      // s.
      if (g > s + kMinPieceSeconds && g <= s + kMaxPieceSeconds) cut = g;
    }
    pieces.push_back({s, cut});
    s = cut;
  }
  // The remainder is at most 24 s but may be shorter than kMinPieceSeconds.
  pieces.push_back({s, seconds});
  return pieces;
}

base::Error GreedyDecode(Networks& net, const DecoderShape& shape, std::span<const float> encoded,
                         int64_t channels, int64_t total_frames, int64_t frames,
                         std::vector<int64_t>* tokens) {
  // `h` and `c` hold the state after the last emitted token, while `g`, `next_h` and `next_c` hold
  // the prediction made from it. If frame 0 gives token 5 then blank, and frame 1 gives blank,
  // Predict runs twice and Joint three times. Tokens are appended to `*tokens`, which is not
  // cleared here.
  const size_t state_size = static_cast<size_t>(shape.layers * shape.hidden);
  std::vector<float> h(state_size, 0.0f), c(state_size, 0.0f);
  std::vector<float> g, next_h, next_c;  // the cached prediction
  bool cached = false;
  // Decoding starts from blank with zero states, as no token has been emitted yet.
  int64_t last = shape.blank;
  // Frame-major copy of the frames to decode, made in blocks of frames so
  // that each channel's run is read a cache line at a time.
  const auto d = static_cast<size_t>(channels);
  std::vector<float> by_frame(static_cast<size_t>(frames) * d);
  constexpr int64_t kBlock = 16;
  for (int64_t t0 = 0; t0 < frames; t0 += kBlock) {
    const int64_t t1 = std::min(frames, t0 + kBlock);
    for (int64_t ch = 0; ch < channels; ++ch) {
      // The encoder output is stored channel by channel, so a row is total_frames long even when
      // fewer frames are decoded. Using `frames` as the stride would mix channels.
      const float* src = encoded.data() + ch * total_frames;
      for (int64_t t = t0; t < t1; ++t) {
        by_frame[static_cast<size_t>(t) * d + static_cast<size_t>(ch)] = src[t];
      }
    }
  }
  std::vector<ort::Output> pred, joint;
  for (int64_t t = 0; t < frames; ++t) {
    std::span<const float> f(by_frame.data() + static_cast<size_t>(t) * d, d);
    for (int step = 0; step < kMaxSymbolsPerFrame; ++step) {
      if (!cached) {
        if (auto err = net.Predict(last, h, c, &pred)) return err;
        // The state sizes must match exactly because the buffers are swapped in and become the
        // next input states. The first output may be longer, as only its first `hidden` values are
        // used.
        if (pred.size() < 3 || pred[0].F32.size() < static_cast<size_t>(shape.hidden) ||
            pred[1].F32.size() != state_size || pred[2].F32.size() != state_size) {
          return kErrPredictionOutput;
        }
        g.assign(pred[0].F32.begin(), pred[0].F32.begin() + shape.hidden);
        next_h.swap(pred[1].F32);
        next_c.swap(pred[2].F32);
        cached = true;
      }
      if (auto err = net.Joint(f, g, &joint)) return err;
      if (joint.empty() || joint[0].F32.empty()) return kErrJointOutput;
      int64_t k = ArgMax(joint[0].F32);
      // Blank ends the frame without touching the state, so the cached prediction stays valid for
      // the next frame.
      if (k == shape.blank) break;
      tokens->push_back(k);
      // The new state is adopted only once a token has been emitted. Clearing `cached` then makes
      // the next step predict from that token.
      h.swap(next_h);
      c.swap(next_c);
      last = k;
      cached = false;
    }
  }
  return {};
}

// ---- Recognizer ------------------------------------------------------------

base::Error Recognizer::Load(const std::string& folder, int threads,
                             std::unique_ptr<Recognizer>* out) {
  // `*out` is filled only after every step has succeeded, so a failed load leaves it null and the
  // partly built object is destroyed.
  out->reset();
  std::unique_ptr<Recognizer> r(new Recognizer());
  std::string bytes;
  if (auto err = ReadPackageFile(folder, core::kSpeechFiles[0].name, &bytes)) return err;
  r->config_ = ParseConfig(bytes);
  if (auto err = r->config_.Validate()) {
    return err.Prefixed(std::string(core::kSpeechFiles[0].name) + ": ");
  }
  if (auto err = NewFeatures(r->config_.Features, &r->feat_)) return err;
  // The order must match entries 1 to 3 of core::kSpeechFiles, since the loop pairs them by index.
  ort::Session* sessions[3] = {&r->enc_, &r->dec_, &r->joint_};
  for (int i = 0; i < 3; ++i) {
    std::string_view name = core::kSpeechFiles[static_cast<size_t>(i + 1)].name;
    if (auto err = ReadPackageFile(folder, name, &bytes)) return err;
    // Only the encoder gets `threads`; the other two networks, run in small steps for each frame,
    // get one.
    if (auto err = ort::NewSession(bytes, i == 0 ? threads : 1, sessions[i])) {
      return err.Prefixed(std::string(name) + ": ");
    }
  }
  bytes.clear();
  bytes.shrink_to_fit();
  std::string tok_bytes;
  if (auto err = ReadPackageFile(folder, core::kSpeechFiles[4].name, &tok_bytes)) return err;
  if (auto err = NewTokenizer(tok_bytes, &r->tok_)) return err;
  *out = std::move(r);
  return {};
}

// Close may already have been called by then, so it has to work a second time.
Recognizer::~Recognizer() { Close(); }

void Recognizer::Close() {
  // TranscribeWave holds the same mutex for its whole run, so this waits for the current piece.
  // Later pieces find closed_ set and return kErrUnloaded.
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  enc_.Close();
  dec_.Close();
  joint_.Close();
}

base::Error Recognizer::Transcribe(std::span<const float> x, std::string* text) {
  text->clear();
  const double rate = SampleRate();
  const double seconds = static_cast<double>(x.size()) / rate;
  // The lock is taken per piece, not here, so Close can come between two pieces of a long
  // recording; the call then fails with no text.
  if (seconds <= kSinglePassSeconds) return TranscribeWave(x, text);
  std::vector<double> pauses = Silences(x, SampleRate(), kPauseLevelDb, kPauseSeconds);
  for (const Piece& p : PlanPieces(seconds, pauses)) {
    const int64_t n = static_cast<int64_t>(x.size());
    // One piece's end and the next one's start round the same number down, so no sample is lost or
    // repeated at a cut.
    int64_t first = static_cast<int64_t>(std::floor(p.from * rate));
    int64_t end = std::min(static_cast<int64_t>(std::floor(p.to * rate)), n);
    if (first >= end) continue;
    std::string piece;
    if (auto err = TranscribeWave(
            x.subspan(static_cast<size_t>(first), static_cast<size_t>(end - first)), &piece)) {
      // Text already gathered from earlier pieces is dropped, so a caller never gets part of a
      // recording along with an error.
      text->clear();
      return err;
    }
    // A piece without text adds no separator, which avoids double spaces.
    if (piece.empty()) continue;
    if (!text->empty()) *text += ' ';
    *text += piece;
  }
  return {};
}

base::Error Recognizer::TranscribeWave(std::span<const float> x, std::string* text) {
  text->clear();
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return kErrUnloaded;
  int64_t frames = 0;
  std::vector<float> mel = feat_->Compute(x, &frames);
  // Input that yields no frames counts as success with empty text.
  if (frames <= 0) return {};
  const int64_t length = frames;  // the encoder is told the tensor's own frame count
  ort::Tensor in[2] = {{.F32 = mel, .Shape = {1, config_.Features.NMels, frames}},
                       {.I64 = {&length, 1}, .Shape = {1}}};
  std::vector<ort::Output> out;
  if (auto err = enc_.Run(in, &out)) return err;
  if (out.size() < 2 || out[0].Shape.size() < 3) return kErrEncoderOutput;
  const int64_t channels = out[0].Shape[1];
  const int64_t total = out[0].Shape[2];
  // GreedyDecode indexes the data by channels and total without further checks, so the buffer must
  // be shown to cover them here.
  if (channels < 0 || total < 0 || static_cast<int64_t>(out[0].F32.size()) < channels * total) {
    return kErrEncoderOutput;
  }
  int64_t encoded_len = total;
  if (!out[1].I64.empty()) {
    encoded_len = out[1].I64[0];
  } else if (!out[1].I32.empty()) {
    encoded_len = out[1].I32[0];
  }
  // The reported length is kept within the tensor: with a total of 100, a length of 120 becomes
  // 100 and −1 becomes 0. Without a reported length, all frames are decoded.
  const int64_t steps = std::clamp<int64_t>(encoded_len, 0, total);
  const DecoderShape shape{config_.PredHidden, config_.PredLayers, tok_.BlankID()};
  SessionNetworks net(&dec_, &joint_, shape);
  std::vector<int64_t> tokens;
  if (auto err = GreedyDecode(net, shape, out[0].F32, channels, total, steps, &tokens)) {
    return err;
  }
  *text = tok_.Decode(tokens);
  return {};
}

}  // namespace asr
