// Dynamic libraries loaded at run time by path.
//
// Open loads a library (a .so on Linux, a DLL on Windows, where the path is
// passed as UTF-16 and the library's own folder is searched for its
// dependencies); Symbol finds an export by name. A failure carries the
// loader's own reason. The library stays loaded until its DynLib is
// destroyed; Leak keeps it loaded for the rest of the process. Thread-safe.
//
//   std::unique_ptr<win::DynLib> lib;
//   if (auto err = win::DynLib::Open(path, &lib)) return err;
//   void* fn = nullptr;
//   if (auto err = lib->Symbol("OrtGetApiBase", &fn)) return err;
#ifndef SLOGAR_WIN_DYNLIB_H_
#define SLOGAR_WIN_DYNLIB_H_

#include <memory>
#include <string>

#include "base/error.h"

namespace win {

class DynLib {
 public:
  ~DynLib();
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;

  // Loads the library at `path` (UTF-8).
  static base::Error Open(const std::string& path, std::unique_ptr<DynLib>* out);

  // The address of the export `name`; an error when there is none.
  base::Error Symbol(const char* name, void** out) const;

  // Keeps the library loaded after this object is gone.
  void Leak() { handle_ = nullptr; }

 private:
  explicit DynLib(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace win

#endif  // SLOGAR_WIN_DYNLIB_H_
