// Test helpers for the engine manager: an engine folder in a scratch folder
// whose server is fake-llm (its llama-server stand-in), on a free loopback
// port, and readers of what the fake wrote into the server log.
#ifndef SLOGAR_LOCALLLM_MANAGER_TESTING_H_
#define SLOGAR_LOCALLLM_MANAGER_TESTING_H_

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "localllm/manager.h"
#include "win/files.h"
#include "win/scratch_fake.h"

namespace localllm {

inline const std::string kFakeEngine = SLOGAR_BINARY_DIR "/src/brain/fake-llm";

// A port nobody listens on now.
inline int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

class EngineFolder {
 public:
  EngineFolder() = default;

  // Options for a manager over this folder, serving with the fake; the log
  // lines are kept.
  ManagerOptions Options() {
    ManagerOptions o;
    o.dir = dir.path();
    o.exe = kFakeEngine;
    o.port = port;
    o.health_every = std::chrono::milliseconds(50);
    o.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
    };
    return o;
  }
  // Puts the model `id` into "models", its plan for the fake as JSON.
  void AddModel(const std::string& id, const std::string& plan) {
    win::MakeDirs(dir.Join("models")).IgnoreError();
    if (win::WriteFileAtomic(dir.Join("models/" + id + ".gguf"), plan, 0644)) {
      throw std::runtime_error("cannot write the model");
    }
  }
  std::string ServerLog() const {
    std::string text;
    win::ReadFile(dir.Join("llama-server.log"), &text).IgnoreError();
    return text;
  }
  // The fake's report of its start; null before it wrote one.
  base::Json Engine() const {
    std::string text = ServerLog();
    size_t at = text.find("engine ");
    size_t end = text.find('\n', at);
    if (at == std::string::npos || end == std::string::npos) return nullptr;
    return base::Parse(text.substr(at + 7, end - at - 7)).value_or(nullptr);
  }
  int EnginePid() const {
    base::Json e = Engine();
    return e.is_object() ? e.value("pid", 0) : 0;
  }
  int HealthChecks() const {
    std::string text = ServerLog();
    int n = 0;
    for (size_t at = text.find("health "); at != std::string::npos;
         at = text.find("health ", at + 1)) {
      ++n;
    }
    return n;
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

  win::ScratchDir dir{"engine"};
  int port = FreePort();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The process `pid` has ended and been collected.
inline bool Gone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace localllm

#endif  // SLOGAR_LOCALLLM_MANAGER_TESTING_H_
