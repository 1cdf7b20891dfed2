#include "host/program.h"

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
#include "core/installer.h"
#include "core/recognizer.h"
#include "host/control.h"
#include "host/run_webui.h"
#include "setup/install.h"
#include "win/capture.h"
#include "win/clipboard.h"
#include "win/desktop.h"
#include "win/http.h"
#include "win/loop.h"
#include "win/media.h"
#include "win/secret.h"
#include "win/system.h"
#ifdef SLOGAR_FAKE_ASR_HOOK
#include "core/fake_asr.h"
#endif

namespace host {
namespace {

void PrintLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

core::App::Deps RealDeps(const std::string& dir, win::SecretStore* secrets, win::Http* http,
                         win::Clipboard* clipboard) {
  core::App::Deps deps;
  deps.secrets = secrets;
  deps.loader = core::NewOrtLoader(setup::OrtLibraryPath(dir));
  deps.installer = core::NewInstaller(http, &base::SystemClock(), &base::SystemSleeper());
  deps.capture = [](const std::string& source, const std::string& mic, win::AudioHandler handler) {
    // The names are asked for only when a microphone is named and used.
    int index = -1;
    if (!mic.empty() && source != "system")
      index = core::ResolveMicDevice(mic, win::ListMicDevices());
    return core::NewCapture(source, index, std::move(handler));
  };
  deps.mic_devices = [] { return win::ListMicDevices(); };
  deps.decode = win::DecodeAudio;
  deps.set_clipboard = [clipboard](const std::string& text) {
    clipboard->SetText(text).IgnoreError();
  };
#ifdef SLOGAR_FAKE_ASR_HOOK
  core::ApplyFakeAsr(&deps);
#endif
  return deps;
}

// Everything the working process composes, in the order it is built.
struct Program {
  std::unique_ptr<base::Loop> loop;
  std::unique_ptr<ControlChannel> control;
  std::unique_ptr<win::Clipboard> clipboard;
  std::unique_ptr<win::SecretStore> secrets;
  std::unique_ptr<win::Http> http;
  std::unique_ptr<core::App> app;
  std::unique_ptr<brain::History> history;
  // A brain task that throws is told to the user as the App's tasks are.
  base::TaskRunner brain_tasks{[this](const std::string& what) { app->TaskFailed(what); }};
  std::unique_ptr<core::Brain> brain;
  std::unique_ptr<WindowHost> host;

  // Called once the tasks of the App and the brain have ended. The App goes
  // before the brain: the App's finishing steps call it.
  ~Program() {
    host.reset();
    app.reset();
    brain.reset();
  }
};

std::unique_ptr<core::Brain> NewBrain(core::App* a, brain::History* history,
                                      win::Clipboard* clipboard, base::TaskRunner* tasks) {
  core::BrainDeps bd;
  bd.config = &a->config();
  bd.busy = a->flags();
  bd.recording = [a] { return a->Recording(); };
  bd.status = [a](const std::string& text, core::Kind kind) { a->status(text, kind); };
  bd.changed = [a] { a->changed(); };
  bd.chat_changed = [a] { a->chatChanged(); };
  bd.reasoning = [a](const std::string& text) { a->reasoning(text); };
  bd.history = history;
  bd.set_clipboard = [clipboard](const std::string& text) { return clipboard->SetText(text); };
  bd.tasks = tasks;
  return std::make_unique<core::Brain>(std::move(bd));
}

}  // namespace

int RunProgram(const std::string& dir, const ProgramHooks& hooks) {
  base::Clock& clock = base::SystemClock();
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
  p->app = core::App::New(dir, PrintLine,
                          RealDeps(dir, p->secrets.get(), p->http.get(), p->clipboard.get()));
  p->history = std::make_unique<brain::History>(brain::LoadHistory(dir + "/prompts.json", clock));
  p->brain = NewBrain(p->app.get(), p->history.get(), p->clipboard.get(), &p->brain_tasks);
  p->app->SetBrain(p->brain.get());

  WindowHostOptions o;
  o.app = p->app.get();
  o.brain = p->brain.get();
  o.history = p->history.get();
  o.loop = loop;
  o.clipboard = p->clipboard.get();
  o.clock = &clock;
  o.sleeper = &base::SystemSleeper();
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
  constexpr auto kGrace = std::chrono::seconds(5);
  if (!p->brain_tasks.WaitIdle(kGrace) || !p->app->tasks()->WaitIdle(kGrace)) {
    // A task still waits (a slow network answer): the process ends without
    // taking down what that task uses.
    (void)p.release();
  }
  return 0;
}

}  // namespace host
