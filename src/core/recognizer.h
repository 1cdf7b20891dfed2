// The speech recogniser and the diarization model as the core sees them, and
// the loader that brings them into memory.
//
// The App holds a loaded recogniser in a shared_ptr: a running recognition
// keeps its own reference, so unloading never frees networks in use. The
// real loader (NewOrtLoader) opens the ONNX Runtime library, then the model
// packages; tests hand the App a fake loader instead.
//
//   const core::DataLayout data(dir);
//   std::shared_ptr<core::ModelLoader> loader = core::NewOrtLoader(data.RuntimeLibrary());
//   if (auto err = loader->LoadRuntime()) return err.Prefixed("onnxruntime: ");
//   std::shared_ptr<core::SpeechRecognizer> rec;
//   if (auto err = loader->LoadRecognizer(data.SpeechDir(), 2, &rec)) return err;
//
// Thread rule: implementations are thread-safe; a SpeechRecognizer runs one
// network at a time and lets callers queue on its lock.
#ifndef SLOGAR_CORE_RECOGNIZER_H_
#define SLOGAR_CORE_RECOGNIZER_H_

#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "diarize/diarize.h"

namespace core {

class SpeechRecognizer {
 public:
  virtual ~SpeechRecognizer() = default;
  // Text of 16 kHz mono samples; long audio is cut at pauses.
  virtual base::Error Transcribe(std::span<const float> samples, std::string* text) = 0;
  // Text of the samples in one encoder pass (the warm-up uses it).
  virtual base::Error TranscribeWave(std::span<const float> samples, std::string* text) = 0;
};

class ModelLoader {
 public:
  virtual ~ModelLoader() = default;
  // Opens the ONNX Runtime library (once per process); the cause on failure,
  // without a prefix.
  virtual base::Error LoadRuntime() = 0;
  // Loads the speech-model package in `folder` with `threads` encoder threads.
  virtual base::Error LoadRecognizer(const std::string& folder, int threads,
                                     std::shared_ptr<SpeechRecognizer>* out) = 0;
  // Loads the diarization package in `folder`.
  virtual base::Error LoadDiarizer(const std::string& folder, int threads,
                                   std::shared_ptr<diarize::Diarizer>* out) = 0;
};

// The real loader over asr::Recognizer and diarize::Load, opening the ONNX
// Runtime library at `ort_library`.
std::shared_ptr<ModelLoader> NewOrtLoader(std::string ort_library);

}  // namespace core

#endif  // SLOGAR_CORE_RECOGNIZER_H_
