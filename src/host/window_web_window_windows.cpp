// The window on Windows: a top-level window of class "SlogarMain" holding a
// WebView2 control. WebView2Loader.dll is loaded by full path from the
// executable's folder (never by a bare name), and without an installed
// runtime New gives nothing: the host then runs windowless and leaves the
// page to the default browser. The page talks to the host over the page
// server's WebSocket like in every other view; the control's own message
// channel, host objects and browser keys are off. Navigation outside the
// server's base, new windows and files dropped from outside are refused.
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/utf8.h"
#include "host/window_web_window.h"
#include "win/com_windows.h"
#include "win/dynlib.h"
#include "win/webview2.h"

namespace host {
namespace {

namespace wv = win::webview2;
using win::Com;

constexpr wchar_t kClass[] = L"SlogarMain";
constexpr UINT kShowMain = WM_APP + 3;  // sent by a second instance
// Used both to create the window and to compute its outer size; the two must agree or the client
// area comes out wrong.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr int kIconResource = 2;

std::u16string Wide(const std::string& s) { return base::utf8::ToUtf16(s); }
// The pointer is borrowed from the string, so the string must be a named variable that outlives
// the call it is passed to.
LPCWSTR W(const std::u16string& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }

// Takes over a string the runtime allocated: it is copied as UTF-8 and freed with the COM
// allocator, so the caller must not use the pointer again. Null gives an empty text.
std::string TakeText(LPWSTR s) {
  if (s == nullptr) return "";
  std::string out = base::utf8::FromUtf16(reinterpret_cast<const char16_t*>(s));
  ::CoTaskMemFree(s);
  return out;
}

// A COM callback object for one of the runtime's handler interfaces.
template <typename I, typename... A>
class Callback final : public I {
 public:
  Callback(const IID& iid, std::function<HRESULT(A...)> fn) : iid_(iid), fn_(std::move(fn)) {}

  // Answers to IUnknown and to the one interface it was made for. As COM demands, a successful
  // answer carries a new reference and a failed one sets the output to null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    // The count is read from the local copy, since the object may be gone after the decrement.
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_(args...); }

 private:
  // Private, so that only Release can destroy the object and it cannot be put on the stack.
  ~Callback() = default;
  // A reference and not a copy: the id passed in must outlive the object, as a constant does.
  const IID& iid_;
  std::function<HRESULT(A...)> fn_;
  // Starts at one, the reference MakeCallback hands to its Com pointer.
  std::atomic<ULONG> refs_{1};
};

// Made with one reference, which the caller hands to the runtime and drops.
template <typename I, typename... A>
Com<I> MakeCallback(const IID& iid, std::type_identity_t<std::function<HRESULT(A...)>> fn) {
  // Com takes the first reference over as it is, without an AddRef, so dropping it balances the
  // count.
  Com<I> out;
  *out.Out() = new Callback<I, A...>(iid, std::move(fn));
  return out;
}

// The loader's two calls, from WebView2Loader.dll beside the executable.
struct Loader {
  wv::CreateEnvironmentWithOptionsFn create = nullptr;
  wv::GetAvailableBrowserVersionStringFn version = nullptr;
};

const Loader* FindLoader() {
  // Runs once for the process. A failure is remembered as well, so a loader that appears later is
  // not noticed until the next start.
  static const Loader* loader = []() -> const Loader* {
    wchar_t exe[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // A path that does not fit is cut off and reported as MAX_PATH characters; a cut path could
    // name another folder, so it counts as a failure.
    if (n == 0 || n >= MAX_PATH) return nullptr;
    std::u16string path(reinterpret_cast<const char16_t*>(exe), n);
    size_t slash = path.find_last_of(u"\\/");
    if (slash == std::u16string::npos) return nullptr;
    // Keeps the slash, so the file name can be appended directly.
    path.resize(slash + 1);
    path += u"WebView2Loader.dll";
    std::unique_ptr<win::DynLib> lib;
    // Open returns an error value, so true here means that the library could not be loaded.
    if (win::DynLib::Open(base::utf8::FromUtf16(path), &lib)) return nullptr;
    void* create = nullptr;
    void* version = nullptr;
    if (lib->Symbol("CreateCoreWebView2EnvironmentWithOptions", &create) ||
        lib->Symbol("GetAvailableCoreWebView2BrowserVersionString", &version)) {
      return nullptr;
    }
    // The library must stay loaded for the rest of the process, because the two function pointers
    // point into it.
    lib->Leak();
    static Loader l{reinterpret_cast<wv::CreateEnvironmentWithOptionsFn>(create),
                    reinterpret_cast<wv::GetAvailableBrowserVersionStringFn>(version)};
    return &l;
  }();
  return loader;
}

// An installed runtime answers with its version.
bool RuntimeInstalled(const Loader& loader) {
  LPWSTR version = nullptr;
  // Passing null for the folder asks about the installed runtime, not about one shipped with the
  // program.
  if (FAILED(loader.version(nullptr, &version))) return false;
  return !TakeText(version).empty();
}

// Newer than Windows 7: looked up before use.
template <typename F>
F User32(const char* name) {
  // Null when this system lacks the function, so each caller must check. The library needs no
  // loading, as a program with windows has user32 already.
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name)));
}

