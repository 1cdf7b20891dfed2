/*
 * Runs a llama-server child for one model at a time, polls its /health until it answers 200, and
 * kills it when another model or a stop is asked for. Ensure carries the whole path: it looks up
 * the model, ends the old child, checks the port, launches through the starter thread and polls,
 * recording the model id only at the end. It holds start_mu_ throughout but mu_ only briefly, so
 * Stop can step in between. Stop reaches it through a counter compared at set points and a cancel
 * flag shared with the health request and the sleep.
 */
#include "localllm/manager.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <system_error>
#include <utility>

#include "base/path.h"
#include "base/utf8.h"
#include "win/files.h"
#include "win/loopback_port.h"
#include "win/system.h"

namespace localllm {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char kServerName[] = "llama-server.exe";
#else
constexpr char kServerName[] = "llama-server";
#endif

// Takes the status of an answer and drops its body.
class StatusSink : public win::HttpSink {
 public:
  bool OnHead(const win::HttpHead& head) override {
    status = head.status;
    return true;
  }
  bool OnData(std::string_view) override { return true; }
  int status = 0;
};

bool EndsWithGguf(std::string_view name) {
  return name.size() > 5 && base::utf8::Lower(name.substr(name.size() - 5)) == ".gguf";
}

bool NonEmptyFile(const fs::path& p) {
  std::error_code ec;
  // file_size returns the largest uintmax_t on failure, which passes the > 0 test, so ec has to be
  // looked at last.
  return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

int DefaultThreads() { return std::max(1, win::ProcessorCount() - 2); }

}  // namespace

// Members are built in the order the class declares them, not the order written here: own_http_
// must come before http_, and starter_ last, because its thread uses the mutex, condition variable
// and queue at once.
Manager::Manager(ManagerOptions options)
    : o_(std::move(options)),
      own_http_(o_.http ? nullptr : win::NewHttp()),
      http_(o_.http ? o_.http : own_http_.get()),
      clock_(o_.clock ? o_.clock : &base::SystemClock()),
      sleeper_(o_.sleeper ? o_.sleeper : &base::SystemSleeper()),
      threads_(DefaultThreads()),
      starter_([this] { StarterLoop(); }) {
  win::MakeDirs(BinDir()).IgnoreError();
  win::MakeDirs(ModelsDir()).IgnoreError();
}

Manager::~Manager() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(starter_mu_);
    starter_quit_ = true;
  }
  starter_cv_.notify_all();
  starter_.join();
}

void Manager::SetEngine(const std::string& backend, int threads) {
  std::lock_guard<std::mutex> lock(mu_);
  backend_ = backend.empty() ? "cpu" : backend;
  threads_ = threads >= 1 ? threads : DefaultThreads();
}

std::string Manager::backend() const {
  std::lock_guard<std::mutex> lock(mu_);
  return backend_;
}

int Manager::threads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_;
}

std::string Manager::BinDir() const { return o_.dir + "/bin"; }
std::string Manager::BinPath() const {
  return o_.exe.empty() ? BinDir() + "/" + kServerName : o_.exe;
}
bool Manager::EngineInstalled() const {
  std::error_code ec;
  return fs::is_regular_file(base::PathFromUtf8(BinPath()), ec);
}
std::string Manager::ModelsDir() const { return o_.dir + "/models"; }
std::string Manager::LogPath() const { return o_.dir + "/llama-server.log"; }
std::string Manager::Base() const {
  return o_.api_base.empty() ? "http://127.0.0.1:" + std::to_string(o_.port) : o_.api_base;
}

void Manager::Log(const std::string& line) const {
  if (o_.log) o_.log(line);
}

// Blocks until the job has run, which lets the job and its callers capture locals by reference.
// Called from the starter thread, it would wait for itself.
base::Error Manager::OnStarter(const std::function<base::Error()>& fn) {
  std::promise<base::Error> done;
  {
    std::lock_guard<std::mutex> lock(starter_mu_);
    starter_jobs_.push_back([&] { done.set_value(fn()); });
  }
  starter_cv_.notify_all();
  return done.get_future().get();
}

void Manager::StarterLoop() {
  std::unique_lock<std::mutex> lock(starter_mu_);
  while (true) {
    starter_cv_.wait(lock, [this] { return starter_quit_ || !starter_jobs_.empty(); });
    // Quitting takes effect only with an empty queue, so a job already queued still runs and its
    // OnStarter caller is not left waiting.
    if (starter_jobs_.empty()) return;
    std::function<void()> job = std::move(starter_jobs_.front());
    starter_jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

// A zero wait only asks whether the process has ended, so a server that crashed after its start
// counts as not serving and the next Ensure starts a new one.
bool Manager::ServingLocked(const std::string& id) {
  win::ExitStatus st;
  return child_ && !current_.empty() && current_ == id &&
         !child_->process.WaitFor(std::chrono::milliseconds(0), &st);
}

std::string Manager::Current() {
  std::lock_guard<std::mutex> lock(mu_);
  return ServingLocked(current_) ? current_ : std::string();
}

bool Manager::Healthy(const std::atomic<int32_t>* cancel) {
  win::HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(o_.port) + "/health";
  req.timeout = o_.health_timeout;
  req.cancel = cancel;
  StatusSink sink;
  return http_->Send(req, sink).ok() && sink.status == 200;
}

void Manager::End(const std::shared_ptr<Child>& child) const {
  if (!child) return;
  child->process.Kill();
  win::ExitStatus st;
  child->process.WaitFor(o_.stop_limit, &st);
}

void Manager::Drop(const std::shared_ptr<Child>& child) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (child_ == child) child_.reset();
  }
  End(child);
}

