// The data directory by name: its folders and files, the files of the model
// packages, and whether each package is installed.
//
// Every path into the data directory is made here, so each name is written
// once. A DataLayout is a plain value over the directory's UTF-8 path; its
// paths are joined with the platform's separator. The checks look at the
// disk; everything here is safe from any thread.
//
//   const core::DataLayout data(dir);
//   if (!data.RuntimeReady() || !data.SpeechReady()) return kErrNoModel;
//   if (auto err = ort::Load(data.RuntimeLibrary())) return err;
//   if (auto err = asr::Recognizer::Load(data.SpeechDir(), threads, &rec)) return err;
#ifndef SLOGAR_CORE_CONFIG_LAYOUT_H_
#define SLOGAR_CORE_CONFIG_LAYOUT_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

// A file of a model package.
struct PackageFile {
  std::string_view name;
  int64_t size = 0;         // the bytes the installer shows progress with; 0 when unknown
  std::string_view sha256;  // lower-case hex; empty when not published (the loader checks it)
};

// The speech model (sizes and digests unknown), in the order the recogniser reads them:
// configuration, encoder, prediction network, joint network (ONNX) and the SentencePiece
// vocabulary. The installer takes exactly these out of its archive.
inline constexpr std::array<PackageFile, 5> kSpeechFiles = {{
    {"v3_e2e_rnnt.yaml", 0, ""},
    {"v3_e2e_rnnt_encoder.onnx", 0, ""},
    {"v3_e2e_rnnt_decoder.onnx", 0, ""},
    {"v3_e2e_rnnt_joint.onnx", 0, ""},
    {"v3_e2e_rnnt_tokenizer.model", 0, ""},
}};

// The diarization model, in its fixed order, each downloaded on its own.
inline constexpr std::array<PackageFile, 5> kDiarFiles = {{
    {"segmentation.onnx", 5916318, ""},
    {"embedding.onnx", 21292849, ""},
    {"embedding_head.npz", 5244410, ""},
    {"plda.npz", 133852, ""},
    {"xvec_transform.npz", 134376, ""},
}};

// The sum of the sizes above.
inline constexpr int64_t kDiarBytes = 32721805;

// The ONNX Runtime library in the runtime folder, per platform (both are data
// here, so the package tables of both are tested anywhere).
inline constexpr std::string_view kLinuxRuntimeLibrary = "libonnxruntime.so.1.20.1";
inline constexpr std::string_view kWindowsRuntimeLibrary = "onnxruntime.dll";
// The one of this platform.
std::string_view NativeRuntimeLibrary();

// The names of `files` that are not regular files in `folder` (or are empty,
// when `non_empty`), in their order.
std::vector<std::string> MissingFiles(const std::string& folder, std::span<const PackageFile> files,
                                      bool non_empty = false);

class DataLayout {
 public:
  // The names in the data directory.
  static constexpr std::string_view kConfigFile = "config.json";  // the settings
  // A settings file that could not be read, kept for the user.
  static constexpr std::string_view kBadConfigFile = "config.json.bad";
  static constexpr std::string_view kPromptsFile = "prompts.json";  // typed brain prompts
  static constexpr std::string_view kCrashLog = "crash.log";        // the supervisor's report
  // Left by an installed update: the supervisor starts the program again.
  static constexpr std::string_view kRestartMarker = "update.restart";
  static constexpr std::string_view kRecordsDir = "records";  // recordings (WAV)
  static constexpr std::string_view kWebViewDir = "webview";  // the window's web storage
  static constexpr std::string_view kRuntimeDir = "ort";      // the ONNX Runtime library
  static constexpr std::string_view kSpeechDir = "gigaam";    // kSpeechFiles
  static constexpr std::string_view kDiarDir = "diar";        // kDiarFiles
  static constexpr std::string_view kBrainDir = "brain";      // the local language-model engine

  explicit DataLayout(std::string dir) : dir_(std::move(dir)) {}

  const std::string& Dir() const { return dir_; }
  // `name` (a relative path) inside the data directory.
  std::string Path(std::string_view name) const;

  std::string ConfigFile() const { return Path(kConfigFile); }
  std::string BadConfigFile() const { return Path(kBadConfigFile); }
  std::string PromptsFile() const { return Path(kPromptsFile); }
  std::string CrashLog() const { return Path(kCrashLog); }
  std::string RestartMarker() const { return Path(kRestartMarker); }
  std::string RecordsDir() const { return Path(kRecordsDir); }
  std::string WebViewDir() const { return Path(kWebViewDir); }
  std::string RuntimeDir() const { return Path(kRuntimeDir); }
  std::string SpeechDir() const { return Path(kSpeechDir); }
  std::string DiarDir() const { return Path(kDiarDir); }
  std::string BrainDir() const { return Path(kBrainDir); }
  // The runtime folder's library of this platform.
  std::string RuntimeLibrary() const;

  // The runtime library is a file.
  bool RuntimeReady() const;
  // Every speech-model file is there and not empty.
  bool SpeechReady() const;
  // Every diarization file is there.
  bool DiarReady() const;

 private:
  std::string dir_;
};

}  // namespace core

#endif  // SLOGAR_CORE_CONFIG_LAYOUT_H_