// Without a window, or without the newer function, the answer is the screen's DPI. It never
// returns zero or less, so callers can scale by it without a check.
int WindowDpi(HWND hwnd) {
  static const auto get = User32<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
  if (get != nullptr && hwnd != nullptr) {
    // Zero means that the window handle was not accepted; the screen's value is used then.
    if (UINT dpi = get(hwnd)) return static_cast<int>(dpi);
  }
  HDC dc = ::GetDC(nullptr);
  int dpi = dc != nullptr ? ::GetDeviceCaps(dc, LOGPIXELSX) : win::kBaseDpi;
  if (dc != nullptr) ::ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : win::kBaseDpi;
}

// The outer size of a w × h client at `dpi`.
SIZE OuterSize(int w, int h, int dpi) {
  static const auto adjust =
      User32<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
  // The adjustment moves the left and top edges below zero and the other two outward, so the outer
  // size is the difference of the edges and not simply right and bottom.
  RECT r{0, 0, w, h};
  if (adjust != nullptr) {
    // Takes the DPI into account, since frame and title bar grow with it; the older function below
    // knows only the system's.
    adjust(&r, kStyle, FALSE, 0, static_cast<UINT>(dpi));
  } else {
    ::AdjustWindowRectEx(&r, kStyle, FALSE, 0);
  }
  return {r.right - r.left, r.bottom - r.top};
}

// The immersive dark mode attribute: 20, or 19 on early Windows 10 builds.
void DarkTitleBar(HWND hwnd, bool on) {
  using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  // Looked up once. Without the library or the function the result stays null and the title bar
  // keeps its usual look.
  static const SetAttribute set = []() -> SetAttribute {
    std::unique_ptr<win::DynLib> lib;
    if (win::DynLib::OpenSystem("dwmapi.dll", &lib)) return nullptr;
    void* fn = nullptr;
    if (lib->Symbol("DwmSetWindowAttribute", &fn)) return nullptr;
    lib->Leak();
    return reinterpret_cast<SetAttribute>(fn);
  }();
  if (set == nullptr) return;
  BOOL value = on ? TRUE : FALSE;
  // The newer number is tried first; a build that does not know it fails the call, and then the
  // older one is used.
  if (FAILED(set(hwnd, 20, &value, sizeof value))) set(hwnd, 19, &value, sizeof value);
}

