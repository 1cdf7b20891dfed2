/*
 * Installs the recognition packages from the command line. RunInstall parses the arguments, locks
 * the data folder, then either installs the given files or downloads the parts that are not ready
 * yet: the runtime, the speech model and, on request, the speaker package. It reaches the network,
 * clock, lock and settings through InstallDeps, which InstallCommand fills with the real ones. A
 * quit signal travels through the shared cancel flag to the running install.
 */
#include "host/cmd_install.h"

#include <cstdio>
#include <iostream>
#include <string_view>

#include "base/task.h"
#include "core/config.h"
#include "core/config_dir.h"
#include "core/config_layout.h"
#include "core/config_store.h"
#include "setup/install.h"
#include "setup/sources.h"
#include "win/instance.h"
#include "win/secret.h"
#include "win/signals.h"

namespace host {
namespace {

// "12,3": one decimal, with a comma.
std::string Decimal(double v) {
  char text[32];
  // The decimal point follows the C locale; if it is a comma already, the loop below changes
  // nothing. 12.345 gives "12,3".
  std::snprintf(text, sizeof text, "%.1f", v);
  std::string s = text;
  for (char& c : s) {
    if (c == '.') c = ',';
  }
  return s;
}

// A progress line on `out`, redrawn in place.
setup::Progress Bar(std::ostream& out, const std::string& label) {
  // The label is copied but the stream is held by reference, so `out` must outlive the returned
  // function.
  return [&out, label](int64_t done, int64_t total, double speed) {
    std::string line = "\r" + label + ": ";
    // The total may be unknown (0), which would divide by zero. With 12345678 of 50000000 bytes
    // the line reads "24% 12,3 / 50,0 МБ".
    if (total > 0) line += std::to_string(done * 100 / total) + "% ";
    line += Decimal(static_cast<double>(done) / 1e6);
    if (total > 0) line += " / " + Decimal(static_cast<double>(total) / 1e6);
    line += " МБ";
    if (speed > 0) line += ", " + Decimal(speed) + " МБ/с";
    // The trailing spaces wipe the tail of a slightly longer previous line, since "\r" erases
    // nothing. The caller ends the line with "\n" when the step is over.
    out << line << "   " << std::flush;
  };
}

int Fail(std::ostream& err, const base::Error& e, std::string_view prefix = {}) {
  err << "Слогарь: " << win::Friendly(e).Prefixed(prefix).text() << "\n";
  return 1;
}

// The first line of `in` without its line end; "неверный токен" unless it
// is a token.
base::Error ReadToken(std::istream* in, std::string* token) {
  // getline accepts a last line without a newline and fails only when there is nothing left to
  // read. The "\r" of a Windows line end stays in the string and is dropped before the check.
  if (in == nullptr || !std::getline(*in, *token)) return setup::kErrBadToken;
  if (!token->empty() && token->back() == '\r') token->pop_back();
  return setup::CheckToken(*token);
}

std::string SourcesReport() {
  const setup::PublicSources& s = setup::ActiveSources();
  return "Пакет распознавания (папка " + std::string(core::DataLayout::kSpeechDir) + "):\n" +
         setup::SourcesText(s.speech) + "\nПакет разметки по говорящим (папка " +
         std::string(core::DataLayout::kDiarDir) + "):\n" + setup::SourcesText(s.diar);
}

}  // namespace

int RunInstall(const std::vector<std::string>& args, InstallDeps& deps, std::ostream& err) {
  std::string dir;
  bool speakers = false;
  bool token_stdin = false;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--dir" || a == "-dir") {
      if (i + 1 == args.size()) return Fail(err, base::Error::New("после --dir нужна папка"));
      dir = args[++i];
    } else if (a.rfind("--dir=", 0) == 0) {
      dir = a.substr(6);
    } else if (a == "--speakers" || a == "-speakers") {
      speakers = true;
    } else if (a == "--hf-token-stdin") {
      token_stdin = true;
    } else if (a == "--sources") {
      // Answers at once, before the folder is locked or the settings are read; arguments after
      // this one are not looked at.
      if (deps.out != nullptr) *deps.out << SourcesReport() << std::flush;
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      return Fail(err, base::Error::New("неизвестный ключ: " + a));
    } else {
      files.push_back(a);
    }
  }
  std::string token;
  if (token_stdin) {
    // Checked before the folder is locked, so a bad token ends the command before any download.
    if (base::Error e = ReadToken(deps.in, &token)) return Fail(err, e);
  }
  if (dir.empty()) dir = core::DefaultDir();
  // Taken before the settings are read or anything is installed. An empty function skips the lock.
  if (deps.lock_folder && !deps.lock_folder(dir)) {
    err << "Слогарь уже работает с этой папкой — установите пакеты из его окна\n";
    return 1;
  }
  const setup::Packages table = deps.packages(dir);
  if (!files.empty()) {
    // No Net is passed, so this branch works without a connection.
    base::Error e = setup::InstallFromFiles(table, dir, files, deps.cancel, Bar(err, "Установка"));
    err << "\n";
    if (e) return Fail(err, e);
    err << "Готово: пакеты установлены в " << dir << "\n";
    return 0;
  }
  setup::Net net{deps.http, deps.clock, deps.sleeper};
  const core::DataLayout data(dir);
  // Each part is checked on its own, so a second run after a failure skips what is already
  // installed.
  if (!data.RuntimeReady()) {
    base::Error e = setup::InstallOrt(net, table, dir, deps.cancel, Bar(err, "Среда onnxruntime"));
    err << "\n";
    if (e) return Fail(err, e, "onnxruntime: ");
  }
  if (!data.SpeechReady()) {
    base::Error e =
        setup::InstallGigaAm(net, table, dir, deps.cancel, Bar(err, "Модель распознавания"));
    err << "\n";
    if (e) return Fail(err, e);
  }
  if (speakers && !data.DiarReady()) {
    // A token from standard input wins over the stored one, and the settings are opened for it
    // only when the speaker package is really missing.
    if (!token_stdin && deps.stored_token) token = deps.stored_token(dir);
    base::Error e = setup::InstallDiar(net, table, dir, deps.cancel,
                                       Bar(err, "Модель разметки по говорящим"), token);
    err << "\n";
    if (e) return Fail(err, e);
  }
  err << "Готово: пакеты установлены в " << dir << "\n";
  return 0;
}

