// The command line: switches of the program and their usage text.
//
// A switch starts with one or two dashes; a value follows after a blank or
// after "=" ("-dir D", "--dir=D"); an on/off switch takes a value only after
// "=" ("--tray=false"). "--" ends the switches. The program takes no other
// arguments.
//
//   host::Switches sw;
//   if (auto err = host::ParseSwitches(args, &sw)) { /* err.text(), usage */ }
//
// Thread-safe (no shared state).
#ifndef SLOGAR_HOST_ENTRY_SWITCHES_H_
#define SLOGAR_HOST_ENTRY_SWITCHES_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace host {

struct Switches {
  std::string dir;       // the data folder; empty: the default one
  bool tray = false;     // start hidden in the notification area; a quiet second start
  bool classic = false;  // the classic window
  bool version = false;  // print the version line and end
  bool help = false;     // "-h" or "-help": print the usage and end
};

// Parses the arguments after the program name. Failures: "неизвестный ключ:
// -x", "ключу -dir нужно значение", "лишний аргумент: x", "неверный ключ: ---x",
// "неверное значение ключа -tray: x". A help request stops the parse.
base::Error ParseSwitches(const std::vector<std::string>& args, Switches* out);

// The usage text: a first line and each switch with its help text.
std::string Usage();

// "Слогарь 1.3.6 сборка 61\n".
std::string VersionLine();

}  // namespace host

#endif  // SLOGAR_HOST_ENTRY_SWITCHES_H_
