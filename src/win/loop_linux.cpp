#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "win/loop.h"

namespace win {
namespace {

// The plain loop's queue and timers, woken through GLib sources.
class GLibLoop final : public base::TaskLoop {
 public:
  GLibLoop(base::Clock& clock, base::Reporter report)
      : TaskLoop(clock, std::move(report)),
        context_(g_main_context_ref(g_main_context_default())),
        main_(g_main_loop_new(context_, FALSE)) {}

  ~GLibLoop() override {
    {
      std::lock_guard<std::mutex> lock(wake_mu_);
      Drop(&wake_);
    }
    Drop(&timer_);
    g_main_loop_unref(main_);
    g_main_context_unref(context_);
  }

  void Run() override {
    Wake();  // a pass at the start: posts made before Run, or a Quit already asked
    g_main_loop_run(main_);
    MarkEnded();
  }

 protected:
  void Wake() override {
    std::lock_guard<std::mutex> lock(wake_mu_);
    if (wake_ != nullptr) return;  // a pass is already on its way
    wake_ = g_idle_source_new();
    g_source_set_priority(wake_, G_PRIORITY_DEFAULT);
    g_source_set_callback(wake_, &GLibLoop::OnWake, this, nullptr);
    g_source_attach(wake_, context_);
  }

 private:
  static void Drop(GSource** source) {
    if (*source == nullptr) return;
    g_source_destroy(*source);
    g_source_unref(*source);
    *source = nullptr;
  }

  static gboolean OnWake(gpointer data) {
    auto* self = static_cast<GLibLoop*>(data);
    {
      // Posts from now on schedule a pass of their own. The context keeps the
      // source alive until this callback returns.
      std::lock_guard<std::mutex> lock(self->wake_mu_);
      g_source_unref(self->wake_);
      self->wake_ = nullptr;
    }
    self->Step();
    return G_SOURCE_REMOVE;
  }

  static gboolean OnTimer(gpointer data) {
    static_cast<GLibLoop*>(data)->Step();
    return G_SOURCE_REMOVE;
  }

  // On the loop's thread: one pass, then the quit or the next timer.
  void Step() {
    Pass pass = RunPass();
    Drop(&timer_);
    if (pass.ended) {
      g_main_loop_quit(main_);
      return;
    }
    if (pass.next_timer) {
      auto ms = pass.next_timer->count();
      timer_ = g_timeout_source_new(static_cast<guint>(std::min<int64_t>(ms, G_MAXUINT)));
      g_source_set_callback(timer_, &GLibLoop::OnTimer, this, nullptr);
      g_source_attach(timer_, context_);
    }
  }

  GMainContext* context_;
  GMainLoop* main_;
  std::mutex wake_mu_;
  GSource* wake_ = nullptr;   // guarded by wake_mu_
  GSource* timer_ = nullptr;  // the loop's thread only (and the destructor)
};

}  // namespace

std::unique_ptr<base::Loop> NewWindowLoop(base::Clock& clock, base::Reporter report) {
  return std::make_unique<GLibLoop>(clock, std::move(report));
}

}  // namespace win
