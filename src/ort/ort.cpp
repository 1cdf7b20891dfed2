/*
 * Turns the C function table of ONNX Runtime into owning C++ objects. A Runtime holds the
 * environment, the allocator and the memory description; Build makes a Session from it through one
 * of two creation calls, and Session::Run wraps the inputs, runs the network and copies the
 * results out. Statuses returned by the table go through Runtime::Check, which turns them into
 * errors and releases them. The free functions at the end share one process-wide Runtime,
 * published through an atomic pointer while a mutex serialises the loads.
 */
#include "ort/ort.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/path.h"
#include "ort/api.h"

namespace ort {
namespace {

constexpr int kLogLevelError = 3;
constexpr int kArenaAllocator = 1;
constexpr int kMemTypeDefault = 0;
constexpr int kEnableAllOptimizations = 99;

// Held from the "already loaded" test to the store, so two threads that load at once cannot both
// create a Runtime. Readers of g_runtime do not take it.
std::mutex g_load_mu;
std::atomic<const Runtime*> g_runtime{nullptr};

// Product of `shape`, or -1 when a dimension is negative or the product
// overflows.
int64_t Elements(std::span<const int64_t> shape) {
  // Starting from 1 makes an empty shape count as one element, which is what a scalar has.
  int64_t n = 1;
  for (int64_t d : shape) {
    if (d < 0) return -1;
    // Tests before multiplying, because signed overflow is undefined. With n = 2^62 and d = 2 the
    // limit is 2^62 - 1, so n is over it and the result is -1. The d != 0 test keeps the division
    // valid.
    if (d != 0 && n > std::numeric_limits<int64_t>::max() / d) return -1;
    n *= d;
  }
  return n;
}

// Values made during one Run, released on every way out.
class Values {
 public:
  // Slots start null and the destructor skips null ones, so a loop that stops halfway releases
  // just what it had made.
  Values(const Api& api, size_t n) : api_(api), v_(n, nullptr) {}
  ~Values() {
    for (OrtValue* v : v_) {
      if (v != nullptr) api_.ReleaseValue(v);
    }
  }
  // A copy would release the same values a second time.
  Values(const Values&) = delete;
  Values& operator=(const Values&) = delete;
  OrtValue** data() { return v_.data(); }
  // Returns a reference to the slot, so that &values[i] can serve as the out parameter of a C
  // call.
  OrtValue*& operator[](size_t i) { return v_[i]; }

