// Words that differ between the systems: how the user starts the program and
// where its data lives by default.
#ifndef SLOGAR_HOST_ENTRY_TEXTS_H_
#define SLOGAR_HOST_ENTRY_TEXTS_H_

namespace host {

// The executable as the user types or sees it: "slogar", "Slogar.exe".
extern const char kExeName[];
// The default data folder as the usage text names it.
extern const char kDefaultDirHint[];
// A folder where programs are installed and cannot write beside themselves.
extern const char kSystemProgramsFolder[];

}  // namespace host

#endif  // SLOGAR_HOST_ENTRY_TEXTS_H_
