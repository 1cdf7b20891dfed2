// The ONNX Runtime C API table, declared by hand.
//
// ONNX Runtime hands out its functions as an array of pointers (OrtApi). The
// program reads the table of version 12 and touches its first 101 slots only;
// the slots it calls carry their C signatures, the rest are placeholders so
// that every function sits at its published position. Enumerations travel as
// int, handles as pointers to opaque types. A null OrtStatus* is success.
//
// Api values may be copied and patched (tests wrap chosen slots); the copy is
// used exactly like the library's own table. Immutable once built, so
// thread-safe to read.
#ifndef SLOGAR_ORT_API_H_
#define SLOGAR_ORT_API_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

struct OrtStatus;
struct OrtEnv;
struct OrtAllocator;
struct OrtMemoryInfo;
struct OrtSessionOptions;
struct OrtSession;
struct OrtRunOptions;
struct OrtValue;
struct OrtTensorTypeAndShapeInfo;

namespace ort {

inline constexpr uint32_t kApiVersion = 12;
inline constexpr int kApiSlots = 101;

// Element types (ONNXTensorElementDataType).
inline constexpr int kFloat = 1;
inline constexpr int kInt32 = 6;
inline constexpr int kInt64 = 7;

struct Api {
  using Unused = void*;
  Unused slot0_1[2];                                        // 0 CreateStatus, 1 GetErrorCode
  const char* (*GetErrorMessage)(const OrtStatus* status);  // 2
  OrtStatus* (*CreateEnv)(int severity, const char* log_id, OrtEnv** out);  // 3
  Unused slot4_7[4];
  OrtStatus* (*CreateSessionFromArray)(const OrtEnv* env, const void* model, size_t size,
                                       const OrtSessionOptions* options,
                                       OrtSession** out);  // 8
  OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* run_options,
                    const char* const* input_names, const OrtValue* const* inputs,
                    size_t input_count, const char* const* output_names, size_t output_count,
                    OrtValue** outputs);                        // 9
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);  // 10
  Unused slot11_22[12];
  OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options, int level);  // 23
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int threads);            // 24
  Unused slot25_29[5];
  OrtStatus* (*SessionGetInputCount)(const OrtSession* session, size_t* out);   // 30
  OrtStatus* (*SessionGetOutputCount)(const OrtSession* session, size_t* out);  // 31
  Unused slot32_35[4];
  OrtStatus* (*SessionGetInputName)(const OrtSession* session, size_t index,
                                    OrtAllocator* allocator, char** out);  // 36
  OrtStatus* (*SessionGetOutputName)(const OrtSession* session, size_t index,
                                     OrtAllocator* allocator, char** out);  // 37
  Unused slot38_48[11];
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, size_t bytes,
                                               const int64_t* shape, size_t rank, int type,
                                               OrtValue** out);  // 49
  Unused slot50;
  OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out);  // 51
  Unused slot52_59[8];
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info, int* out);   // 60
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, size_t* out);  // 61
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, int64_t* dims,
                              size_t count);  // 62
  Unused slot63_64[2];
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value,
                                      OrtTensorTypeAndShapeInfo** out);  // 65
  Unused slot66_68[3];
  OrtStatus* (*CreateCpuMemoryInfo)(int allocator_type, int mem_type,
                                    OrtMemoryInfo** out);  // 69
  Unused slot70_75[6];
  OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* p);  // 76
  Unused slot77;
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);  // 78
  Unused slot79_91[13];
  void (*ReleaseEnv)(OrtEnv* env);                 // 92
  void (*ReleaseStatus)(OrtStatus* status);        // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo* info);  // 94
  void (*ReleaseSession)(OrtSession* session);     // 95
  void (*ReleaseValue)(OrtValue* value);           // 96
  Unused slot97_98[2];
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* info);  // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions* options);               // 100
};

// The Windows library is there but Microsoft's C++ runtime that it needs is
// not installed.
inline const base::Error kErrRuntimeDependency = base::Error::New(
    "onnxruntime.dll не загрузилась: нужны библиотеки Microsoft Visual C++ 2015–2022 (x64)");

// Loads the library at `path` (kept loaded for the rest of the process) and
// returns its table of version 12. Errors: the loader's own text,
// kErrRuntimeDependency, "OrtGetApiBase вернул NULL", or the "too old" text
// when the library has no table of version 12.
base::Error OpenApi(const std::string& path, const Api** out);

}  // namespace ort

#endif  // SLOGAR_ORT_API_H_