 private:
  const Api& api_;
  std::vector<OrtValue*> v_;
};

// Copies because the source buffer belongs to an OrtValue that is released when run returns.
// assign reuses the capacity `out` already has.
template <typename T>
void CopyData(const void* data, int64_t n, std::vector<T>* out) {
  const T* p = static_cast<const T*>(data);
  out->assign(p, p + n);
}

}  // namespace

int64_t Output::Len() const {
  int64_t n = 1;
  for (int64_t d : Shape) n *= d;
  return n;
}

// ---- Runtime ---------------------------------------------------------------

base::Error Runtime::Check(OrtStatus* status) const {
  if (status == nullptr) return {};
  // The text belongs to the status, so it is copied into the error before ReleaseStatus.
  const char* msg = api_.GetErrorMessage(status);
  base::Error err = base::Error::New(msg != nullptr ? std::string(msg) : std::string());
  api_.ReleaseStatus(status);
  return err;
}

base::Error Runtime::Create(const Api& api, std::unique_ptr<Runtime>* out) {
  out->reset();
  // The half-built Runtime is owned from the start: on an early return its destructor releases
  // whatever exists so far.
  std::unique_ptr<Runtime> rt(new Runtime(api));
  const char log_id[] = "slogar";
  if (auto err = rt->Check(api.CreateEnv(kLogLevelError, log_id, &rt->env_))) return err;
  if (auto err = rt->Check(api.GetAllocatorWithDefaultOptions(&rt->allocator_))) return err;
  if (auto err =
          rt->Check(api.CreateCpuMemoryInfo(kArenaAllocator, kMemTypeDefault, &rt->memory_))) {
    return err;
  }
  *out = std::move(rt);
  return {};
}

// The null tests serve a Create that stopped early. The default allocator belongs to ONNX Runtime
// and is not released here.
Runtime::~Runtime() {
  if (memory_ != nullptr) api_.ReleaseMemoryInfo(memory_);
  if (env_ != nullptr) api_.ReleaseEnv(env_);
}

// Any failing call gives an empty shape instead of an error, so a session still opens when a shape
// cannot be read. A scalar input gives an empty shape too.
std::vector<int64_t> Runtime::InputShape(const OrtSession* h, size_t index) const {
  OrtTypeInfo* info = nullptr;
  if (Check(api_.SessionGetInputTypeInfo(h, index, &info))) return {};
  std::unique_ptr<OrtTypeInfo, void (*)(OrtTypeInfo*)> info_guard(info, api_.ReleaseTypeInfo);
  // Not a tensor (a sequence or a map): a null description and no error.
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  // `tensor` points into `info`, so it has no release of its own and is valid just as long as
  // info_guard lives.
  if (Check(api_.CastTypeInfoToTensorInfo(info, &tensor)) || tensor == nullptr) return {};
  size_t rank = 0;
  if (Check(api_.GetDimensionsCount(tensor, &rank))) return {};
  std::vector<int64_t> dims(rank);
  if (Check(api_.GetDimensions(tensor, dims.data(), rank))) return {};
  for (int64_t& d : dims) d = d < 0 ? -1 : d;
  return dims;
}

// Both ways of making a session meet here; they differ in `make`, which receives the finished
// options and fills the handle. `*out` is assigned at the very end, so a failure leaves it as the
// caller's Close left it.
template <typename MakeHandle>
base::Error Runtime::Build(const SessionOptions& o, MakeHandle make, Session* out) const {
  OrtSessionOptions* options = nullptr;
  if (auto err = Check(api_.CreateSessionOptions(&options))) return err;
  std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> options_guard(
      options, api_.ReleaseSessionOptions);
  if (o.threads > 0) {
    if (auto err = Check(api_.SetIntraOpNumThreads(options, o.threads))) return err;
  }
  if (auto err = Check(api_.SetSessionGraphOptimizationLevel(options, kEnableAllOptimizations))) {
    return err;
  }
  // The arena is on by default in ONNX Runtime, so a call is needed just to turn it off.
  if (!o.cpu_arena) {
    if (auto err = Check(api_.DisableCpuMemArena(options))) return err;
  }
  OrtSession* h = nullptr;
  if (auto err = Check(make(options, &h))) return err;
  Session s;
  s.rt_ = this;
  // From here `s` owns the handle and would release it if something below threw.
  s.h_ = h;
  // Counts and names never fail: a failing call leaves a zero count or an empty name.
  auto read_names = [&](auto count_fn, auto name_fn, std::vector<std::string>* names) {
    size_t count = 0;
    if (Check(count_fn(h, &count))) count = 0;
    for (size_t i = 0; i < count; ++i) {
      char* name = nullptr;
      if (Check(name_fn(h, i, allocator_, &name))) name = nullptr;
      // An unreadable name still takes its place as an empty string, so index i keeps meaning the
      // model's input or output i.
      names->push_back(name != nullptr ? std::string(name) : std::string());
      if (name != nullptr) Check(api_.AllocatorFree(allocator_, name)).IgnoreError();
    }
  };
  read_names(api_.SessionGetInputCount, api_.SessionGetInputName, &s.inputs_);
  read_names(api_.SessionGetOutputCount, api_.SessionGetOutputName, &s.outputs_);
  for (size_t i = 0; i < s.inputs_.size(); ++i) s.input_shapes_.push_back(InputShape(h, i));
  // The pointers are taken once the name vectors are complete: a push_back that reallocates would
  // move short strings and leave earlier c_str() pointers dangling.
  for (const std::string& n : s.inputs_) s.in_names_.push_back(n.c_str());
  for (const std::string& n : s.outputs_) s.out_names_.push_back(n.c_str());
  *out = std::move(s);
  return {};
}

base::Error Runtime::NewSession(std::string_view model, int threads, Session* out) const {
  // Closing first means that a failed call leaves no earlier session open in `*out`.
  out->Close();
  if (model.empty()) return base::Error::New("пустая модель");
  return Build(
      {.threads = threads},
      [&](const OrtSessionOptions* options, OrtSession** h) {
        return api_.CreateSessionFromArray(env_, model.data(), model.size(), options, h);
      },
      out);
}

base::Error Runtime::OpenSession(const std::string& path, const SessionOptions& options,
                                 Session* out) const {
  out->Close();
  // Lives until Build returns, so the c_str() used inside the lambda stays valid during the call.
  const std::filesystem::path native = base::PathFromUtf8(path);
  return Build(
      options,
      [&](const OrtSessionOptions* o, OrtSession** h) {
        return api_.CreateSession(env_, native.c_str(), o, h);
      },
      out);
}

// ---- Session ---------------------------------------------------------------

Session::Session(Session&& o) noexcept { *this = std::move(o); }

Session& Session::operator=(Session&& o) noexcept {
  if (this != &o) {
    // Must come before rt_ is overwritten, since Close releases the old handle through the old
    // Runtime's table.
    Close();
    rt_ = o.rt_;
    h_ = o.h_;
    // Leaves the source closed, so its destructor does not release the handle again.
    o.h_ = nullptr;
    // Moving the vectors keeps their element buffers, so the name pointers stay valid.
    inputs_ = std::move(o.inputs_);
    outputs_ = std::move(o.outputs_);
    input_shapes_ = std::move(o.input_shapes_);
    in_names_ = std::move(o.in_names_);
    out_names_ = std::move(o.out_names_);
  }
  return *this;
}

Session::~Session() { Close(); }

void Session::Close() {
  // Also covers a default-made Session, whose rt_ is null and must not be followed.
  if (h_ == nullptr) return;
  rt_->api_.ReleaseSession(h_);
  h_ = nullptr;
}

base::Error Session::Run(std::span<const Tensor> tensors, std::vector<Output>* out) {
  base::Error err = run(tensors, out);
  // Clearing here serves all the early returns in run, including those taken before `*out` is
  // touched, when it may still hold the previous results.
  if (err) out->clear();
  return err;
}

// Checks the whole input list before making any value. Later returns rely on the two Values
// objects to release what exists.
base::Error Session::run(std::span<const Tensor> tensors, std::vector<Output>* out) {
  if (h_ == nullptr) return kErrClosed;
  if (tensors.size() != inputs_.size()) {
    return base::Error::New("нужно " + std::to_string(inputs_.size()) + " входов, дано " +
                            std::to_string(tensors.size()));
  }
  if (outputs_.empty()) return base::Error::New("у сети нет выходов");
  for (const Tensor& t : tensors) {
    if (t.I64.empty() && t.F32.empty()) return kErrEmptyTensor;
    size_t n = t.I64.empty() ? t.F32.size() : t.I64.size();
    // n is at least 1 here, so a shape with a zero dimension (product 0) or a negative one (-1)
    // cannot match. Six floats with {2, 3} pass; two floats with {-1, -2} do not.
    if (t.Shape.empty() || Elements(t.Shape) != static_cast<int64_t>(n)) return kErrShape;
  }
  const Api& api = rt_->api_;
  Values inputs(api, tensors.size());
  for (size_t i = 0; i < tensors.size(); ++i) {
    const Tensor& t = tensors[i];
    void* data;
    size_t bytes;
    int type;
    if (!t.I64.empty()) {
      data = const_cast<int64_t*>(t.I64.data());  // ONNX Runtime only reads inputs
      bytes = t.I64.size() * sizeof(int64_t);
      type = kInt64;
    } else {
      data = const_cast<float*>(t.F32.data());
      bytes = t.F32.size() * sizeof(float);
      type = kFloat;
    }
    if (auto err = rt_->Check(api.CreateTensorWithDataAsOrtValue(
            rt_->memory_, data, bytes, t.Shape.data(), t.Shape.size(), type, &inputs[i]))) {
      return err;
    }
  }
  // Null slots tell ONNX Runtime to allocate the outputs itself.
  Values outputs(api, outputs_.size());
  if (auto err = rt_->Check(api.Run(h_, nullptr, in_names_.data(), inputs.data(), in_names_.size(),
                                    out_names_.data(), out_names_.size(), outputs.data()))) {
    return err;
  }
  // Outputs are refilled in place: a caller that runs a network per frame
  // reuses the same arrays.
  out->resize(outputs_.size());
  // An output skipped in the loop below would otherwise still show the previous run's data. clear
  // keeps the capacity.
  for (Output& o : *out) {
    o.F32.clear();
    o.I64.clear();
    o.I32.clear();
    o.Shape.clear();
  }
  for (size_t i = 0; i < outputs_.size(); ++i) {
    OrtValue* v = outputs[i];
    if (v == nullptr) continue;
    // Any failure while reading the metadata leaves the output empty.
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (rt_->Check(api.GetTensorTypeAndShape(v, &info))) continue;
    std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> info_guard(
        info, api.ReleaseTensorTypeAndShapeInfo);
    size_t rank = 0;
    if (rt_->Check(api.GetDimensionsCount(info, &rank))) continue;
    std::vector<int64_t> shape(rank, 0);
    // A scalar has no dimensions to read, so the call is skipped and the shape stays empty.
    if (rank > 0 && rt_->Check(api.GetDimensions(info, shape.data(), rank))) continue;
    int type = 0;
    if (rt_->Check(api.GetTensorElementType(info, &type))) continue;
    Output& o = (*out)[i];
    // Stored after the type is known: a failure above leaves Shape empty as well, while one below
    // leaves Shape without data.
    o.Shape = std::move(shape);
    int64_t n = Elements(o.Shape);
    if (n <= 0 || (type != kFloat && type != kInt32 && type != kInt64)) continue;
    void* data = nullptr;
    if (rt_->Check(api.GetTensorMutableData(v, &data)) || data == nullptr) continue;
    if (type == kFloat) CopyData(data, n, &o.F32);
    if (type == kInt32) CopyData(data, n, &o.I32);
    if (type == kInt64) CopyData(data, n, &o.I64);
  }
  return {};
}

// ---- process-wide state ----------------------------------------------------

const Runtime* Loaded() { return g_runtime.load(std::memory_order_acquire); }

namespace {

// The caller holds g_load_mu and has found nothing loaded. The release store pairs with the
// acquire load in Loaded, so a thread that sees the pointer also sees the finished Runtime.
base::Error InstallLocked(const Api& api) {
  std::unique_ptr<Runtime> rt;
  if (auto err = Runtime::Create(api, &rt)) return err;
  g_runtime.store(rt.release(), std::memory_order_release);  // kept for the whole process
  return {};
}

}  // namespace

base::Error LoadApi(const Api& api) {
  std::lock_guard<std::mutex> lock(g_load_mu);
  if (Loaded() != nullptr) return {};
  return InstallLocked(api);
}

base::Error Load(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_load_mu);
  if (Loaded() != nullptr) return {};
  const Api* api = nullptr;
  if (auto err = OpenApi(path, &api)) return err;
  // Goes to InstallLocked and not LoadApi, which would lock the non-recursive g_load_mu again.
  return InstallLocked(*api);
}

base::Error NewSession(std::string_view model, int threads, Session* out) {
  const Runtime* rt = Loaded();
  if (rt == nullptr) {
    // Matches Runtime::NewSession, which closes `*out` before anything can fail.
    out->Close();
    return kErrNotLoaded;
  }
  return rt->NewSession(model, threads, out);
}

base::Error OpenSession(const std::string& path, const SessionOptions& options, Session* out) {
  const Runtime* rt = Loaded();
  if (rt == nullptr) {
    out->Close();
    return kErrNotLoaded;
  }
  return rt->OpenSession(path, options, out);
}

}  // namespace ort
