#include "host/entry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/install_cmd.h"
#include "host/version.h"

namespace host {

int Main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "install") return InstallCommand(argc - 1, argv + 1);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-version") == 0) {
      std::printf("Слогарь %s сборка %d\n", kVersion, kBuild);
      return 0;
    }
  }
  return 0;
}

}  // namespace host
