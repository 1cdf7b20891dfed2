// ONNX Runtime sessions: the program's only bridge to ONNX Runtime.
//
// The library is not linked. Load opens it once per process (later calls
// succeed at once) and prepares the process-wide Runtime: the C API table, an
// environment, the default allocator and the CPU memory description. Nothing
// ever unloads it. OpenSession builds a session from an .onnx file, which
// ONNX Runtime reads itself; NewSession builds one from a model already held
// in memory. Session::Run takes the inputs in the model's order and returns
// every output in the model's order. CPU only, float32 and int64 inputs,
// float32, int32 and int64 outputs.
//
// Thread rule: Load and NewSession are thread-safe. A Session is
// thread-compatible: one Run at a time, and Close never overlapping a Run
// (its owner serialises them). A Session must not outlive its Runtime.
//
//   if (auto err = ort::Load(library_path)) return err.Prefixed("onnxruntime: ");
//   ort::Session enc;
//   if (auto err = ort::OpenSession(folder + "/encoder.onnx", {.threads = 4}, &enc)) return err;
//   std::vector<float> x = ...;
//   ort::Tensor in{.F32 = x, .Shape = {1, 64, frames}};
//   std::vector<ort::Output> out;
//   if (auto err = enc.Run({&in, 1}, &out)) return err;
#ifndef SLOGAR_ORT_ORT_H_
#define SLOGAR_ORT_ORT_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct OrtEnv;
struct OrtAllocator;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtStatus;

namespace ort {

struct Api;  // ort/api.h

inline const base::Error kErrNotLoaded = base::Error::New("onnxruntime не загружен");
inline const base::Error kErrClosed = base::Error::New("сеть закрыта");
inline const base::Error kErrEmptyTensor = base::Error::New("пустой тензор");
inline const base::Error kErrShape = base::Error::New("форма тензора не совпадает с данными");

// An input. The data are wrapped, not copied: they must stay untouched until
// Run returns. If I64 holds any element the tensor is int64, otherwise float.
// Row-major; the element count must equal the product of Shape, which has at
// least one dimension, none negative.
struct Tensor {
  std::span<const float> F32 = {};
  std::span<const int64_t> I64 = {};
  std::vector<int64_t> Shape = {};
};

// A result; owns copies of its data. Exactly one of F32, I64, I32 is filled
// for a float, int64 or int32 output with data; other element types and
// outputs with a zero dimension leave only Shape. Len() is the product of
// Shape (1 for a scalar): index the data by its own size, not by Len().
struct Output {
  std::vector<float> F32;
  std::vector<int64_t> I64;
  std::vector<int32_t> I32;
  std::vector<int64_t> Shape;

  int64_t Len() const;
};

// How a session is built.
struct SessionOptions {
  // > 0 sets the intra-operator thread count, otherwise ONNX Runtime's
  // default is kept.
  int threads = 0;
  // The CPU arena keeps every block it ever took for the session's life, so
  // it stays at the size of the largest input seen. Off, each run's memory is
  // returned when the run ends.
  bool cpu_arena = true;
};

class Runtime;

// An open network. Move-only; closes itself when destroyed.
class Session {
 public:
  Session() = default;
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // Input and output names in the model's order (kept after Close).
  const std::vector<std::string>& Inputs() const { return inputs_; }
  const std::vector<std::string>& Outputs() const { return outputs_; }
  // Each input's declared dimensions, -1 where the model leaves one free;
  // empty where the model declares none or it could not be read.
  const std::vector<std::vector<int64_t>>& InputShapes() const { return input_shapes_; }
  bool open() const { return h_ != nullptr; }

  // Runs the network on `tensors` (one per input, in order) and replaces
  // `*out` with every output in order. Errors: "нужно N входов, дано M",
  // kErrEmptyTensor, kErrShape, kErrClosed, or ONNX Runtime's own text.
  // Every ONNX Runtime value is released on every way out.
  base::Error Run(std::span<const Tensor> tensors, std::vector<Output>* out);

  // Releases the session; a second call does nothing.
  void Close();

 private:
  friend class Runtime;
  base::Error run(std::span<const Tensor> tensors, std::vector<Output>* out);

  const Runtime* rt_ = nullptr;
  OrtSession* h_ = nullptr;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
  std::vector<std::vector<int64_t>> input_shapes_;
  std::vector<const char*> in_names_;  // point into inputs_ / outputs_
  std::vector<const char*> out_names_;
};

// The state every session needs, built from a C API table (the library's own,
// or a patched copy in tests). Thread-safe; immutable after Create.
class Runtime {
 public:
  // Creates the environment (log level error, identifier "slogar"), takes the
  // default allocator and creates the CPU memory description. The first
  // failing call's message is returned and nothing is kept.
  static base::Error Create(const Api& api, std::unique_ptr<Runtime>* out);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Builds a session from the .onnx bytes (ONNX Runtime keeps what it needs;
  // the bytes may go once this returns). `threads` > 0 sets the
  // intra-operator thread count, otherwise ONNX Runtime's default is kept.
  base::Error NewSession(std::string_view model, int threads, Session* out) const;
  // Builds a session from the .onnx file at `path` (UTF-8); the file is read
  // by ONNX Runtime, never held whole by the program.
  base::Error OpenSession(const std::string& path, const SessionOptions& options,
                          Session* out) const;

  const Api& api() const { return api_; }

 private:
  friend class Session;
  explicit Runtime(const Api& api) : api_(api) {}
  // Makes the options, lets `make` build the handle from them, and reads
  // the names.
  template <typename MakeHandle>
  base::Error Build(const SessionOptions& options, MakeHandle make, Session* out) const;
  // The declared dimensions of input `index` (see Session::InputShapes).
  std::vector<int64_t> InputShape(const OrtSession* h, size_t index) const;
  // A non-null status becomes an Error with exactly its message; the status is released.
  base::Error Check(OrtStatus* status) const;

  const Api& api_;
  OrtEnv* env_ = nullptr;
  OrtAllocator* allocator_ = nullptr;
  OrtMemoryInfo* memory_ = nullptr;
};

// Loads the library at `path` and makes the process-wide Runtime. Success at
// once when it is already loaded. A failure leaves it unloaded, so a later
// call tries again.
base::Error Load(const std::string& path);
// Makes the process-wide Runtime from a table already at hand (`api` must live
// for the rest of the process); success at once when one is loaded.
base::Error LoadApi(const Api& api);
// The process-wide Runtime, or null before a successful Load.
const Runtime* Loaded();

// NewSession and OpenSession on the process-wide Runtime; kErrNotLoaded
// without one.
base::Error NewSession(std::string_view model, int threads, Session* out);
base::Error OpenSession(const std::string& path, const SessionOptions& options, Session* out);

}  // namespace ort

#endif  // SLOGAR_ORT_ORT_H_
