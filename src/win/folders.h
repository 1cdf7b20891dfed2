// Facts about the user's folders.
//
//   std::string home = win::AccountHome();    // "/home/ivan"
//   bool ok = win::DirWritable(home);
//
// Thread-safe. Paths are UTF-8.
#ifndef SLOGAR_WIN_FOLDERS_H_
#define SLOGAR_WIN_FOLDERS_H_

#include <string>

namespace win {

// The home folder of the user account that runs the process, from the
// account database (not from the environment); empty when unknown.
std::string AccountHome();

// True when a new file can be made in `dir`: makes a temporary file named
// ".slogar-" plus a random suffix there exclusively, then deletes it.
bool DirWritable(const std::string& dir);

}  // namespace win

#endif  // SLOGAR_WIN_FOLDERS_H_
