// Manager: the local llama.cpp server — started on demand with one model,
// checked, reported and stopped.
//
// The server (llama-server in the engine folder's "bin") runs as a hidden
// child bound to this process (win::ProcessOptions::die_with_parent: it ends
// with the program, a crash included), in "bin", with its output in
// "llama-server.log", serving one GGUF model of "models" on 127.0.0.1 at the
// manager's port. Ensure starts it (stopping a server that runs another
// model) and waits until /health answers 200; every health check has a time
// limit of its own. A port that another program holds is refused before
// anything starts, since that program would pass the health check for a model
// it does not serve.
//
//   localllm::Manager engine({.dir = layout.BrainDir(), .log = log});
//   std::string base;
//   if (base::Error err = engine.Ensure("qwen3-4b", &base)) return err;
//   ... OpenAI requests to base ...
//   engine.Stop();  // on quit
//
// Children are started from one long-lived thread of the manager's own: on
// Linux the death signal fires when the thread that started a child ends, so
// a child started from a short task would die with the task.
//
// Thread rule: thread-safe. Ensure calls run one start at a time (a second
// Ensure for the model being started waits and shares the running server);
// Current and Stop take a short lock only and never wait for a start. Stop
// cancels a start on its way (that Ensure fails with kErrStopped, and so do
// the Ensure calls made before Stop that are still waiting) and kills the
// server, waiting up to stop_limit for its end.
#ifndef SLOGAR_LOCALLLM_MANAGER_H_
#define SLOGAR_LOCALLLM_MANAGER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/error.h"
#include "win/http.h"
#include "win/process.h"

namespace localllm {

inline const base::Error kErrNoEngine = base::Error::New("движок llama.cpp не установлен");
inline const base::Error kErrStopped = base::Error::New("запуск нейронки остановлен");

// The port the program's engine serves on.
inline constexpr int kPort = 8093;

struct ManagerOptions {
  std::string dir;                                // the engine folder (the data folder's "brain")
  std::function<void(const std::string&)> log{};  // progress lines; may be unset
  // The server executable; empty: "bin/llama-server" (".exe" on Windows).
  std::string exe{};
  // Finds an installed model by id: its display name and file. Unset: the
  // file "<id>.gguf" (any case of the extension) in "models", named by its
  // file name.
  std::function<bool(const std::string& id, std::string* name, std::string* path)> find_model{};
  int port = kPort;
  // The address Ensure hands out; empty: "http://127.0.0.1:<port>".
  std::string api_base{};
  int ctx = 8192;                                                  // context in tokens
  std::chrono::milliseconds start_limit{std::chrono::minutes(3)};  // until /health answers
  std::chrono::milliseconds health_every{500};                     // between health checks
  std::chrono::milliseconds health_timeout{2000};                  // each health check
  std::chrono::milliseconds stop_limit{5000};                      // for a killed server's end
  win::Http* http = nullptr;                                       // null: a client of its own
  base::Clock* clock = nullptr;                                    // null: the system clock
  base::Sleeper* sleeper = nullptr;                                // null: the system sleeper
};

class Manager {
 public:
  // Creates "bin" and "models" (0755).
  explicit Manager(ManagerOptions options);
  // Stops the server.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The engine build and the threads for the next start ("cpu", "cuda" or
  // "vulkan"; threads below 1 mean the default: logical processors − 2, at
  // least 1).
  void SetEngine(const std::string& backend, int threads);
  std::string backend() const;
  int threads() const;

  std::string BinDir() const;
  std::string BinPath() const;
  bool EngineInstalled() const;
  std::string ModelsDir() const;
  std::string LogPath() const;

  // Makes sure the server runs `id` and answers; sets `*base` to its address.
  // Failures: "модель «%s» не скачана", kErrNoEngine, "порт %d занят другой
  // программой — движок не запущен", "движок завершился при запуске модели,
  // подробности в <log>", "не поднялась за 3 минуты, подробности в <log>",
  // kErrStopped, or the start's own error.
  base::Error Ensure(const std::string& id, std::string* base);
  // The model being served; empty while none runs or one is starting.
  std::string Current();
  void Stop();

 private:
  struct Child {
    win::Process process;
    win::LogFile log;
  };

  // Runs `fn` on the manager's starter thread and waits for it.
  base::Error OnStarter(const std::function<base::Error()>& fn);
  void StarterLoop();
  // Under mu_: the child serves `id` and runs.
  bool ServingLocked(const std::string& id);
  // The server answers /health with 200.
  bool Healthy(const std::atomic<int32_t>* cancel);
  void Log(const std::string& line) const;
  // Kills `child` and waits up to stop_limit for its end.
  void End(const std::shared_ptr<Child>& child) const;
  // Takes `child` off the record (when it is still the one there) and ends it.
  void Drop(const std::shared_ptr<Child>& child);
  std::string Base() const;

  const ManagerOptions o_;
  std::unique_ptr<win::Http> own_http_;
  win::Http* http_;
  base::Clock* clock_;
  base::Sleeper* sleeper_;

  std::mutex start_mu_;  // one start at a time; never taken by Stop or Current

  mutable std::mutex mu_;
  std::string backend_ = "cpu";                   // guarded by mu_
  int threads_ = 1;                               // guarded by mu_
  std::shared_ptr<Child> child_;                  // guarded by mu_
  std::string current_;                           // guarded by mu_; empty while starting
  uint64_t stops_ = 0;                            // guarded by mu_; Stop calls so far
  std::shared_ptr<std::atomic<int32_t>> cancel_;  // guarded by mu_; the start on its way

  std::mutex starter_mu_;
  std::condition_variable starter_cv_;
  std::deque<std::function<void()>> starter_jobs_;  // guarded by starter_mu_
  bool starter_quit_ = false;                       // guarded by starter_mu_
  std::thread starter_;
};

}  // namespace localllm

#endif  // SLOGAR_LOCALLLM_MANAGER_H_
