// The standard open and save dialogs, behind an interface the window host can
// replace (a test harness answers over its control channel instead).
//
//   dialogs->Show({FileDialogKind::kSave, "Экспорт", "Текст.docx", "docx",
//                  {{"Документ Word", "*.docx"}}},
//                 owner, [=](win::FileChoice c) {
//                   if (c.outcome == win::FileOutcome::kUnavailable)
//                   warn(win::kFileDialogUnavailable);
//                 });
//
// Show() is called on the UI thread and `done` runs there, exactly once,
// after the dialog closes (at once when no dialog can be shown).
//
// Linux: GtkFileChooserNative (the desktop portal's dialog where there is
// one), modal over the owner, shown without a nested loop; the save dialog
// confirms overwriting and starts with the initial name; each filter is a
// GtkFileFilter of its patterns (";"-separated). Without a desktop
// (HasDesktop() false) the answer is kUnavailable.
// Windows: the common open and save dialogs, modal over the owner; the save
// dialog confirms overwriting and adds the default extension.
#ifndef SLOGAR_WIN_FILEDIALOG_H_
#define SLOGAR_WIN_FILEDIALOG_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace win {

// What the window host says when no dialog can be shown.
inline constexpr char kFileDialogUnavailable[] = "Выбор файла недоступен без окна";

// A toolkit window (GtkWindow* on Linux, HWND on Windows); nullptr: none.
using NativeWindow = void*;

enum class FileDialogKind { kOpen, kSave };

struct FileFilter {
  std::string name;     // "Документ Word"
  std::string pattern;  // "*.docx", or several: "*.wav;*.mp3"
};

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::kOpen;
  std::string title;
  std::string initial_name;  // save: the name the dialog starts with
  std::string default_ext;   // save: added (without its dot) to a name typed without one
  std::vector<FileFilter> filters;
};

enum class FileOutcome { kChosen, kCancelled, kUnavailable };

struct FileChoice {
  FileOutcome outcome = FileOutcome::kCancelled;
  std::string path;  // UTF-8, when chosen
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual void Show(const FileDialogRequest& request, NativeWindow owner,
                    std::function<void(FileChoice)> done) = 0;
};

// The system's dialogs (see the header comment).
std::unique_ptr<FileDialogs> NewFileDialogs();

// The name as the save dialog returns it: `ext` added when the last path
// component has no extension and `ext` is not empty.
std::string WithDefaultExt(const std::string& path, const std::string& ext);

}  // namespace win

#endif  // SLOGAR_WIN_FILEDIALOG_H_
