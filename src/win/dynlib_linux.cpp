/*
 * Loads shared objects through dlopen and turns the loader's dlerror text into base::Error values.
 * Open produces the handle a DynLib owns, Symbol looks exports up in it, and the destructor closes
 * it unless Leak has cleared it.
 */
#include <dlfcn.h>

#include "win/dynlib.h"

namespace win {
namespace {

base::Error LastDlError(const std::string& fallback) {
  // dlerror also clears the stored message, so it is read once and kept.
  const char* why = ::dlerror();
  return base::Error::New(why != nullptr ? std::string(why) : fallback);
}

}  // namespace

DynLib::~DynLib() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

base::Error DynLib::Open(const std::string& path, std::unique_ptr<DynLib>* out) {
  out->reset();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return LastDlError(path + ": не загружается");
  out->reset(new DynLib(handle));
  return {};
}

// The loader searches the system's folders; the executable's own is not
// among them.
base::Error DynLib::OpenSystem(const std::string& name, std::unique_ptr<DynLib>* out) {
  return Open(name, out);
}

base::Error DynLib::Symbol(const char* name, void** out) const {
  *out = nullptr;
  ::dlerror();
  // A symbol whose value is null sets no message; with any older one cleared above, the fallback
  // text is used.
  void* sym = ::dlsym(handle_, name);
  if (sym == nullptr) return LastDlError(std::string("нет функции ") + name);
  *out = sym;
  return {};
}

}  // namespace win
