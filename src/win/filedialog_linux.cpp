/*
 * Shows GTK's native file chooser and reports the result through a callback. Show builds the
 * chooser, hands it with the callback to a heap-allocated Pending and returns; OnResponse later
 * reads the answer, frees both and calls back. Without a desktop, Show answers directly and
 * touches no GTK object.
 */
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <string_view>

#include "win/desktop.h"
#include "win/filedialog.h"

namespace win {
namespace {

// One shown dialog: freed when it answers.
struct Pending {
  // Holds the reference that came from creating the dialog; OnResponse drops it.
  GtkFileChooserNative* native;
  std::string default_ext;
  std::function<void(FileChoice)> done;
};

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void OnResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Starts as kCancelled, so other responses, or an accept without a local file name, count as a
  // cancel.
  FileChoice choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name != nullptr) {
      choice = {FileOutcome::kChosen, name};
      g_free(name);
      // The dialog confirmed overwriting the typed name only: the extension
      // is added only where that makes no other file disappear.
      std::string with_ext = WithDefaultExt(choice.path, pending->default_ext);
      // If "Текст" was typed and "Текст.docx" already exists, the path stays "Текст". Open
      // requests carry an empty extension and pass through unchanged.
      if (with_ext != choice.path && !Exists(with_ext)) choice.path = with_ext;
    }
  }
  // The callback is moved out and run last, when the dialog and its state are already released, so
  // it may show another dialog.
  auto done = std::move(pending->done);
  g_object_unref(pending->native);
  delete pending;
  done(std::move(choice));
}

class GtkFileDialogs : public FileDialogs {
 public:
  void Show(const FileDialogRequest& request, NativeWindow owner,
            std::function<void(FileChoice)> done) override {
    if (!HasDesktop()) {
      done({FileOutcome::kUnavailable, {}});
      return;
    }
    bool save = request.kind == FileDialogKind::kSave;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        request.title.c_str(), owner != nullptr ? GTK_WINDOW(owner) : nullptr,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        save ? "_Сохранить" : "_Открыть", "_Отмена");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!request.initial_name.empty()) {
        gtk_file_chooser_set_current_name(chooser, request.initial_name.c_str());
      }
    }
    for (const FileFilter& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      std::string_view patterns = f.pattern;
      // "*.wav;*.mp3" is cut into "*.wav" and "*.mp3"; empty pieces, as from a trailing ";", add
      // no pattern.
      while (!patterns.empty()) {
        size_t end = patterns.find(';');
        std::string one(patterns.substr(0, end));
        if (!one.empty()) gtk_file_filter_add_pattern(filter, one.c_str());
        patterns = end == std::string_view::npos ? std::string_view() : patterns.substr(end + 1);
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    // From here the response handler owns the Pending and deletes it.
    auto* pending = new Pending{native, save ? request.default_ext : "", std::move(done)};
    g_signal_connect(native, "response", G_CALLBACK(OnResponse), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  }
};

}  // namespace

std::unique_ptr<FileDialogs> NewFileDialogs() { return std::make_unique<GtkFileDialogs>(); }

}  // namespace win
