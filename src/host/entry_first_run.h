// The notice shown once, before the program creates its data folder: where
// everything will be kept and how much room it needs.
//
//   if (first_start) host::FirstRunNotice(dir);   // returns when the box is closed
//
// Start thread only.
#ifndef SLOGAR_HOST_ENTRY_FIRST_RUN_H_
#define SLOGAR_HOST_ENTRY_FIRST_RUN_H_

#include <string>

namespace host {

// The notice for `dataDir`: the portable wording when it is the folder "data"
// beside `exe` (compared case-insensitively after cleaning), else the wording
// for a folder elsewhere; with the free space (GB) when it is above 0.
std::string FirstRunText(const std::string& dataDir, const std::string& exe, double free_gb);

// Shows FirstRunText for this executable and the free space on the folder's
// disk in an information box captioned "Слогарь — первый запуск".
void FirstRunNotice(const std::string& dataDir);

}  // namespace host

#endif  // SLOGAR_HOST_ENTRY_FIRST_RUN_H_