void Manager::Stop() {
  std::shared_ptr<Child> child;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Counted even when nothing runs: an Ensure still waiting for start_mu_ has no cancel flag yet
    // and learns of this Stop only from the changed count.
    ++stops_;
    if (cancel_) cancel_->store(1);
    child = std::move(child_);
    current_.clear();
  }
  End(child);
}

base::Error Manager::Ensure(const std::string& id, std::string* base) {
  uint64_t stops;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stops = stops_;
    if (ServingLocked(id)) {
      *base = Base();
      return {};
    }
  }
  std::lock_guard<std::mutex> start(start_mu_);
  auto cancel = std::make_shared<std::atomic<int32_t>>(0);
  std::shared_ptr<Child> old;
  std::vector<std::string> args;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Example: this call read 0 and queued behind another start, Stop made the count 1, so it
    // gives up here. Setting cancel_ under the same lock leaves no gap in which a Stop is missed.
    if (stops_ != stops) return kErrStopped;
    if (ServingLocked(id)) {  // the start this call waited for
      *base = Base();
      return {};
    }
    cancel_ = cancel;
    args = {"--host",  "127.0.0.1",
            "--port",  std::to_string(o_.port),
            "-c",      std::to_string(o_.ctx),
            "-t",      std::to_string(threads_),
            "-ngl",    "99",
            "--jinja", "--no-webui"};
  }

  std::string name, model;
  bool found = false;
  if (o_.find_model) {
    found = o_.find_model(id, &name, &model);
  } else {
    std::error_code ec;
    for (fs::directory_iterator it(base::PathFromUtf8(ModelsDir()), ec), end; !ec && it != end;
         it.increment(ec)) {
      std::string file = base::PathToUtf8(it->path().filename());
      if (EndsWithGguf(file) && file.substr(0, file.size() - 5) == id && NonEmptyFile(it->path())) {
        name = file;
        model = base::PathToUtf8(it->path());
        found = true;
        break;
      }
    }
  }
  // This check and the next come before the old child is touched, so asking for a model that is
  // not there leaves the current server running.
  if (!found) return base::Error::New("модель «" + id + "» не скачана");
  if (!EngineInstalled()) return kErrNoEngine;
  args.insert(args.begin(), {"-m", model});

  {
    std::lock_guard<std::mutex> lock(mu_);
    old = std::move(child_);
    current_.clear();
  }
  // The old server holds the same port, so it has to end before the port check below.
  End(old);
  if (cancel->load() != 0) return kErrStopped;
  // Whatever listens there would answer the health check in our stead.
  if (win::LoopbackPortBusy(o_.port)) {
    return base::Error::New("порт " + std::to_string(o_.port) +
                            " занят другой программой — движок не запущен");
  }
  auto child = std::make_shared<Child>();
  if (base::Error err = win::LogFile::Create(LogPath(), 0644, &child->log)) return err;
  win::ProcessOptions po;
  po.exe = BinPath();
  po.args = std::move(args);
#ifndef _WIN32
  po.env = {{"LD_LIBRARY_PATH", BinDir()}};  // the engine's libraries beside it
#endif
  po.output = &child->log;
  po.dir = BinDir();
  po.die_with_parent = true;
  Log("Запускаю " + name + "…");
  if (base::Error err = OnStarter([&] { return win::Process::Start(po, &child->process); })) {
    return err;
  }
  if (!child->process.dies_with_parent()) {
    Log("   движок не привязан к программе: после её сбоя закройте llama-server сами");
  }
  bool kept = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // child_ was null during the launch, so a Stop then had nothing to kill; the changed count
    // makes this call end the child itself.
    kept = stops_ == stops;
    if (kept) child_ = child;
  }
  if (!kept) {  // Stop came while it started
    End(child);
    return kErrStopped;
  }

  // The limit counts from the launch and is looked at only after a failed check, so a start may
  // overrun it: with the defaults, a check begun at 180.4 s can hang until 182.4 s.
  const auto deadline = clock_->Now() + o_.start_limit;
  while (true) {
    if (cancel->load() != 0) return kErrStopped;  // Stop has ended the child
    win::ExitStatus st;
    if (child->process.WaitFor(std::chrono::milliseconds(0), &st)) {
      Drop(child);
      return base::Error::New("движок завершился при запуске модели, подробности в " + LogPath());
    }
    if (Healthy(cancel.get())) break;
    if (clock_->Now() >= deadline) {
      Drop(child);
      return base::Error::New("не поднялась за 3 минуты, подробности в " + LogPath());
    }
    sleeper_->Sleep(o_.health_every, cancel.get());
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Stop may come between the 200 answer and this lock; without the test, current_ would name a
    // model whose server was killed.
    if (cancel->load() != 0 || child_ != child) return kErrStopped;
    current_ = id;
    cancel_.reset();
  }
  Log("   ✓ " + name + " готова");
  *base = Base();
  return {};
}

}  // namespace localllm
