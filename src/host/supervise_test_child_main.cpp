// A stand-in working process for the supervisor's tests.
//
// Each run appends a line "<SLOGAR_CHILD>|<SLOGAR_AFTER_UPDATE>|<arguments
// joined by |>" to the file
// "runs" in the data folder (given by --dir), then does step N of
// SLOGAR_TEST_PLAN (a comma-separated list; the last step repeats), N being
// the number of earlier runs:
//   <code>       end silently with that exit code
//   say:<code>   write a line on standard error, then end with the code
//   update       the real restart after an installed update
//   abort        std::abort()
//   throw        an exception nobody catches
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/utf8.h"
#include "host/entry_restart.h"
#include "host/entry_switches.h"

namespace {

int Code(std::string_view text) {
  int code = 0;
  std::from_chars(text.data(), text.data() + text.size(), code);
  return code;
}

// `exe` is the program's own name as it was started; texts are UTF-8.
int Run(const std::string& exe, const std::vector<std::string>& args) {
  host::ExitOnCrash();
  host::Switches sw;
  if (host::ParseSwitches(args, &sw)) return 64;

  const std::filesystem::path runs_path = base::PathFromUtf8(sw.dir + "/runs");
  int earlier = 0;
  {
    std::ifstream in(runs_path);
    for (std::string line; std::getline(in, line);) ++earlier;
  }
  {
    const char* child = std::getenv("SLOGAR_CHILD");
    const char* after_update = std::getenv("SLOGAR_AFTER_UPDATE");
    std::ofstream out(runs_path, std::ios::app | std::ios::binary);
    out << (child ? child : "") << "|" << (after_update ? after_update : "");
    for (const std::string& a : args) out << "|" << a;
    out << "\n";
  }

  std::vector<std::string> plan;
  std::stringstream ss(std::getenv("SLOGAR_TEST_PLAN") ? std::getenv("SLOGAR_TEST_PLAN") : "0");
  for (std::string step; std::getline(ss, step, ',');) plan.push_back(step);
  const std::string step = plan[std::min<size_t>(static_cast<size_t>(earlier), plan.size() - 1)];

  if (step == "update") host::RestartAfterUpdate(exe, sw.dir, args);
  if (step == "abort") std::abort();
  if (step == "throw") throw std::runtime_error("сбой при запуске");
  if (step.rfind("say:", 0) == 0) {
    std::fprintf(stderr, "рабочий процесс что-то сказал\n");
    return Code(std::string_view(step).substr(4));
  }
  return Code(step);
}

}  // namespace

#ifdef _WIN32
// The command line in UTF-16, as the program users get reads it; standard
// error in binary mode, so a line ends in "\n" alone as it does on Linux.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.push_back(base::utf8::FromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
  }
  return Run(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
}
#else
int main(int argc, char** argv) {
  return Run(argv[0], std::vector<std::string>(argv + 1, argv + argc));
}
#endif
