// fake-llm: a language-model server for trying the brain by hand (test
// builds only). It answers the OpenAI and Anthropic protocols on 127.0.0.1.
//
//   fake-llm --port 8099 "- хлеб" "- молоко"
//   fake-llm --port 8099 --status 500 --delay-ms 2000
//
// Answers are given in turn, the last one repeats ("Ответ" when none is
// given). Each request body is printed to standard error. Ends on Ctrl+C or
// SIGTERM.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "brain/model_server_fake.h"

namespace {

bool ParseInt(std::string_view text, int* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

int Usage() {
  std::fprintf(stderr, "usage: fake-llm [--port N] [--status N] [--delay-ms N] [ANSWER...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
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
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // every server thread inherits it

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
