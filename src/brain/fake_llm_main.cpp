// fake-llm: a language-model server for trying the brain by hand (test
// builds only). It answers the OpenAI and Anthropic protocols on 127.0.0.1.
//
//   fake-llm --port 8099 "- хлеб" "- молоко"
//   fake-llm --port 8099 --status 500 --delay-ms 2000
//
// Answers are given in turn, the last one repeats ("Ответ" when none is
// given). Each request body is printed to standard error. Ends on Ctrl+C or
// SIGTERM.
//
// With -m it stands in for llama-server, taking its command line
//
//   fake-llm -m MODEL --host 127.0.0.1 --port N -c 8192 -t 4 -ngl 99 --jinja --no-webui
//
// and doing what the JSON in the model file says: {"start": "ready" (the
// default) | "die" | "never" | "hang" | "other_port", "ready_ms": N,
// "answer": text}. "ready": GET /health answers 503 until N ms after the
// start, then 200; "die": exits with status 1 after N ms; "never": 503 for
// ever; "hang": health checks get no answer; "other_port": it serves on
// another port than asked. The first line on standard output is
// "engine {"argv": [...], "pid": N, "folder": ..., "fds": [...]}" (the open
// descriptors); then one line "health <status>" per health check.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/path.h"
#include "brain/model_server_fake.h"
#include "win/files.h"

namespace {

bool ParseInt(std::string_view text, int* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

int Usage() {
  std::fprintf(stderr, "usage: fake-llm [--port N] [--status N] [--delay-ms N] [ANSWER...]\n");
  return 2;
}

// Blocks SIGINT and SIGTERM in every thread and returns them as a set.
sigset_t BlockStopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // every server thread inherits it
  return stop;
}

base::Json OpenDescriptors() {
  base::Json fds = base::Json::array();
  DIR* d = ::opendir("/proc/self/fd");
  for (dirent* e; d && (e = ::readdir(d));) {
    int fd = std::atoi(e->d_name);
    if (e->d_name[0] != '.' && fd != ::dirfd(d)) fds.push_back(fd);
  }
  if (d) ::closedir(d);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// Stands in for llama-server (see the top of the file).
int RunEngine(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  base::Json engine = {{"argv", base::Json::array()},
                       {"pid", ::getpid()},
                       {"folder", base::PathToUtf8(std::filesystem::current_path())},
                       {"fds", OpenDescriptors()}};
  std::string model;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    engine["argv"].push_back(argv[i]);
    const std::string_view arg = argv[i];
    if (i + 1 < argc && arg == "-m") model = argv[i + 1];
    if (i + 1 < argc && arg == "--port" && !ParseInt(argv[i + 1], &port)) return Usage();
  }
  std::printf("engine %s\n", base::Dump(engine).c_str());
  std::fflush(stdout);

  std::string text;
  std::optional<base::Json> plan;
  if (win::ReadFile(model, &text).ok()) plan = base::Parse(text);
  if (!plan || !plan->is_object()) plan = base::Json::object();
  const std::string start = plan->value("start", "ready");
  const auto ready_after = std::chrono::milliseconds(plan->value("ready_ms", 0));
  sigset_t stop = BlockStopSignals();
  if (start == "die") {
    std::this_thread::sleep_for(ready_after);
    std::printf("error: failed to load model '%s'\n", model.c_str());
    return 1;
  }
  std::mutex out_mu;
  auto health = [&]() {
    int status = 503;
    if (start == "hang") {
      std::this_thread::sleep_for(std::chrono::hours(1));
    } else if (start != "never" && std::chrono::steady_clock::now() - started >= ready_after) {
      status = 200;
    }
    std::lock_guard<std::mutex> lock(out_mu);
    std::printf("health %d\n", status);
    std::fflush(stdout);
    return status;
  };
  std::unique_ptr<brain::FakeModelServer> server;
  try {
    server = brain::FakeModelServer::Start(
        {.port = static_cast<unsigned short>(start == "other_port" ? 0 : port), .health = health});
  } catch (const std::exception& e) {
    std::printf("fake-llm: %s\n", e.what());
    return 1;
  }
  server->SetDefault({.answer = plan->value("answer", "Ответ")});
  int sig;
  do {
    sig = sigwaitinfo(&stop, nullptr);
  } while (sig < 0);
  server->Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "-m") return RunEngine(argc, argv);
  }
  int port = 0, status = 200, delay_ms = 0;
  std::vector<std::string> answers;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    int* value = arg == "--port"       ? &port
                 : arg == "--status"   ? &status
                 : arg == "--delay-ms" ? &delay_ms
                                       : nullptr;
    if (value != nullptr) {
      if (i + 1 >= argc || !ParseInt(argv[++i], value)) return Usage();
    } else if (arg.starts_with("--")) {
      return Usage();
    } else {
      answers.emplace_back(arg);
    }
  }
  if (port < 0 || port > 65535) return Usage();
  sigset_t stop = BlockStopSignals();

  std::unique_ptr<brain::FakeModelServer> server;
  try {
    server = brain::FakeModelServer::Start({.port = static_cast<unsigned short>(port)});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-llm: %s\n", e.what());
    return 1;
  }
  auto reply = [&](std::string answer) {
    brain::FakeReply r;
    r.status = status;
    r.answer = std::move(answer);
    r.delay = std::chrono::milliseconds(delay_ms);
    return r;
  };
  if (answers.empty()) answers.push_back("Ответ");
  for (size_t i = 0; i + 1 < answers.size(); ++i) server->Push(reply(answers[i]));
  server->SetDefault(reply(answers.back()));
  std::printf("%s\n", server->Base().c_str());
  std::fflush(stdout);

  size_t printed = 0;
  int sig = 0;
  while (true) {
    timespec tick{0, 200 * 1000 * 1000};
    siginfo_t info;
    sig = sigtimedwait(&stop, &info, &tick);
    std::vector<brain::FakeRequest> requests = server->Requests();
    for (; printed < requests.size(); ++printed) {
      std::fprintf(stderr, "%s %s\n%s\n", requests[printed].method.c_str(),
                   requests[printed].path.c_str(), requests[printed].body.c_str());
    }
    if (sig > 0) break;
  }
  server->Stop();
  return 0;
}
