/*
 * Loads the ONNX Runtime library and hands out its function table. Before that, at compile time,
 * the assertions tie the hand-declared Api struct to the slot numbers it must match. OpenApi opens
 * the library, finds OrtGetApiBase, asks it for the table of kApiVersion and pins the library in
 * memory only once it has that table.
 */
#include "ort/api.h"

#include <cstddef>
#include <memory>

#include "win/dynlib.h"

namespace ort {

// A placeholder array of the wrong length would shift every later member, and calls would reach
// the wrong function. With 8-byte pointers, slot 8 must sit at offset 64.
#define SLOGAR_ORT_SLOT(field, n) \
  static_assert(offsetof(Api, field) == (n) * sizeof(void*), #field " is not slot " #n)
SLOGAR_ORT_SLOT(GetErrorMessage, 2);
SLOGAR_ORT_SLOT(CreateEnv, 3);
SLOGAR_ORT_SLOT(CreateSessionFromArray, 8);
SLOGAR_ORT_SLOT(Run, 9);
SLOGAR_ORT_SLOT(CreateSessionOptions, 10);
SLOGAR_ORT_SLOT(SetSessionGraphOptimizationLevel, 23);
SLOGAR_ORT_SLOT(SetIntraOpNumThreads, 24);
SLOGAR_ORT_SLOT(SessionGetInputCount, 30);
SLOGAR_ORT_SLOT(SessionGetOutputCount, 31);
SLOGAR_ORT_SLOT(SessionGetInputName, 36);
SLOGAR_ORT_SLOT(SessionGetOutputName, 37);
SLOGAR_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
SLOGAR_ORT_SLOT(GetTensorMutableData, 51);
SLOGAR_ORT_SLOT(GetTensorElementType, 60);
SLOGAR_ORT_SLOT(GetDimensionsCount, 61);
SLOGAR_ORT_SLOT(GetDimensions, 62);
SLOGAR_ORT_SLOT(GetTensorTypeAndShape, 65);
SLOGAR_ORT_SLOT(CreateCpuMemoryInfo, 69);
SLOGAR_ORT_SLOT(AllocatorFree, 76);
SLOGAR_ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
SLOGAR_ORT_SLOT(ReleaseEnv, 92);
SLOGAR_ORT_SLOT(ReleaseStatus, 93);
SLOGAR_ORT_SLOT(ReleaseMemoryInfo, 94);
SLOGAR_ORT_SLOT(ReleaseSession, 95);
SLOGAR_ORT_SLOT(ReleaseValue, 96);
SLOGAR_ORT_SLOT(ReleaseTensorTypeAndShapeInfo, 99);
SLOGAR_ORT_SLOT(ReleaseSessionOptions, 100);
#undef SLOGAR_ORT_SLOT
// Slot 100 is the last, so the struct is 101 pointers long, 808 bytes on a 64-bit system.
static_assert(sizeof(Api) == kApiSlots * sizeof(void*));

namespace {

// Only the first member of the library's struct is declared; it is used through a pointer, so what
// follows does not matter.
struct ApiBase {
  const Api* (*GetApi)(uint32_t version);
};

}  // namespace

base::Error OpenApi(const std::string& path, const Api** out) {
  *out = nullptr;
  // Owns the library until Leak, so the error returns below do not keep it.
  std::unique_ptr<win::DynLib> lib;
  if (auto err = win::DynLib::Open(path, &lib)) {
    // The Windows build of the runtime needs Microsoft's C++ runtime DLLs.
    if (err.Is(win::kErrLibraryDependency)) return kErrRuntimeDependency;
    return err;
  }
  void* sym = nullptr;
  if (auto err = lib->Symbol("OrtGetApiBase", &sym)) return err;
  auto get_base = reinterpret_cast<const ApiBase* (*)()>(sym);
  const ApiBase* api_base = get_base();
  if (api_base == nullptr) return base::Error::New("OrtGetApiBase вернул NULL");
  const Api* api = api_base->GetApi(kApiVersion);
  // The runtime answers null when it does not support the version asked for.
  if (api == nullptr) {
    return base::Error::New("onnxruntime не даёт таблицу API версии " +
                            std::to_string(kApiVersion) + " (слишком старая библиотека)");
  }
  lib->Leak();  // the table lives in the library: it is never unloaded
  *out = api;
  return {};
}

}  // namespace ort