bool RegisterWindowClass(WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  // Shared images belong to the system and must not be destroyed, so nothing keeps track of them.
  wc.hIcon = static_cast<HICON>(::LoadImageW(wc.hInstance, MAKEINTRESOURCEW(kIconResource),
                                             IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = static_cast<HCURSOR>(::LoadImageW(nullptr, MAKEINTRESOURCEW(32512), IMAGE_CURSOR, 0,
                                                 0, LR_DEFAULTSIZE | LR_SHARED));
  wc.lpszClassName = kClass;
  // A class left by an earlier window of this process is as good as a new one, so New can be
  // called again.
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

class Win32WebWindow : public WebWindow {
 public:
  explicit Win32WebWindow(Options options)
      : options_(std::move(options)), com_(COINIT_APARTMENTTHREADED) {}

  // The control is closed while its parent window still exists. The window's pointer to this
  // object is cleared before the destruction, so the messages that DestroyWindow sends go to the
  // default procedure and not to an object being torn down.
  ~Win32WebWindow() override {
    if (controller_) controller_->Close();
    webview_.Reset();
    controller_.Reset();
    if (hwnd_ != nullptr) {
      ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      ::DestroyWindow(hwnd_);
    }
  }

  // The window and its control; false when either cannot be had.
  bool Create(const Loader& loader) {
    if (FAILED(com_.Failure()) || !RegisterWindowClass(&Win32WebWindow::Proc)) return false;
    // There is no window to ask yet, so the screen's DPI decides the first size.
    const int dpi = WindowDpi(nullptr);
    // The options are in units at the base DPI. At one and a half times that, a client of 560 by
    // 700 becomes 840 by 1050, and the frame is added to it.
    const SIZE outer = OuterSize(options_.first.width() * dpi / win::kBaseDpi,
                                 options_.first.height() * dpi / win::kBaseDpi, dpi);
    std::u16string title = Wide(options_.title);
    // Passing `this` lets Proc tie the window to the object during this very call, before hwnd_
    // has its value. Handlers that run this early must cope with a null hwnd_ and no control.
    hwnd_ =
        ::CreateWindowExW(0, kClass, W(title), kStyle, options_.first.left, options_.first.top,
                          outer.cx, outer.cy, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr) return false;
    // A remembered place replaces the size computed above. It is an outer rectangle, the same form
    // Placement reads, so it is not scaled again.
    if (options_.place) {
      const win::Place& p = *options_.place;
      WINDOWPLACEMENT wp{};
      wp.length = sizeof wp;
      // Sets the normal rectangle without showing the window, which would still be empty at this
      // point.
      wp.showCmd = SW_HIDE;
      wp.rcNormalPosition = {p.x, p.y, p.x + p.w, p.y + p.h};
      ::SetWindowPlacement(hwnd_, &wp);
      // Maximising would show the window, so it waits for the first Show.
      max_on_show_ = p.max;
    }
    return Embed(loader);
  }

  void Navigate(const std::string& url) override {
    // Addresses outside the base are dropped here already, before the control's own navigation
    // check.
    if (!webview_ || !InsideBase(url, options_.base)) return;
    std::u16string wide = Wide(url);
    webview_->Navigate(W(wide));
  }

  void Show() override {
    // Applies to the first show only; later the window returns in whatever state the user left it.
    if (max_on_show_) {
      max_on_show_ = false;
      ::ShowWindow(hwnd_, SW_MAXIMIZE);
    } else if (::IsIconic(hwnd_)) {
      ::ShowWindow(hwnd_, SW_RESTORE);
    } else {
      ::ShowWindow(hwnd_, SW_SHOW);
    }
    if (controller_) {
      // The control is made visible after its window and then fitted, since the client size may
      // have changed while it was hidden.
      controller_->put_IsVisible(TRUE);
      Fit();
      controller_->NotifyParentWindowPositionChanged();
    }
    ::SetForegroundWindow(hwnd_);
  }

  void Hide() override { ::ShowWindow(hwnd_, SW_HIDE); }

  void SetKeepAbove(bool on) override {
    ::SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  void SetDark(bool dark) override { DarkTitleBar(hwnd_, dark); }

  bool Active() override { return ::GetForegroundWindow() == hwnd_; }

  // Asks the system, which keeps the normal rectangle also while the window is maximised or
  // minimised. For a minimised window the flag tells whether it would come back maximised, and
  // PlaceFrom receives both facts.
  std::optional<win::Place> Placement() override {
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    if (!::GetWindowPlacement(hwnd_, &wp)) return std::nullopt;
    win::ShowState show = win::ShowState::kNormal;
    if (wp.showCmd == SW_SHOWMAXIMIZED) show = win::ShowState::kMaximized;
    if (wp.showCmd == SW_SHOWMINIMIZED) show = win::ShowState::kMinimized;
    const RECT& r = wp.rcNormalPosition;
    return win::PlaceFrom({r.left, r.top, r.right, r.bottom}, show,
                          (wp.flags & WPF_RESTORETOMAXIMIZED) != 0);
  }

  win::NativeWindow Native() override { return hwnd_; }

 private:
  // Creates the environment and the controller and waits for both, pumping
  // this thread's messages (the runtime answers through them). The answers
  // keep their own state: should the wait end early (a quit message), a late
  // answer finds nothing of this window.
  bool Embed(const Loader& loader) {
    // Shared by this function and both answers, so it lives until the last of them is gone. It
    // holds no pointer to the window object, only the handle of the parent.
    struct State {
      bool done = false;
      HWND parent = nullptr;
      Com<wv::ICoreWebView2Controller> controller;
      // Kept here because it is needed only once the environment has answered. Its own function
      // holds the state in turn, which makes a cycle.
      Com<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> on_controller;
    };
    auto state = std::make_shared<State>();
    state->parent = hwnd_;
    state->on_controller =
        MakeCallback<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                     wv::ICoreWebView2Controller*>(
            wv::kIidControllerCompleted, [state](HRESULT hr, wv::ICoreWebView2Controller* c) {
              // After an early end of the wait, done is already set and a late controller is not
              // kept.
              if (SUCCEEDED(hr) && c != nullptr && !state->done) {
                // The runtime lends the pointer for the duration of the call; keeping it takes a
                // reference of our own.
                c->AddRef();
                *state->controller.Out() = c;
              }
              state->done = true;
              return S_OK;
            });
    auto on_environment =
        MakeCallback<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                     wv::ICoreWebView2Environment*>(
            wv::kIidEnvironmentCompleted, [state](HRESULT hr, wv::ICoreWebView2Environment* env) {
              // The tests run in order, so a controller is asked for only with a usable
              // environment and while someone still waits. If the request fails at once no second
              // answer will come, so the wait has to be ended here.
              if (state->done || FAILED(hr) || env == nullptr ||
                  FAILED(env->CreateCoreWebView2Controller(state->parent,
                                                           state->on_controller.get()))) {
                state->done = true;
              }
              // The failure is told through the state, so the runtime gets a success in either
              // case.
              return S_OK;
            });
    std::u16string data = Wide(options_.data_dir);
    if (FAILED(loader.create(nullptr, W(data), nullptr, on_environment.get()))) return false;
    MSG msg;
    while (!state->done) {
      // Zero means a quit message and a negative value an error; both end the wait.
      BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
      if (got <= 0) {
        // The quit message has been taken out of the queue here, so it is posted again with its
        // exit code, or the main loop would never see it.
        if (got == 0) ::PostQuitMessage(static_cast<int>(msg.wParam));  // for the real loop
        // Tells an answer that arrives later that nobody waits for it.
        state->done = true;
        break;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    controller_ = std::move(state->controller);
    state->on_controller.Reset();  // breaks the cycle through the state
    // Also the way out after a refused or interrupted creation, where the controller is still
    // empty.
    if (!controller_ || FAILED(controller_->get_CoreWebView2(webview_.Out())) || !webview_) {
      return false;
    }
    // Runs before Create returns, so the limits are in force before the first Navigate.
    Configure();
    return true;
  }

  void Configure() {
    Com<wv::ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(settings.Out()))) {
      const BOOL tools = options_.devtools ? TRUE : FALSE;
      settings->put_AreDevToolsEnabled(tools);
      // The page draws its own menus; the browser's come with the devtools.
      settings->put_AreDefaultContextMenusEnabled(tools);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_IsWebMessageEnabled(FALSE);  // the page uses the WebSocket bridge
      // An older runtime lacks this interface. The window works without it, and only these three
      // settings stay at their defaults.
      Com<wv::ICoreWebView2Settings6> newer;
      if (SUCCEEDED(settings->QueryInterface(wv::kIidSettings6, newer.OutVoid()))) {
        newer->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        newer->put_IsPinchZoomEnabled(FALSE);
        newer->put_IsSwipeNavigationEnabled(FALSE);
      }
    }
    // Optional in the same way: without it the drop setting is missing, but a dropped file that
    // leads to a navigation is still refused below.
    Com<wv::ICoreWebView2Controller4> controller4;
    if (SUCCEEDED(controller_->QueryInterface(wv::kIidController4, controller4.OutVoid()))) {
      controller4->put_AllowExternalDrop(FALSE);
      // Fully transparent, so the control paints no colour of its own before the page has drawn.
      controller4->put_DefaultBackgroundColor({0, 0, 0, 0});
    }
    controller_->put_ZoomFactor(options_.zoom);

    // The token would serve to remove a handler. None is removed before the control closes, so all
    // registrations overwrite the same one.
    wv::Token token{};
    auto on_navigation =
        MakeCallback<wv::ICoreWebView2NavigationStartingEventHandler, wv::ICoreWebView2*,
                     wv::ICoreWebView2NavigationStartingEventArgs*>(
            wv::kIidNavigationStarting,
            [base = options_.base](wv::ICoreWebView2*,
                                   wv::ICoreWebView2NavigationStartingEventArgs* args) {
              LPWSTR uri = nullptr;
              // A dropped file arrives as a file: address and is refused too.
              if (FAILED(args->get_Uri(&uri)) || !InsideBase(TakeText(uri), base)) {
                args->put_Cancel(TRUE);
              }
              return S_OK;
            });
    webview_->add_NavigationStarting(on_navigation.get(), &token);
    // The same rule for frames inside the page; one callback object serves both events.
    webview_->add_FrameNavigationStarting(on_navigation.get(), &token);
    auto on_new_window =
        MakeCallback<wv::ICoreWebView2NewWindowRequestedEventHandler, wv::ICoreWebView2*,
                     wv::ICoreWebView2NewWindowRequestedEventArgs*>(
            wv::kIidNewWindowRequested,
            [](wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
              args->put_Handled(TRUE);  // handled, and no window given: none opens
              return S_OK;
            });
    webview_->add_NewWindowRequested(on_new_window.get(), &token);
    Fit();
  }

  // Lets the control fill the client area. Size messages can arrive before the controller exists,
  // and then there is nothing to do.
  void Fit() {
    if (!controller_) return;
    RECT r;
    ::GetClientRect(hwnd_, &r);
    controller_->put_Bounds(r);
  }

  void Place(win::PlaceEvent event) {
    if (options_.on_place) options_.on_place(event);
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The earliest message that carries the creation parameters. Messages before it find no object
    // and go to the default procedure.
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32WebWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      LRESULT result = 0;
      // A message that Handle declines still gets the system's own treatment, also when Handle has
      // acted on it.
      if (self->Handle(msg, wp, lp, &result)) return result;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
  }

  // True when the message is handled and `*result` is its answer.
  bool Handle(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    switch (msg) {
      case WM_CLOSE:
        if (options_.on_close) options_.on_close();
        // Declared handled, because the default procedure would destroy the window. The answer
        // stays at the 0 set in Proc.
        return true;  // the owner decides: hide, or quit and destroy
      case WM_SIZE:
        Fit();
        // The flag lets only changes through. Minimising leaves it alone, so a maximised window
        // that is minimised and brought back reports nothing, while the step to normal size
        // reports kRestored once.
        if (wp == SIZE_MAXIMIZED && !maximized_) {
          maximized_ = true;
          Place(win::PlaceEvent::kMaximized);
        } else if (wp == SIZE_RESTORED && maximized_) {
          maximized_ = false;
          Place(win::PlaceEvent::kRestored);
        }
        return false;
      case WM_MOVE:
        // The control places its popups by screen position and has to be told when its parent
        // moves.
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        return false;
      // Windows sends this once, when the user lets go of the frame, so no timer is needed to find
      // the end of a move.
      case WM_EXITSIZEMOVE:
        Place(win::PlaceEvent::kMoveEnded);
        return false;
      case WM_ACTIVATE:
        // The frame gets the activation but the page should get the keys, so the focus is passed
        // on to the control.
        if (wp != WA_INACTIVE && controller_) controller_->MoveFocus(wv::kMoveFocusProgrammatic);
        return false;
      case WM_GETMINMAXINFO: {
        if (options_.min_client.w <= 0 || options_.min_client.h <= 0) return false;
        // Computed anew for each request, because the window may meanwhile be on a screen with
        // another DPI. The limit applies to the outer size, so the frame is added to the scaled
        // client.
        const int dpi = WindowDpi(hwnd_);
        const SIZE min = OuterSize(options_.min_client.w * dpi / win::kBaseDpi,
                                   options_.min_client.h * dpi / win::kBaseDpi, dpi);
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize = {min.cx, min.cy};
        *result = 0;
        return true;
      }
      case WM_DPICHANGED: {
        // The system suggests a rectangle that suits the new DPI and keeps the window under the
        // pointer; it is taken as it is.
        const auto* r = reinterpret_cast<const RECT*>(lp);
        ::SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        Fit();
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        ::RedrawWindow(hwnd_, nullptr, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
        *result = 0;
        return true;
      }
      // A custom message from another process, which thereby brings this window to the front and
      // restores it if it was minimised.
      case kShowMain:
        Show();
        *result = 0;
        return true;
      default:
        return false;
    }
  }

  Options options_;
  // Declared before the COM pointers, so that it is destroyed after them: COM must not end while
  // interfaces are still held.
  win::ComApartment com_;  // the UI thread's, before any window
  HWND hwnd_ = nullptr;
  Com<wv::ICoreWebView2Controller> controller_;
  Com<wv::ICoreWebView2> webview_;
  // Set from the remembered place and cleared by the first Show.
  bool max_on_show_ = false;
  bool maximized_ = false;
};

}  // namespace

// Windows has no display to open, so callers can make the same call on both systems.
bool InitDisplay() { return true; }

std::unique_ptr<WebWindow> WebWindow::New(const Options& options) {
  const Loader* loader = FindLoader();
  // Checked before anything is created, so a system without the runtime never registers the class
  // or makes a window.
  if (loader == nullptr || !RuntimeInstalled(*loader)) return nullptr;
  auto window = std::make_unique<Win32WebWindow>(options);
  // A window left half made by a failed Create is taken down by the destructor, which copes with a
  // missing handle or control.
  if (!window->Create(*loader)) return nullptr;
  return window;
}

}  // namespace host
