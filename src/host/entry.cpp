#include "host/entry.h"

#include <cstdio>
#include <cstring>

#include "host/version.h"

namespace host {

int Main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-version") == 0) {
      std::printf("Слогарь %s сборка %d\n", kVersion, kBuild);
      return 0;
    }
  }
  return 0;
}

}  // namespace host
