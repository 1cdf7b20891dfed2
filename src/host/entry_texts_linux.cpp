/*
 * Linux values; the header's extern declarations give these constants external linkage.
 */
#include "host/entry_texts.h"

namespace host {

const char kExeName[] = "slogar";
const char kDefaultDirHint[] = "~/.local/share/slogar";
const char kSystemProgramsFolder[] = "/usr/bin";

}  // namespace host
