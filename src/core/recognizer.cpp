/*
 * Puts the core's SpeechRecognizer and ModelLoader interfaces on top of the asr, diarize and ort
 * code, almost entirely by forwarding. NewOrtLoader hands out a loader, and LoadRecognizer wraps
 * each loaded asr::Recognizer in an adapter that the callers then share. The model loads do not
 * open the runtime themselves, so LoadRuntime comes first, as App does it.
 */
#include "core/recognizer.h"

#include <utility>

#include "asr/rnnt.h"
#include "diarize/diarize.h"
#include "ort/ort.h"

namespace core {
namespace {

class OrtRecognizer : public SpeechRecognizer {
 public:
  explicit OrtRecognizer(std::unique_ptr<asr::Recognizer> rec) : rec_(std::move(rec)) {}
  // Runs when the last shared_ptr goes, which may be on a recognising thread that outlived
  // App::UnloadRecognizer.
  ~OrtRecognizer() override { rec_->Close(); }

  base::Error Transcribe(std::span<const float> samples, std::string* text) override {
    return rec_->Transcribe(samples, text);
  }
  base::Error TranscribeWave(std::span<const float> samples, std::string* text) override {
    return rec_->TranscribeWave(samples, text);
  }

 private:
  std::unique_ptr<asr::Recognizer> rec_;
};

class OrtLoader : public ModelLoader {
 public:
  explicit OrtLoader(std::string library) : library_(std::move(library)) {}

  base::Error LoadRuntime() override { return ort::Load(library_); }

  base::Error LoadRecognizer(const std::string& folder, int threads,
                             std::shared_ptr<SpeechRecognizer>* out) override {
    std::unique_ptr<asr::Recognizer> rec;
    // A failed load returns before the wrapper is made, leaving `*out` as the caller passed it.
    if (base::Error err = asr::Recognizer::Load(folder, threads, &rec)) return err;
    *out = std::make_shared<OrtRecognizer>(std::move(rec));
    return {};
  }

  base::Error LoadDiarizer(const std::string& folder, int threads,
                           std::shared_ptr<diarize::Diarizer>* out) override {
    return diarize::Load(folder, threads, out);
  }

 private:
  const std::string library_;
};

}  // namespace

std::shared_ptr<ModelLoader> NewOrtLoader(std::string ort_library) {
  return std::make_shared<OrtLoader>(std::move(ort_library));
}

}  // namespace core
