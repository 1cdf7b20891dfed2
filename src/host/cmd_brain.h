// `printf 'текст' | slogar brain [--dir D] [--selection] [КОМАНДА]`: the
// brain over standard input, without windows.
//
// The text comes from standard input. Without КОМАНДА the command is looked
// for in the text itself («…, Слогарь, сделай списком»); when there is none
// the text goes to standard output unchanged and "команды не нашёл" to
// standard error. With --selection the text is treated as a selection (its
// prompt, its edge spaces kept). The answer goes to standard output, the
// statuses to standard error. The settings are read from the data folder's
// config.json with their keys and never written. With the brain "on this
// computer" the command starts the data folder's engine itself and stops it
// before it returns. Exit 0 on success, 1 when the brain failed, 2 for a bad
// command line.
//
//   if (argc > 1 && std::string(argv[1]) == "brain") return BrainCommand(argc - 1, argv + 1);
#ifndef SLOGAR_HOST_CMD_BRAIN_H_
#define SLOGAR_HOST_CMD_BRAIN_H_

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "brain/chat.h"
#include "win/secret.h"

namespace host {

// argv[0] is "brain".
int BrainCommand(int argc, char** argv);

// What the command needs from outside; tests give their own.
struct BrainCmdDeps {
  win::SecretStore* secrets = nullptr;  // reveals the stored keys
  brain::ChatFn chat;                   // null: the real network
};

// `args` without "brain".
int RunBrain(const std::vector<std::string>& args, BrainCmdDeps& deps, std::istream& in,
             std::ostream& out, std::ostream& err);

}  // namespace host

#endif  // SLOGAR_HOST_CMD_BRAIN_H_
