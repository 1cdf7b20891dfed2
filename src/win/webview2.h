// The part of Microsoft's WebView2 COM interfaces that the window host uses,
// declared by hand (mingw-w64 ships no WebView2.h). Each interface lists its
// methods in method-table order, every slot up to the last one called, so
// the table matches the runtime's; the parameters of slots never called are
// left as IUnknown pointers. Method names follow the published ones.
// Windows only.
#ifndef SLOGAR_WIN_WEBVIEW2_H_
#define SLOGAR_WIN_WEBVIEW2_H_

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

namespace win::webview2 {

// Gives C++ code typed calls into the WebView2 runtime's COM objects; it has declarations and
// constants but no logic or state of its own. Control starts at a loader function, whose
// completion handler receives the environment; the environment creates a controller bound to a
// parent window, and a second handler receives that. The controller leads to the web view, and the
// web view to its settings and events. The host implements the handler interfaces and the runtime
// implements the others. Event subscriptions hand back a Token, which the matching remove method
// takes by value to end that one subscription.
struct Token {
  int64_t value;
};

// Crosses the COM boundary by value, so the four bytes must stay in this order with alpha first.
// It is not a COLORREF, which keeps red in its lowest byte and has no alpha: opaque red here is
// {255, 255, 0, 0}.
struct Color {
  BYTE A, R, G, B;
};

// Reason for MoveFocus, which takes a plain int where the runtime has an enum of the same size.
constexpr int kMoveFocusProgrammatic = 0;

// Declared ahead because the handlers and the controller name these types in their signatures
// before the full definitions appear. Pointers to them are all those signatures need.
class ICoreWebView2;
class ICoreWebView2Controller;
class ICoreWebView2Environment;

// Implemented by the host and called by the runtime. An implementation supplies the three IUnknown
// methods as well as Invoke, and its reference count must let it live until the runtime releases
// it, since the call comes after the creating function has returned.
class ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
 public:
  // Check result before touching env, which is not usable after a failure. The pointer is lent for
  // the duration of the call, so a host that keeps it must AddRef it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* env) = 0;
};
// The id a handler's QueryInterface should accept besides IID_IUnknown. It has to match the
// runtime's value in every digit; the compiler cannot notice a wrong one, and it would show only
// as a failed query at run time.
inline constexpr IID kIidEnvironmentCompleted = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};

// The second step of the start-up, with the same duties as the environment handler: it outlives
// the call that was given it, and it takes its own reference to the controller if the controller
// is to stay.
class ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};
inline constexpr IID kIidControllerCompleted = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};

// Stops after its first method because nothing later in the table is called. That is enough for an
// object received from the runtime, but not for implementing or extending the interface. No
// interface here may gain a virtual destructor, which would take up table slots and shift the
// methods after it.
class ICoreWebView2Environment : public IUnknown {
 public:
  // Returns before the controller exists; the HRESULT tells only whether the work was started. The
  // outcome reaches the handler through the calling thread's message loop, so blocking that thread
  // to wait for it would keep it from ever arriving.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

// IUnknown fills slots 0 to 2, so these 23 methods take slots 3 to 25. Later controller versions
// derive from this class, so its table has to be complete and not merely reach the last method
// called: a missing line here would shift every method of the derived interfaces.
class ICoreWebView2Controller : public IUnknown {
 public:
  // BOOL is a 32-bit int, so the out pointer must not point at a one-byte C++ bool, or the runtime
  // would write past it.
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // The rectangle is relative to the parent's client area and holds edges, not a size: {10, 20,
  // 810, 620} makes a view 800 wide and 600 high.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
  // An IUnknown pointer promises only the first three slots, while the runtime will call Invoke in
  // the fourth. Before this method is put to use, its parameter needs a proper handler interface
  // like those declared for the navigation events.
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Shuts the view down at a moment the host chooses, rather than whenever the last reference
  // happens to go. Calls on the view after this fail.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Hands out a counted reference, which the caller must release.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

// Adds slots 26 and 27, straight after the base controller's last.
class ICoreWebView2Controller2 : public ICoreWebView2Controller {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* color) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};

// Takes slots 28 to 35. All eight are needed to hold the place of the next version's methods,
// whether or not they are called themselves.
class ICoreWebView2Controller3 : public ICoreWebView2Controller2 {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(IUnknown* handler,
                                                                  Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BoundsMode(int* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_BoundsMode(int mode) = 0;
};

// Runtimes from 1.0.1185 on; older ones answer E_NOINTERFACE.
class ICoreWebView2Controller4 : public ICoreWebView2Controller3 {
 public:
  // Slot 36, with the setter at 37: 3 from IUnknown, 23 from the first controller, 2 and 8 from
  // the next two make 36 slots, numbered 0 to 35, before this one.
  virtual HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) = 0;
};
// Passed to QueryInterface on a controller already in hand. A plain cast would compile too, but on
// an older runtime it would call beyond the end of the table.
inline constexpr IID kIidController4 = {
    0x97d418d5, 0xa426, 0x4e49, {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};

// Getter and setter pairs in slots 3 to 20, complete because the later settings versions build on
// them. Changes to settings generally take effect at the next navigation, so they belong before
// the first Navigate.
class ICoreWebView2Settings : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL on) = 0;
};

class ICoreWebView2Settings2 : public ICoreWebView2Settings {
 public:
  // The runtime allocates the returned string, and the caller frees it with CoTaskMemFree. The
  // setter's string stays the caller's.
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* agent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR agent) = 0;
};

