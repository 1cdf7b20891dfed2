// A C API table for tests and benchmarks that forwards every call to the real
// ONNX Runtime, counts the objects made and released, counts the calls per
// slot, adds up the time spent in Run (slot 9) and fails chosen calls.
//
// One Shim may exist at a time (the wrappers are plain C functions that find
// it through a global). Thread-safe.
//
//   ort::Shim shim(*real_api);
//   shim.FailCall(ort::Shim::kCreateTensor, 2);   // the second call fails
//   ... use shim.api() ...
//   EXPECT_EQ(shim.created(), shim.released());
#ifndef SLOGAR_ORT_SHIM_FAKE_H_
#define SLOGAR_ORT_SHIM_FAKE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ort/api.h"

namespace ort {

// The ONNX Runtime library that tests load: $SLOGAR_ORT_LIBRARY, else
// ~/.cache/slogar/libonnxruntime.so.1.20.1 (where scripts/fetch-ort puts it).
std::string TestLibraryPath();

class Shim;
// Makes the process-wide runtime from a Shim over the test library (once per
// process) and returns that Shim, so tests of the networks' users can count
// runs. Aborts with the reason when the library cannot be loaded.
Shim& LoadTestShim();

class Shim {
 public:
  static constexpr int kCreateEnv = 3;
  static constexpr int kOpenSession = 7;
  static constexpr int kCreateSession = 8;
  static constexpr int kRun = 9;
  static constexpr int kCreateSessionOptions = 10;
  static constexpr int kDisableArena = 19;
  static constexpr int kSetOptimization = 23;
  static constexpr int kSetThreads = 24;
  static constexpr int kInputCount = 30;
  static constexpr int kInputTypeInfo = 33;
  static constexpr int kInputName = 36;
  static constexpr int kCreateTensor = 49;
  static constexpr int kTensorData = 51;
  static constexpr int kElementType = 60;
  static constexpr int kDimensionsCount = 61;
  static constexpr int kDimensions = 62;
  static constexpr int kTypeAndShape = 65;
  static constexpr int kCreateMemoryInfo = 69;
  static constexpr int kDefaultAllocator = 78;

  // The failure text of a failed call: "сбой в слоте N".
  static std::string FailureText(int slot);

  explicit Shim(const Api& real);
  ~Shim();
  Shim(const Shim&) = delete;
  Shim& operator=(const Shim&) = delete;

  const Api& api() const { return api_; }

  // The `nth` call of `slot` from now on (1 = the next one) fails.
  void FailCall(int slot, int nth = 1);

  int64_t calls(int slot) const;
  // ONNX Runtime objects (environments, options, sessions, values, shape
  // infos, memory descriptions, statuses, name strings) made and released.
  int64_t created() const;
  int64_t released() const;
  // The last thread count passed to slot 24 (0 before any call).
  int last_threads() const;
  // Seconds spent inside Run, in all and per session (in the order the
  // sessions first ran).
  double run_seconds() const;
  std::vector<double> run_seconds_by_session() const;

  // Used by the wrappers.
  struct Access;

 private:
  friend struct Access;
  const Api& real_;
  Api api_;
  mutable std::mutex mu_;
  std::map<int, int64_t> calls_;
  std::map<int, int64_t> fail_at_;  // slot -> call number that fails
  int64_t created_ = 0;
  int64_t released_ = 0;
  int last_threads_ = 0;
  std::atomic<int64_t> run_ns_{0};
  std::vector<std::pair<const OrtSession*, int64_t>> session_ns_;
};

}  // namespace ort

#endif  // SLOGAR_ORT_SHIM_FAKE_H_
