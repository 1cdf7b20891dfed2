/*
 * Puts native file dialogs and numbered questions over a line-based channel. A dialog request
 * becomes a JSON question asked from a background task, so the thread that opened it never waits,
 * and the outcome is posted back. Ask() holds ask_mu_ from numbering a question until its answer
 * arrives, which also guards the bytes ReadLine() keeps between calls.
 */
#include "host/window_control.h"

#include <utility>

namespace host {
namespace {

class ControlDialogs : public win::FileDialogs {
 public:
  ControlDialogs(ControlChannel* control, std::function<bool(std::function<void()>)> post,
                 base::TaskRunner* tasks)
      : control_(control), post_(std::move(post)), tasks_(tasks) {}

  void Show(const win::FileDialogRequest& request, win::NativeWindow,
            std::function<void(win::FileChoice)> done) override {
    base::Json filters = base::Json::array();
    for (const win::FileFilter& f : request.filters)
      filters.push_back({{"name", f.name}, {"pattern", f.pattern}});
    base::Json ask = {{"op", request.kind == win::FileDialogKind::kSave ? "saveFile" : "openFile"},
                      {"title", request.title},
                      {"name", request.initial_name},
                      {"ext", request.default_ext},
                      {"filters", std::move(filters)}};
    // The task copies what it needs instead of capturing this, so it does not depend on the
    // dialogs object still existing, only on the channel.
    tasks_->Spawn([control = control_, post = post_, ask = std::move(ask), done = std::move(done)] {
      win::FileChoice choice;
      if (std::optional<base::Json> answer = control->Ask(ask)) {
        auto path = answer->find("path");
        // A missing, null, non-string or empty path leaves the choice at its defaults, as does a
        // channel that closed before answering.
        if (path != answer->end() && path->is_string() && !path->get<std::string>().empty()) {
          choice.outcome = win::FileOutcome::kChosen;
          choice.path = path->get<std::string>();
        }
      }
      post([done, choice] { done(choice); });
    });
  }

 private:
  ControlChannel* const control_;
  const std::function<bool(std::function<void()>)> post_;
  base::TaskRunner* const tasks_;
};

}  // namespace

std::optional<std::string> ControlChannel::ReadLine() {
  for (;;) {
    // Look in the kept bytes before reading: one read may bring several lines. After "a\nb\n" the
    // first call returns "a" and the second finds "b" without touching the channel.
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    char buf[4096];
    const long n = ReadSome(buf, sizeof buf);
    // An unfinished last line is not returned.
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

std::optional<base::Json> ControlChannel::Ask(base::Json request) {
  std::lock_guard<std::mutex> lock(ask_mu_);
  int64_t id = next_id_++;
  request["id"] = id;
  // ask_mu_ is taken before Send() takes write_mu_; plain Send() calls can still go out while an
  // answer is awaited.
  if (!Send(request)) return std::nullopt;
  while (std::optional<std::string> line = ReadLine()) {
    std::optional<base::Json> answer = base::Parse(*line);
    if (!answer || !answer->is_object()) continue;
    auto it = answer->find("id");
    if (it != answer->end() && it->is_number_integer() && it->get<int64_t>() == id) return answer;
  }
  return std::nullopt;
}

std::unique_ptr<win::FileDialogs> NewControlDialogs(ControlChannel* control,
                                                    std::function<bool(std::function<void()>)> post,
                                                    base::TaskRunner* tasks) {
  return std::make_unique<ControlDialogs>(control, std::move(post), tasks);
}

}  // namespace host