class ICoreWebView2Settings3 : public ICoreWebView2Settings2 {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL on) = 0;
};

// Two pairs in slots 25 to 28, after the 18 methods of the first version and the 2 each of the
// second and third.
class ICoreWebView2Settings4 : public ICoreWebView2Settings3 {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL on) = 0;
};

class ICoreWebView2Settings5 : public ICoreWebView2Settings4 {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL on) = 0;
};

// Runtimes from 1.0.992 on; older ones answer E_NOINTERFACE.
class ICoreWebView2Settings6 : public ICoreWebView2Settings5 {
 public:
  // Slot 31, the first after the pinch zoom pair in 29 and 30.
  virtual HRESULT STDMETHODCALLTYPE get_IsSwipeNavigationEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL on) = 0;
};
// One query with this id reaches the methods of all the earlier settings versions too, through
// inheritance. When it is refused, only the base settings remain reachable with the ids declared
// here, even if the runtime knows some version in between.
inline constexpr IID kIidSettings6 = {
    0x11cb3acd, 0x9bc8, 0x43b8, {0x83, 0xbf, 0xf4, 0x07, 0x53, 0x71, 0x4f, 0x87}};

// Made by the runtime for one event and lent to the handler.
class ICoreWebView2NavigationStartingEventArgs : public IUnknown {
 public:
  // Gives a string that the caller must free with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // Has to be called before the handler's Invoke returns, because the navigation goes ahead or
  // stops on the value found then.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

// Serves both add_NavigationStarting and add_FrameNavigationStarting, so one implementation can
// watch the top page and its frames.
class ICoreWebView2NavigationStartingEventHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
inline constexpr IID kIidNavigationStarting = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};

class ICoreWebView2NewWindowRequestedEventArgs : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // The setter comes before the getter here, unlike the other pairs. Swapping them for neatness
  // would make each call land on the other's slot.
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) = 0;
  // Setting TRUE without supplying a new window keeps the runtime from opening its own popup; left
  // at FALSE, the runtime opens one.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

class ICoreWebView2NewWindowRequestedEventHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
inline constexpr IID kIidNewWindowRequested = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};

// Slots run from 3 for get_Settings to 44 for add_NewWindowRequested, where the table ends.
// Deriving a later version from this class would first need the remaining methods filled in.
class ICoreWebView2 : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  // The token pointer receives the key for remove_NavigationStarting. The web view keeps its own
  // reference to the handler while the subscription lasts, so a handler that in turn holds the web
  // view forms a cycle until one side lets go.
  virtual HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown* handler,
                                                                 Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                        IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown* handler) = 0;
  // The format stands for an enum, and the stream is really an IStream; it needs that type before
  // this slot is called.
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int format, IUnknown* stream,
                                                   IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(IUnknown* handler, Token* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(Token token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR params,
                                                               IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR event,
                                                                     IUnknown** receiver) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // Its matching remove method lies past the end of this table, so the token cannot be redeemed
  // through this declaration and the subscription lasts as long as the web view.
  virtual HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler, Token* token) = 0;
};

// The loader's exports (WebView2Loader.dll).
using CreateEnvironmentWithOptionsFn =
    HRESULT(STDAPICALLTYPE*)(LPCWSTR browser_folder, LPCWSTR user_data_folder, IUnknown* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using GetAvailableBrowserVersionStringFn = HRESULT(STDAPICALLTYPE*)(LPCWSTR browser_folder,
                                                                    LPWSTR* version);

}  // namespace win::webview2

#endif  // SLOGAR_WIN_WEBVIEW2_H_
