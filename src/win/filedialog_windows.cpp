// The common dialogs: GetSaveFileNameW / GetOpenFileNameW, modal over the
// owner window (they run their own message loop until closed), a 1024-unit
// name buffer, the filters as zero-separated UTF-16 pairs ended by one more
// zero, the first filter chosen. The save dialog confirms overwriting and
// adds the default extension itself (lpstrDefExt); neither changes the
// current folder.
#include <windows.h>
#include <commdlg.h>

#include <algorithm>

#include "win/desktop.h"
#include "win/filedialog.h"
#include "win/wide_windows.h"

namespace win {
namespace {

constexpr size_t kNameUnits = 1024;

class WindowsFileDialogs : public FileDialogs {
 public:
  void Show(const FileDialogRequest& request, NativeWindow owner,
            std::function<void(FileChoice)> done) override {
    if (!HasDesktop()) {
      done({FileOutcome::kUnavailable, {}});
      return;
    }
    const bool save = request.kind == FileDialogKind::kSave;
    std::wstring filters;
    for (const FileFilter& f : request.filters) {
      filters += Wide(f.name) + L'\0' + Wide(f.pattern) + L'\0';
    }
    filters += L'\0';
    std::wstring name(kNameUnits, L'\0');
    if (save) {
      const std::wstring initial = Wide(request.initial_name);
      std::copy_n(initial.begin(), std::min(initial.size(), kNameUnits - 1), name.begin());
    }
    const std::wstring title = Wide(request.title);
    const std::wstring ext = Wide(request.default_ext);

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = static_cast<HWND>(owner);
    ofn.lpstrFilter = request.filters.empty() ? nullptr : filters.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name.data();
    ofn.nMaxFile = static_cast<DWORD>(kNameUnits);
    ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
    BOOL chosen;
    if (save) {
      ofn.Flags = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_EXPLORER;
      ofn.lpstrDefExt = ext.empty() ? nullptr : ext.c_str();
      chosen = ::GetSaveFileNameW(&ofn);
    } else {
      ofn.Flags = OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_EXPLORER;
      chosen = ::GetOpenFileNameW(&ofn);
    }
    if (!chosen) {
      // Zero: the user cancelled; anything else: the dialog could not be shown.
      done({::CommDlgExtendedError() == 0 ? FileOutcome::kCancelled : FileOutcome::kUnavailable,
            {}});
      return;
    }
    done({FileOutcome::kChosen, Narrow(name.c_str())});
  }
};

}  // namespace

std::unique_ptr<FileDialogs> NewFileDialogs() { return std::make_unique<WindowsFileDialogs>(); }

}  // namespace win
