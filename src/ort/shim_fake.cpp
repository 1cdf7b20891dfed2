/*
 * Stands between sessions and a real ONNX Runtime table to count calls and objects, make a chosen
 * call fail and time network runs. Shim copies the real table and puts wrappers into the slots it
 * watches. Plain C function pointers carry no object, so the wrappers find the Shim through
 * g_shim, which is why one may exist at a time. A status-returning wrapper asks Enter whether to
 * fail, forwards the call and reports to Leave; a release wrapper reports to Released. The created
 * and released counts agree once everything has been given back, statuses included.
 */
#include "ort/shim_fake.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ort/ort.h"

namespace ort {
namespace {

// Set by the constructor and cleared by the destructor. The wrappers follow it without a null
// test, so whatever was made through a Shim's table must be released before that Shim goes.
Shim* g_shim = nullptr;

}  // namespace

// A nested type may use Shim's private members, which the free wrapper functions below could not
// reach themselves.
struct Shim::Access {
  static const Api& Real() { return g_shim->real_; }

  // Counts the call; returns a failure status when this call is chosen to fail.
  static OrtStatus* Enter(int slot) {
    std::lock_guard<std::mutex> lock(g_shim->mu_);
    int64_t n = ++g_shim->calls_[slot];
    auto it = g_shim->fail_at_.find(slot);
    // The match is exact and the entry is erased, so one FailCall breaks a single call and later
    // ones go through.
    if (it == g_shim->fail_at_.end() || it->second != n) return nullptr;
    g_shim->fail_at_.erase(it);
    // The injected status is an object the caller has to release, so it counts as created.
    ++g_shim->created_;
    using CreateStatus = OrtStatus* (*)(int code, const char* msg);
    // Taken from the real table, so the status is a genuine one that the real GetErrorMessage and
    // ReleaseStatus can handle.
    auto create = reinterpret_cast<CreateStatus>(g_shim->real_.slot0_1[0]);
    return create(1, FailureText(slot).c_str());
  }

  // Counts what a finished call made: its status, or `made` objects.
  static OrtStatus* Leave(OrtStatus* status, int64_t made) {
    std::lock_guard<std::mutex> lock(g_shim->mu_);
    // A failed call counts as one object, its status, whatever `made` says.
    g_shim->created_ += status != nullptr ? 1 : made;
    return status;
  }

  static void Released() {
    std::lock_guard<std::mutex> lock(g_shim->mu_);
    ++g_shim->released_;
  }

  static void Threads(int n) {
    std::lock_guard<std::mutex> lock(g_shim->mu_);
    g_shim->last_threads_ = n;
  }