int InstallCommand(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Ctrl+C (or a termination request) cancels: the running download stops at
  // once and keeps its part file for a later resume.
  static std::atomic<int32_t> cancel{0};
  win::CatchQuitSignals();
  // The thread outlives this call, which is why `cancel` is static and not a local. The flag is
  // set before the sleeper is interrupted, so that a woken wait already sees it.
  base::StartLifelongThread([] {
    win::WaitQuitSignal();
    cancel = 1;
    base::SystemSleeper().Interrupt();
  });

  std::unique_ptr<win::Http> http = win::NewHttp();
  win::InstanceLock lock;  // held until the command ends
  // The initialisers are positional and must keep the field order of InstallDeps.
  InstallDeps deps{
      http.get(),
      &base::SystemClock(),
      &base::SystemSleeper(),
      [](const std::string& dir) {
        // The settings are only read: the running program owns config.json.
        core::Config cfg = core::LoadConfig(dir);
        return setup::PackagesFor(cfg);
      },
      [&lock](const std::string& dir) {
        return !lock.Acquire(dir).Is(win::kErrAlreadyRunning);  // other errors: go on unlocked
      },
      &cancel,
      [](const std::string& dir) {
        std::unique_ptr<win::SecretStore> secrets = win::NewSecretStore();
        core::ConfigStore::Hooks hooks;
        hooks.read_only = true;
        return core::ConfigStore(dir, secrets.get(), hooks).Snapshot().hf_token;
      },
      &std::cin,
      &std::cout};
  return RunInstall(args, deps, std::cerr);
}

}  // namespace host
