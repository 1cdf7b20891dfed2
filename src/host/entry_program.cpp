#include "host/entry_program.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include "base/clock.h"
#include "base/task.h"
#include "brain/history.h"
#include "core/app.h"
#include "core/brain.h"
#include "core/capture.h"
#include "core/config_layout.h"
#include "core/installer.h"
#include "core/recognizer.h"
#include "core/startup.h"
#include "host/window_control.h"
#include "host/window_host.h"
#include "localllm/engine_options.h"
#include "localllm/manager.h"
#include "setup/install.h"
#include "win/capture.h"
#include "win/clipboard.h"
#include "win/descriptors.h"
#include "win/desktop.h"
#include "win/http.h"
#include "win/loop.h"
#include "win/media.h"
#include "win/secret.h"
#include "win/sound.h"
#include "win/system.h"

namespace host {
namespace {

void PrintLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

core::App::Deps RealDeps(const std::string& dir, win::Http* http) {
  core::App::Deps deps;
  deps.loader = core::NewOrtLoader(core::DataLayout(dir).RuntimeLibrary());
  deps.installer = core::NewInstaller(http, &base::SystemClock(), &base::SystemSleeper());
  deps.capture = core::NewSessionCapture;
  deps.mic_devices = [] { return win::ListMicDevices(); };
  deps.decode = win::DecodeAudio;
  return deps;
}

// Everything the working process composes, in the order it is built; each
// part uses only those above it, and they are taken down in reverse once the
// tasks of the App and the brain have ended.
struct Program {
  std::unique_ptr<base::Loop> loop;
  std::unique_ptr<ControlChannel> control;
  std::unique_ptr<win::Clipboard> clipboard;
  std::unique_ptr<win::SecretStore> secrets;
  std::unique_ptr<win::Http> http;
  core::Events events{{.Log = PrintLine}};
  // The local engine: stopped before the tasks are awaited, and outliving
  // the brain that asks it.
  std::unique_ptr<localllm::Manager> engine;
  std::unique_ptr<core::ManagedEngine> local;
  std::unique_ptr<core::ConfigStore> config;
  core::BusyFlags flags;
  std::unique_ptr<brain::History> history;
  // A brain task that throws is told to the user as the App's tasks are.
  base::TaskRunner brain_tasks{[this](const std::string& what) { app->TaskFailed(what); }};
  std::unique_ptr<core::Brain> brain;
  std::unique_ptr<win::Sound> sound;  // the dictation's cues
  std::unique_ptr<core::App> app;
  std::unique_ptr<WindowHost> host;
};

std::unique_ptr<core::Brain> NewBrain(Program* p) {
  core::BrainDeps bd;
  bd.config = p->config.get();
  bd.busy = &p->flags;
  bd.events = &p->events;
  bd.history = p->history.get();
  bd.local = p->local.get();
  bd.set_clipboard = [clipboard = p->clipboard.get()](const std::string& text) {
    return clipboard->SetText(text);
  };
  bd.tasks = &p->brain_tasks;
  return std::make_unique<core::Brain>(std::move(bd));
}

}  // namespace

int RunProgram(const std::string& exe, const std::string& dir, const ProgramHooks& hooks) {
  base::Clock& clock = base::SystemClock();
  win::RaiseDescriptorLimit();  // the page server's sockets
  auto p = std::make_unique<Program>();
  const bool window = win::HasDesktop();  // the toolkit starts on this thread
  if (window) {
    p->loop = win::NewWindowLoop(clock, PrintLine);
  } else {
    p->loop = std::make_unique<base::TaskLoop>(clock, PrintLine);
  }
  base::Loop* loop = p->loop.get();
  p->control = ControlChannel::FromEnv();
  Program* raw = p.get();
  p->clipboard = win::NewClipboard(*loop, [loop, raw](const std::string& text) {
    loop->Post([raw, text] {
      if (raw->host) raw->host->Notice(text);
    });
  });
  p->secrets = win::NewSecretStore();
  p->http = win::NewHttp();
  for (const std::string& line : core::TidyDataDir(dir)) PrintLine(line);
  p->engine = std::make_unique<localllm::Manager>(localllm::ProgramEngine(
      core::DataLayout(dir).BrainDir(),
      [events = &p->events](const std::string& line) { events->Log(line); }));
  p->local = std::make_unique<core::ManagedEngine>(p->engine.get());
  core::ConfigStore::Hooks config_hooks;
  config_hooks.warn = [events = &p->events](const base::Error& err) { events->Warn(err.text()); };
  config_hooks.engine_changed = [engine = p->engine.get()](const core::Config& cfg) {
    core::CopyEngineSettings(cfg, engine);
  };
  p->config = std::make_unique<core::ConfigStore>(dir, p->secrets.get(), std::move(config_hooks));
  core::CopyEngineSettings(p->config->Snapshot(), p->engine.get());
  p->history = std::make_unique<brain::History>(
      brain::LoadHistory(core::DataLayout(dir).PromptsFile(), clock));
  p->brain = NewBrain(p.get());
  core::App::Deps deps = RealDeps(dir, p->http.get());
  deps.events = &p->events;
  deps.config = p->config.get();
  deps.flags = &p->flags;
  deps.brain = p->brain.get();
  p->sound = win::NewSound([events = &p->events](const std::string& line) { events->Log(line); });
  deps.sound = p->sound.get();
  if (hooks.deps) hooks.deps(&deps);
  p->app = core::App::New(dir, std::move(deps));

  WindowHostOptions o;
  o.events = &p->events;
  o.app = p->app.get();
  o.brain = p->brain.get();
  o.engine = p->engine.get();
  o.history = p->history.get();
  o.loop = loop;
  o.clipboard = p->clipboard.get();
  o.clock = &clock;
  o.sleeper = &base::SystemSleeper();
  o.http = p->http.get();
  o.exe = exe;
  o.window = window;
  o.control = p->control.get();
  o.print = [](const std::string& line) { win::PrintToTerminal(line); };
  o.log = PrintLine;
  o.quit = [loop] { loop->Quit(); };
  base::Error err;
  p->host = WindowHost::Start(std::move(o), &err);
  if (!p->host) {
    PrintLine(err.text());
    return 1;
  }
  if (hooks.running) {
    WindowHost* host = p->host.get();
    hooks.running([loop, host] { loop->Post([host] { host->Show(); }); }, [loop] { loop->Quit(); });
  }
  loop->Run();
  if (hooks.running) hooks.running(nullptr, nullptr);

  // A recording still running ends here: its file is closed, its queued
  // phrases are dropped. A brain answer on its way is dropped too.
  p->host.reset();
  p->app->CancelRecording();
  p->brain->CancelBrain();
  p->engine->Stop();  // a start on its way ends too
  constexpr auto kGrace = std::chrono::seconds(5);
  if (!p->brain_tasks.WaitIdle(kGrace) || !p->app->tasks()->WaitIdle(kGrace)) {
    // A task still waits (a slow network answer): the process ends without
    // taking down what that task uses.
    (void)p.release();
  }
  return 0;
}

}  // namespace host
