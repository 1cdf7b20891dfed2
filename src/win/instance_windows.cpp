/*
 * Marks a running instance by the existence of a named mutex, not by owning it. AskToShow posts to
 * the main window and returns without waiting for it. ShowServer does nothing here: Start succeeds
 * without making a State.
 */
#include <windows.h>

#include <utility>

#include "base/utf8.h"
#include "win/files.h"
#include "win/instance.h"

namespace win {
namespace {

constexpr UINT kShowMainMessage = WM_APP + 3;

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

}  // namespace

base::Error InstanceLock::Acquire(const std::string& dataDir) {
  Release();
  std::u16string name = base::utf8::ToUtf16("Local\\Slogar-" + InstanceId(dataDir));
  HANDLE h = CreateMutexW(nullptr, FALSE, Wide(name));
  // Read at once, before another call can change it: for an existing name CreateMutexW still
  // returns a valid handle, and only this code tells the cases apart.
  DWORD err = GetLastError();
  if (!h) return OsError(static_cast<int>(err));
  if (err == ERROR_ALREADY_EXISTS) {
    // Kept open, this handle would hold the name after the real owner ends.
    CloseHandle(h);
    return kErrAlreadyRunning;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return {};
}

void InstanceLock::Release() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

// The running instance is found by its window, whatever its data folder.
base::Error AskToShow(const std::string&) {
  if (HWND main = FindWindowW(L"SlogarMain", nullptr)) {
    AllowSetForegroundWindow(ASFW_ANY);
    PostMessageW(main, kShowMainMessage, 0, 0);
    return {};
  }
  // Without a window of that class, one with this exact title is shown from here, restored if
  // minimised.
  std::u16string title = base::utf8::ToUtf16("Слогарь");
  if (HWND classic = FindWindowW(nullptr, Wide(title))) {
    ShowWindow(classic, IsIconic(classic) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(classic);
    return {};
  }
  return OsError(static_cast<int>(ERROR_NOT_FOUND));
}

// The main window receives the show message itself; nothing to serve.
struct ShowServer::State {};

ShowServer::ShowServer() = default;

ShowServer::~ShowServer() { Stop(); }

base::Error ShowServer::Start(const std::string&, std::function<void()>) { return {}; }

void ShowServer::Stop() { state_.reset(); }

}  // namespace win