  static void AddRunTime(const OrtSession* s, int64_t ns) {
    // run_ns_ is atomic and needs no lock; the per-session list below does.
    g_shim->run_ns_ += ns;
    std::lock_guard<std::mutex> lock(g_shim->mu_);
    auto& list = g_shim->session_ns_;
    auto it = std::find_if(list.begin(), list.end(), [s](const auto& e) { return e.first == s; });
    // New sessions go to the end, so the list keeps the order in which sessions first ran.
    if (it == list.end()) it = list.insert(list.end(), {s, 0});
    it->second += ns;
  }
};

namespace {

using A = Shim::Access;

// A wrapper for a status-returning slot: counts, maybe fails, forwards, and
// counts `made()` objects on success.
#define SLOGAR_SHIM_CALL(slot, call, made)                     \
  do {                                                         \
    if (OrtStatus* injected = A::Enter(slot)) return injected; \
    OrtStatus* st = A::Real().call;                            \
    return A::Leave(st, st == nullptr ? (made) : 0);           \
  } while (0)

// In these wrappers the first macro argument is the key for counts and failures, and the last is
// how many objects a success hands to the caller. An injected failure returns before the real
// call, leaving `out` untouched.
OrtStatus* CreateEnv(int severity, const char* id, OrtEnv** out) {
  SLOGAR_SHIM_CALL(3, CreateEnv(severity, id, out), 1);
}
OrtStatus* CreateSession(const OrtEnv* env, const std::filesystem::path::value_type* path,
                         const OrtSessionOptions* options, OrtSession** out) {
  SLOGAR_SHIM_CALL(7, CreateSession(env, path, options, out), 1);
}
OrtStatus* CreateSessionFromArray(const OrtEnv* env, const void* model, size_t size,
                                  const OrtSessionOptions* options, OrtSession** out) {
  SLOGAR_SHIM_CALL(8, CreateSessionFromArray(env, model, size, options, out), 1);
}
// Written out instead of using the macro, because it measures time and has to look at the outputs
// to know how many objects were made. A run chosen to fail is not timed; one that fails inside
// ONNX Runtime is.
OrtStatus* Run(OrtSession* s, const OrtRunOptions* ro, const char* const* in_names,
               const OrtValue* const* in, size_t n_in, const char* const* out_names, size_t n_out,
               OrtValue** out) {
  if (OrtStatus* injected = A::Enter(9)) return injected;
  auto start = std::chrono::steady_clock::now();
  OrtStatus* st = A::Real().Run(s, ro, in_names, in, n_in, out_names, n_out, out);
  A::AddRunTime(s, std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count());
  int64_t made = 0;
  // Counts the non-null outputs, each of which the caller releases on its own. After a failure the
  // loop does not start and `made` stays 0.
  for (size_t i = 0; st == nullptr && i < n_out; ++i) made += out[i] != nullptr;
  return A::Leave(st, made);
}
OrtStatus* CreateSessionOptions(OrtSessionOptions** out) {
  SLOGAR_SHIM_CALL(10, CreateSessionOptions(out), 1);
}
// Changes existing options and makes nothing to release, hence 0.
OrtStatus* DisableCpuMemArena(OrtSessionOptions* o) {
  SLOGAR_SHIM_CALL(19, DisableCpuMemArena(o), 0);
}
OrtStatus* SetSessionGraphOptimizationLevel(OrtSessionOptions* o, int level) {
  SLOGAR_SHIM_CALL(23, SetSessionGraphOptimizationLevel(o, level), 0);
}
OrtStatus* SetIntraOpNumThreads(OrtSessionOptions* o, int threads) {
  // Recorded before Enter, so last_threads shows the requested number even if the call is then
  // made to fail.
  A::Threads(threads);
  SLOGAR_SHIM_CALL(24, SetIntraOpNumThreads(o, threads), 0);
}
OrtStatus* SessionGetInputCount(const OrtSession* s, size_t* out) {
  SLOGAR_SHIM_CALL(30, SessionGetInputCount(s, out), 0);
}
OrtStatus* SessionGetOutputCount(const OrtSession* s, size_t* out) {
  SLOGAR_SHIM_CALL(31, SessionGetOutputCount(s, out), 0);
}
OrtStatus* SessionGetInputTypeInfo(const OrtSession* s, size_t i, OrtTypeInfo** out) {
  SLOGAR_SHIM_CALL(33, SessionGetInputTypeInfo(s, i, out), 1);
}
// The name is memory the caller must give back through AllocatorFree, so it counts as an object
// like any handle.
OrtStatus* SessionGetInputName(const OrtSession* s, size_t i, OrtAllocator* a, char** out) {
  SLOGAR_SHIM_CALL(36, SessionGetInputName(s, i, a, out), 1);
}
OrtStatus* SessionGetOutputName(const OrtSession* s, size_t i, OrtAllocator* a, char** out) {
  SLOGAR_SHIM_CALL(37, SessionGetOutputName(s, i, a, out), 1);
}
OrtStatus* CreateTensorWithDataAsOrtValue(const OrtMemoryInfo* info, void* data, size_t bytes,
                                          const int64_t* shape, size_t rank, int type,
                                          OrtValue** out) {
  SLOGAR_SHIM_CALL(49, CreateTensorWithDataAsOrtValue(info, data, bytes, shape, rank, type, out),
                   1);
}
// The pointer leads into the value's own buffer and is not released separately, hence 0.
OrtStatus* GetTensorMutableData(OrtValue* v, void** out) {
  SLOGAR_SHIM_CALL(51, GetTensorMutableData(v, out), 0);
}
OrtStatus* GetTensorElementType(const OrtTensorTypeAndShapeInfo* i, int* out) {
  SLOGAR_SHIM_CALL(60, GetTensorElementType(i, out), 0);
}
OrtStatus* GetDimensionsCount(const OrtTensorTypeAndShapeInfo* i, size_t* out) {
  SLOGAR_SHIM_CALL(61, GetDimensionsCount(i, out), 0);
}
OrtStatus* GetDimensions(const OrtTensorTypeAndShapeInfo* i, int64_t* dims, size_t n) {
  SLOGAR_SHIM_CALL(62, GetDimensions(i, dims, n), 0);
}
OrtStatus* GetTensorTypeAndShape(const OrtValue* v, OrtTensorTypeAndShapeInfo** out) {
  SLOGAR_SHIM_CALL(65, GetTensorTypeAndShape(v, out), 1);
}
OrtStatus* CreateCpuMemoryInfo(int type, int mem, OrtMemoryInfo** out) {
  SLOGAR_SHIM_CALL(69, CreateCpuMemoryInfo(type, mem, out), 1);
}
// Balances the 1 counted for a name. The release is counted before Enter, so it stands even when
// this call is made to fail.
OrtStatus* AllocatorFree(OrtAllocator* a, void* p) {
  A::Released();
  SLOGAR_SHIM_CALL(76, AllocatorFree(a, p), 0);
}
// The default allocator stays with ONNX Runtime and has no matching release, so it is not counted.
OrtStatus* GetAllocatorWithDefaultOptions(OrtAllocator** out) {
  SLOGAR_SHIM_CALL(78, GetAllocatorWithDefaultOptions(out), 0);
}
#undef SLOGAR_SHIM_CALL

// Taking the slot as a template argument gives each release slot its own plain function, whose
// address fits the C table.
template <typename T, void (*Api::*Slot)(T*)>
void Release(T* p) {
  // Releasing null gives nothing back, so it is forwarded without being counted.
  if (p != nullptr) A::Released();
  (A::Real().*Slot)(p);
}

}  // namespace

std::string TestLibraryPath() {
  // A variable that is set but empty is treated as unset, and the path under HOME is used.
  if (const char* path = std::getenv("SLOGAR_ORT_LIBRARY"); path != nullptr && *path != 0) {
    return path;
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.cache/slogar/libonnxruntime.so.1.20.1";
}

// Must run before anything else loads a Runtime in the process: LoadApi succeeds without using
// this table when one exists, and the shim would then see none of its calls. The static
// initialiser runs once, so later callers get the same shim.
Shim& LoadTestShim() {
  static Shim* shim = [] {
    const Api* real = nullptr;
    base::Error err = OpenApi(TestLibraryPath(), &real);
    Shim* s = nullptr;
    if (err.ok()) {
      s = new Shim(*real);  // the process-wide runtime keeps its table for good
      err = LoadApi(s->api());
    }
    // Failures of OpenApi and of LoadApi both end here. Aborting also means that the null `s` of a
    // failed OpenApi is not dereferenced below.
    if (err) {
      std::fprintf(stderr, "onnxruntime (%s): %s\n", TestLibraryPath().c_str(), err.text().c_str());
      std::abort();
    }
    return s;
  }();
  return *shim;
}

// Tests compare against this same function, so the injected message and the expected one cannot
// drift apart.
std::string Shim::FailureText(int slot) { return "сбой в слоте " + std::to_string(slot); }

// Starts from a full copy of the real table, so a slot not replaced below, such as
// GetErrorMessage, goes straight to the library.
Shim::Shim(const Api& real) : real_(real), api_(real) {
  if (g_shim != nullptr) std::abort();  // one at a time
  g_shim = this;
  api_.CreateEnv = ort::CreateEnv;
  api_.CreateSession = ort::CreateSession;
  api_.CreateSessionFromArray = ort::CreateSessionFromArray;
  api_.DisableCpuMemArena = ort::DisableCpuMemArena;
  api_.Run = ort::Run;
  api_.CreateSessionOptions = ort::CreateSessionOptions;
  api_.SetSessionGraphOptimizationLevel = ort::SetSessionGraphOptimizationLevel;
  api_.SetIntraOpNumThreads = ort::SetIntraOpNumThreads;
  api_.SessionGetInputCount = ort::SessionGetInputCount;
  api_.SessionGetOutputCount = ort::SessionGetOutputCount;
  api_.SessionGetInputTypeInfo = ort::SessionGetInputTypeInfo;
  api_.SessionGetInputName = ort::SessionGetInputName;
  api_.SessionGetOutputName = ort::SessionGetOutputName;
  api_.CreateTensorWithDataAsOrtValue = ort::CreateTensorWithDataAsOrtValue;
  api_.GetTensorMutableData = ort::GetTensorMutableData;
  api_.GetTensorElementType = ort::GetTensorElementType;
  api_.GetDimensionsCount = ort::GetDimensionsCount;
  api_.GetDimensions = ort::GetDimensions;
  api_.GetTensorTypeAndShape = ort::GetTensorTypeAndShape;
  api_.CreateCpuMemoryInfo = ort::CreateCpuMemoryInfo;
  api_.AllocatorFree = ort::AllocatorFree;
  api_.GetAllocatorWithDefaultOptions = ort::GetAllocatorWithDefaultOptions;
  api_.ReleaseEnv = Release<OrtEnv, &Api::ReleaseEnv>;
  api_.ReleaseStatus = Release<OrtStatus, &Api::ReleaseStatus>;
  api_.ReleaseMemoryInfo = Release<OrtMemoryInfo, &Api::ReleaseMemoryInfo>;
  api_.ReleaseSession = Release<OrtSession, &Api::ReleaseSession>;
  api_.ReleaseValue = Release<OrtValue, &Api::ReleaseValue>;
  api_.ReleaseTensorTypeAndShapeInfo =
      Release<OrtTensorTypeAndShapeInfo, &Api::ReleaseTensorTypeAndShapeInfo>;
  api_.ReleaseTypeInfo = Release<OrtTypeInfo, &Api::ReleaseTypeInfo>;
  api_.ReleaseSessionOptions = Release<OrtSessionOptions, &Api::ReleaseSessionOptions>;
}

// A table taken from this Shim must not be called after this point, because its wrappers would
// follow a null pointer.
Shim::~Shim() { g_shim = nullptr; }

void Shim::FailCall(int slot, int nth) {
  std::lock_guard<std::mutex> lock(mu_);
  // Turns a relative count into an absolute one: after 4 calls, nth = 2 makes call 6 fail. A slot
  // holds one pending failure, so a second FailCall replaces the first.
  fail_at_[slot] = calls_[slot] + nth;
}

// Includes calls that were made to fail, since Enter counts before it decides. A slot never used
// gives 0.
int64_t Shim::calls(int slot) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = calls_.find(slot);
  return it == calls_.end() ? 0 : it->second;
}

// Covers handles, names and failure statuses alike, to be compared with released once their owners
// are gone.
int64_t Shim::created() const {
  std::lock_guard<std::mutex> lock(mu_);
  return created_;
}

int64_t Shim::released() const {
  std::lock_guard<std::mutex> lock(mu_);
  return released_;
}

int Shim::last_threads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_threads_;
}

// Sums nanoseconds over the sessions, so 2,500,000,000 gives 2.5. Runs that overlap in time are
// added up in full.
double Shim::run_seconds() const { return static_cast<double>(run_ns_.load()) * 1e-9; }

// One entry per session handle in order of first run; a session that has not reached the real Run
// has none.
std::vector<double> Shim::run_seconds_by_session() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<double> out;
  for (const auto& e : session_ns_) out.push_back(static_cast<double>(e.second) * 1e-9);
  return out;
}

}  // namespace ort
