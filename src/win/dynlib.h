// Dynamic libraries loaded at run time by path.
//
// Open loads a library (a .so on Linux, a DLL on Windows, where the path is
// passed as UTF-16, a relative path is taken from the current folder, never
// searched for, and the library's own folder is searched for its
// dependencies); Symbol finds an export by name. A failure carries the
// loader's own reason. The library stays loaded until its DynLib is
// destroyed; Leak keeps it loaded for the rest of the process. Thread-safe.
//
// OpenSystem loads one of the system's own libraries by its bare name: on
// Windows from the System32 folder by full path (a bare name would be looked
// up in the executable's folder first, where anyone who can write beside a
// portable copy could plant a DLL of that name); on Linux through the
// loader's usual search, which never looks beside the executable.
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

// The library file is there but a library it needs is not (Windows' error
// 126 for an existing file). Compared by identity; callers name what to
// install.
inline const base::Error kErrLibraryDependency =
    base::Error::New("не хватает библиотек, которые ей нужны");

class DynLib {
 public:
  ~DynLib();
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;

  // Loads the library at `path` (UTF-8).
  static base::Error Open(const std::string& path, std::unique_ptr<DynLib>* out);
  // Loads the system library `name` ("winmm.dll", "libpulse.so.0").
  static base::Error OpenSystem(const std::string& name, std::unique_ptr<DynLib>* out);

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
