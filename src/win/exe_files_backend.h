// The system's side of ExeFiles (exe_files_linux.cpp, exe_files_windows.cpp).
#ifndef SLOGAR_WIN_EXE_FILES_BACKEND_H_
#define SLOGAR_WIN_EXE_FILES_BACKEND_H_

#include <string>

#include "base/error.h"

namespace win {

base::Error MoveNoReplace(const std::string& from, const std::string& to);
base::Error WriteTestIn(const std::string& dir);
base::Error PrepareLike(const std::string& file, const std::string& like);
base::Error SyncDir(const std::string& dir);

}  // namespace win

#endif  // SLOGAR_WIN_EXE_FILES_BACKEND_H_
