/*
 * Windows values, given external linkage by the header's extern declarations.
 */
#include "host/entry_texts.h"

namespace host {

const char kExeName[] = "Slogar.exe";
const char kDefaultDirHint[] = "%APPDATA%\\Slogar";
const char kSystemProgramsFolder[] = "Program Files";

}  // namespace host
