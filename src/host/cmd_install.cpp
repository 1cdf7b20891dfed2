#include "host/cmd_install.h"

#include <cstdio>
#include <iostream>
#include <string_view>

#include "base/task.h"
#include "core/config.h"
#include "core/config_dir.h"
#include "core/config_layout.h"
#include "core/config_store.h"
#include "localllm/catalog.h"
#include "localllm/models.h"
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
  std::snprintf(text, sizeof text, "%.1f", v);
  std::string s = text;
  for (char& c : s) {
    if (c == '.') c = ',';
  }
  return s;
}

// A progress line on `out`, redrawn in place.
setup::Progress Bar(std::ostream& out, const std::string& label) {
  return [&out, label](int64_t done, int64_t total, double speed) {
    std::string line = "\r" + label + ": ";
    if (total > 0) line += std::to_string(done * 100 / total) + "% ";
    line += Decimal(static_cast<double>(done) / 1e6);
    if (total > 0) line += " / " + Decimal(static_cast<double>(total) / 1e6);
    line += " МБ";
    if (speed > 0) line += ", " + Decimal(speed) + " МБ/с";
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

// What the engine switches ask for.
struct EngineWork {
  bool engine = false;  // --engine
  std::string backend;  // --backend; empty: the configured one
  std::string llm;      // --llm
  bool any() const { return engine || !backend.empty() || !llm.empty(); }
};

// The local engine's part of the command: the backend stored, the engine
// installed, the model downloaded and chosen.
int RunEngine(const std::string& dir, const EngineWork& work, InstallDeps& deps,
              std::ostream& err) {
  core::Backend backend = core::LoadConfig(dir).backend;
  if (!work.backend.empty()) {
    core::Parse(work.backend, &backend);
    if (deps.update_config) {
      base::Error e = deps.update_config(dir, [&](core::Config& c) { c.backend = backend; });
      if (e) return Fail(err, e);
    }
  }
  const std::string brain_dir = core::DataLayout(dir).BrainDir();
  setup::Net net{deps.http, deps.clock, deps.sleeper};
  // Log lines start on a line of their own after a progress line.
  bool drawn = false;
  auto log = [&](const std::string& line) {
    err << (drawn ? "\n" : "") << line << "\n" << std::flush;
    drawn = false;
  };
  auto bar = [&](const std::string& label) {
    setup::Progress draw = Bar(err, label);
    return [&drawn, draw](int64_t done, int64_t total, double speed) {
      drawn = true;
      draw(done, total, speed);
    };
  };
  if (work.engine) {
    localllm::EngineDeps engine{brain_dir, net, log};
    engine.source = deps.engine_source;
    base::Error e = localllm::InstallEngine(engine, backend, deps.cancel, bar("Движок llama.cpp"));
    if (drawn) err << "\n";
    drawn = false;
    if (e) return Fail(err, e, "llama.cpp: ");
  }
  if (!work.llm.empty()) {
    localllm::Catalog catalog(brain_dir);
    localllm::Model model;
    base::Error e = localllm::AddModel({brain_dir, net, log}, catalog.Models(), work.llm,
                                       deps.cancel, bar("Модель"), &model);
    if (drawn) err << "\n";
    if (e) return Fail(err, e);
    if (deps.update_config) {
      e = deps.update_config(dir, [&](core::Config& c) { c.local_model = model.id; });
      if (e) return Fail(err, e);
    }
    err << "Модель нейронки на этом компьютере: " << model.id << "\n";
  }
  return 0;
}

}  // namespace

int RunInstall(const std::vector<std::string>& args, InstallDeps& deps, std::ostream& err) {
  std::string dir;
  bool speakers = false;
  bool token_stdin = false;
  std::vector<std::string> files;
  EngineWork work;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // "--name value" or "--name=value" into *out.
    auto value = [&](const char* name, std::string* out, base::Error* e) {
      const std::string flag = std::string("--") + name;
      if (a == flag || a == flag.substr(1)) {
        if (i + 1 == args.size()) {
          *e = base::Error::New("после " + flag + " нужно значение");
        } else {
          *out = args[++i];
        }
        return true;
      }
      if (a.rfind(flag + "=", 0) == 0) {
        *out = a.substr(flag.size() + 1);
        return true;
      }
      return false;
    };
    base::Error bad;
    if (a == "--dir" || a == "-dir") {
      if (i + 1 == args.size()) return Fail(err, base::Error::New("после --dir нужна папка"));
      dir = args[++i];
    } else if (a.rfind("--dir=", 0) == 0) {
      dir = a.substr(6);
    } else if (a == "--engine") {
      work.engine = true;
    } else if (value("backend", &work.backend, &bad) || value("llm", &work.llm, &bad)) {
      if (bad) return Fail(err, bad);
    } else if (a == "--speakers" || a == "-speakers") {
      speakers = true;
    } else if (a == "--hf-token-stdin") {
      token_stdin = true;
    } else if (a == "--sources") {
      if (deps.out != nullptr) *deps.out << SourcesReport() << std::flush;
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      return Fail(err, base::Error::New("неизвестный ключ: " + a));
    } else {
      files.push_back(a);
    }
  }
  core::Backend parsed;
  if (!work.backend.empty() && !core::Parse(work.backend, &parsed))
    return Fail(err, localllm::UnknownBackend(work.backend));
  std::string token;
  if (token_stdin) {
    if (base::Error e = ReadToken(deps.in, &token)) return Fail(err, e);
  }
  if (dir.empty()) dir = core::DefaultDir();
  if (deps.lock_folder && !deps.lock_folder(dir)) {
    err << "Слогарь уже работает с этой папкой — установите пакеты из его окна\n";
    return 1;
  }
  if (work.any()) return RunEngine(dir, work, deps, err);
  const setup::Packages table = deps.packages(dir);
  if (!files.empty()) {
    base::Error e = setup::InstallFromFiles(table, dir, files, deps.cancel, Bar(err, "Установка"));
    err << "\n";
    if (e) return Fail(err, e);
    err << "Готово: пакеты установлены в " << dir << "\n";
    return 0;
  }
  setup::Net net{deps.http, deps.clock, deps.sleeper};
  const core::DataLayout data(dir);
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
  base::StartLifelongThread([] {
    win::WaitQuitSignal();
    cancel = 1;
    base::SystemSleeper().Interrupt();
  });

  std::unique_ptr<win::Http> http = win::NewHttp();
  win::InstanceLock lock;  // held until the command ends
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
      &std::cout,
      [](const std::string& dir, const std::function<void(core::Config&)>& change) {
        std::unique_ptr<win::SecretStore> secrets = win::NewSecretStore();
        return core::ConfigStore(dir, secrets.get()).Update(change);
      }};
  return RunInstall(args, deps, std::cerr);
}

}  // namespace host
