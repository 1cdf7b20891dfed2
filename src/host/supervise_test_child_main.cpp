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
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/entry_restart.h"
#include "host/entry_switches.h"

namespace {

int Code(std::string_view text) {
  int code = 0;
  std::from_chars(text.data(), text.data() + text.size(), code);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  host::ExitOnCrash();
  std::vector<std::string> args(argv + 1, argv + argc);
  host::Switches sw;
  if (host::ParseSwitches(args, &sw)) return 64;

  std::string runs_path = sw.dir + "/runs";
  int earlier = 0;
  {
    std::ifstream in(runs_path);
    for (std::string line; std::getline(in, line);) ++earlier;
  }
  {
    const char* child = std::getenv("SLOGAR_CHILD");
    const char* after_update = std::getenv("SLOGAR_AFTER_UPDATE");
    std::ofstream out(runs_path, std::ios::app);
    out << (child ? child : "") << "|" << (after_update ? after_update : "");
    for (const std::string& a : args) out << "|" << a;
    out << "\n";
  }

  std::vector<std::string> plan;
  std::stringstream ss(std::getenv("SLOGAR_TEST_PLAN") ? std::getenv("SLOGAR_TEST_PLAN") : "0");
  for (std::string step; std::getline(ss, step, ',');) plan.push_back(step);
  const std::string step = plan[std::min<size_t>(static_cast<size_t>(earlier), plan.size() - 1)];

  if (step == "update") host::RestartAfterUpdate(argv[0], sw.dir, args);
  if (step == "abort") std::abort();
  if (step == "throw") throw std::runtime_error("сбой при запуске");
  if (step.rfind("say:", 0) == 0) {
    std::fprintf(stderr, "рабочий процесс что-то сказал\n");
    return Code(std::string_view(step).substr(4));
  }
  return Code(step);
}
