/*
 * Runs one brain request from the command line. RunBrain parses the arguments, reads the whole
 * input, settles the command, then wires a temporary core::Brain to read-only settings and, in
 * local mode, to an engine of its own. Transform does the work, the answer goes to `out`, and
 * everything else goes to `err`. BrainCommand only supplies the real streams and the secret store.
 */
#include "host/cmd_brain.h"

#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>

#include "base/task.h"
#include "brain/prompts.h"
#include "core/brain.h"
#include "core/config_dir.h"
#include "core/config_layout.h"
#include "core/config_store.h"
#include "localllm/engine_options.h"
#include "localllm/manager.h"

namespace host {
namespace {

constexpr char kUsage[] =
    "использование: printf 'текст' | slogar brain [--dir ПАПКА] "
    "[--selection] [КОМАНДА]\n";

int BadLine(std::ostream& err, const std::string& why) {
  err << why << "\n" << kUsage;
  return 2;
}

}  // namespace

int RunBrain(const std::vector<std::string>& args, BrainCmdDeps& deps, std::istream& in,
             std::ostream& out, std::ostream& err) {
  std::string dir, command;
  bool selection = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--dir") {
      if (i + 1 == args.size()) return BadLine(err, "после --dir нужна папка");
      // The next argument is taken as the folder whatever it looks like, even when it starts with
      // "--".
      dir = args[++i];
    } else if (a.rfind("--dir=", 0) == 0) {
      dir = a.substr(6);
    } else if (a == "--selection") {
      selection = true;
    } else if (a.rfind("--", 0) == 0) {
      return BadLine(err, "неизвестный ключ: " + a);
    } else {
      // Loose words form one command, so an unquoted `сделай списком` gives the same as a quoted
      // one.
      command += (command.empty() ? "" : " ") + a;
    }
  }
  if (dir.empty()) dir = core::DefaultDir();
  std::string text(std::istreambuf_iterator<char>(in), {});

  // This runs before the settings are opened, so a text without a command passes through with no
  // configuration warnings and no engine start.
  if (command.empty()) {
    brain::ParsedCommand parsed = brain::ParseCommand(text);
    if (!parsed.found) {
      out << text;
      err << "команды не нашёл\n";
      return 0;
    }
    text = parsed.before;
    command = parsed.command;
  }

  std::mutex err_mu;  // statuses may come from the request's thread
  core::ConfigStore::Hooks hooks;
  hooks.read_only = true;
  hooks.warn = [&](const base::Error& e) {
    std::lock_guard<std::mutex> lock(err_mu);
    err << e.text() << "\n";
  };
  core::ConfigStore store(dir, deps.secrets, hooks);
  core::BusyFlags busy;
  core::Events events({.OnStatus = [&](const std::string& s, core::Kind) {
    std::lock_guard<std::mutex> lock(err_mu);
    err << s << "\n";
  }});
  base::TaskRunner tasks;
  // The brain "on this computer" runs an engine of its own, stopped on the
  // way out.
  std::unique_ptr<localllm::Manager> engine;
  // Declared after `engine` because it holds a pointer to it: locals are destroyed in reverse, so
  // the brain goes first, then `local`, then the engine.
  std::unique_ptr<core::ManagedEngine> local;
  if (store.Snapshot().brain_mode == core::BrainMode::kLocal) {
    engine = std::make_unique<localllm::Manager>(
        localllm::ProgramEngine(core::DataLayout(dir).BrainDir(), [&](const std::string& line) {
          std::lock_guard<std::mutex> lock(err_mu);
          err << line << "\n";
        }));
    core::CopyEngineSettings(store.Snapshot(), engine.get());
    local = std::make_unique<core::ManagedEngine>(engine.get());
  }
  core::BrainDeps bd;
  bd.config = &store;
  bd.busy = &busy;
  bd.events = &events;
  bd.chat = deps.chat;
  bd.tasks = &tasks;
  // Null unless the settings choose the local brain.
  bd.local = local.get();
  core::Brain brain(std::move(bd));

  err << brain::ActionLabel(command) << "\n";
  std::string answer;
  base::Error e = brain.Transform(text, brain::StripAddress(command), selection, &answer);
  if (e) {
    err << "Мозг: " << e.text() << "\n";
    return 1;
  }
  if (selection) answer = core::KeepEdgeSpaces(text, answer);
  out << answer;
  // "Hello" is printed as "Hello\n"; an answer that already ends its line gets no second newline,
  // and an empty one prints nothing.
  if (!answer.empty() && answer.back() != '\n') out << "\n";
  return 0;
}

int BrainCommand(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::unique_ptr<win::SecretStore> secrets = win::NewSecretStore();
  BrainCmdDeps deps{secrets.get(), nullptr};
  return RunBrain(args, deps, std::cin, std::cout, std::cerr);
}

}  // namespace host
