/*
 * Serves clipboard calls from any thread while touching GTK only on the thread that built the
 * object. A call on that thread goes straight to GTK; any other call is posted to the UI loop and
 * blocks on a future for at most kUiWait. Posted work shares ownership of its promise, so it can
 * still finish after the caller has given up.
 */
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <thread>

#include "win/clipboard.h"
#include "win/desktop.h"

namespace win {
namespace {

// How long a worker waits for the UI thread to reach the clipboard.
constexpr std::chrono::seconds kUiWait{10};

GtkClipboard* Board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

class GtkTextClipboard : public Clipboard {
 public:
  // Takes the constructing thread as the UI thread; built elsewhere, the direct branches would
  // call GTK from the wrong thread.
  explicit GtkTextClipboard(base::Loop& ui) : ui_(ui), ui_thread_(std::this_thread::get_id()) {}

  std::string Text() override {
    if (std::this_thread::get_id() == ui_thread_) {
      // Waiting on a future here would block the very loop that has to deliver the answer.
      gchar* text = gtk_clipboard_wait_for_text(Board());  // runs a nested loop until answered
      std::string out = text != nullptr ? text : "";
      g_free(text);
      return out;
    }
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> future = answer->get_future();
    bool posted = ui_.Post([answer] {
      // The request owns one reference to the promise until GTK answers.
      gtk_clipboard_request_text(
          Board(),
          [](GtkClipboard*, const gchar* text, gpointer data) {
            // GTK carries just a raw pointer, so the shared_ptr itself lives on the heap until
            // this callback deletes it.
            auto* promise = static_cast<std::shared_ptr<std::promise<std::string>>*>(data);
            (*promise)->set_value(text != nullptr ? text : "");
            delete promise;
          },
          new std::shared_ptr<std::promise<std::string>>(answer));
    });
    // The local reference keeps the promise alive during the wait, so a task dropped unrun ends in
    // a timeout, not a broken-promise exception.
    if (!posted || future.wait_for(kUiWait) != std::future_status::ready) return {};
    return future.get();
  }

  base::Error SetText(const std::string& text) override {
    std::string cut = ClipboardCut(text);
    // Captures the text by value because the task may run after the caller has returned.
    auto set = [cut] {
      gtk_clipboard_set_text(Board(), cut.data(), static_cast<gint>(cut.size()));
    };
    if (std::this_thread::get_id() == ui_thread_) {
      set();
      return {};
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> future = done->get_future();
    bool posted = ui_.Post([set, done] {
      set();
      done->set_value();
    });
    if (!posted || future.wait_for(kUiWait) != std::future_status::ready) {
      return kErrClipboardRefused;
    }
    return {};
  }

 private:
  base::Loop& ui_;
  const std::thread::id ui_thread_;
};

}  // namespace

std::unique_ptr<Clipboard> NewClipboard(base::Loop& ui, Notice notice) {
  if (!HasDesktop()) return NewMemoryClipboard(std::move(notice));
  return std::make_unique<GtkTextClipboard>(ui);
}

}  // namespace win
