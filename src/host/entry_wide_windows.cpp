/*
 * Turns the wide Windows command line into UTF-8 and passes it to Main as an ordinary argv.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "host/entry.h"

namespace host {

int MainWide(int argc, wchar_t** argv, const DepsHook& deps) {
  // Text mode would write each "\n" as "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  args.reserve(argc);
  for (int i = 0; i < argc; ++i) {
    args.push_back(base::utf8::FromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
  }
  std::vector<char*> pointers;
  // Taken once args is complete, since the pointers lead into its strings, which live until Main
  // returns.
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return Main(argc, pointers.data(), deps);
}

}  // namespace host
