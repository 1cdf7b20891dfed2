/*
 * Shows the page in a GTK window around a WebKitGTK view. The constructor builds both and connects
 * the signals, but the window stays hidden until Show. Static handlers receive the object as their
 * data pointer: some decide what the view may open, others turn configure and state events into a
 * remembered normal rectangle and placement events for the owner. The destructor must cut the
 * timer and the handlers before the widgets go.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "host/window_web_window.h"

namespace host {
namespace {

// How long a window must stay put before its move or resize counts as ended.
constexpr guint kRestMs = 500;

class GtkWebWindow : public WebWindow {
 public:
  explicit GtkWebWindow(Options options) : options_(std::move(options)) {
    // The context keeps its own reference to the data manager, and the view keeps one to the
    // context, so both local references are dropped right after use.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options_.data_dir.c_str(), "base-cache-directory",
        (options_.data_dir + "/cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, options_.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    webkit_web_view_set_zoom_level(view_, options_.zoom);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, options_.title.c_str());
    // A remembered placement wins over the first rectangle. With the default options this gives a
    // window of 560 by 700 at 0, 0, not maximised.
    const win::Place p =
        options_.place.value_or(win::Place{options_.first.left, options_.first.top,
                                           options_.first.width(), options_.first.height(), false});
    gtk_window_move(window, p.x, p.y);
    gtk_window_set_default_size(window, p.w, p.h);
    // The normal size is set first, so that leaving the maximised state has a size to return to.
    if (p.max) gtk_window_maximize(window);
    // Both sides must be positive; with only one given no hint is set.
    if (options_.min_client.w > 0 && options_.min_client.h > 0) {
      GdkGeometry min{};
      min.min_width = options_.min_client.w;
      min.min_height = options_.min_client.h;
      gtk_window_set_geometry_hints(window, nullptr, &min, GDK_HINT_MIN_SIZE);
    }
    SetIcon(window, options_.icon_svg);
    // The container takes over the view's floating reference, so destroying the window releases
    // the view as well.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    // The data pointer is also the key by which the destructor disconnects these handlers, so each
    // must be connected with `this`.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecide), this);
    g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(OnConfigure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);
    gtk_widget_show(GTK_WIDGET(view_));
  }

  ~GtkWebWindow() override {
    // A pending timer would otherwise call OnRest on a destroyed object.
    if (rest_timer_ != 0) g_source_remove(rest_timer_);
    // Disconnected before the destruction, which can itself emit signals and would reach a
    // half-destroyed object.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }

  void Navigate(const std::string& url) override {
    // An address outside the base is dropped without a word; the view keeps the page it has.
    if (InsideBase(url, options_.base)) webkit_web_view_load_uri(view_, url.c_str());
  }
  void Show() override { gtk_window_present(GTK_WINDOW(window_)); }
  void Hide() override { gtk_widget_hide(window_); }
  void SetKeepAbove(bool on) override { gtk_window_set_keep_above(GTK_WINDOW(window_), on); }
  void SetDark(bool dark) override {
    // One setting for the process: its every window follows.
    g_object_set(gtk_widget_get_settings(window_), "gtk-application-prefer-dark-theme",
                 dark ? TRUE : FALSE, nullptr);
  }
  win::NativeWindow Native() override { return window_; }
  bool Active() override { return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE; }
  // The position is read afresh only while the window is mapped and not maximised. Otherwise the
  // last noted normal rectangle is used, so a hidden or maximised window still reports where it
  // would return to.
  std::optional<win::Place> Placement() override {
    if (gtk_widget_get_mapped(window_) && !maximized_) NoteNormal();
    if (!normal_) return std::nullopt;
    win::Place p = *normal_;
    p.max = maximized_;
    return p;
  }

 private:
  static gboolean OnDecide(WebKitWebView*, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    // Links that ask for a new window are refused whatever their address, even inside the base.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A request without an address is refused like a foreign one. TRUE tells WebKit that the
      // decision has been made here.
      if (uri == nullptr || !InsideBase(uri, w->options_.base)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;  // the default: responses are shown
  }

  // Without a view in return WebKit opens nothing, which also covers windows asked for by a
  // script.
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer self) {
    // The page draws its own menus; the inspector's stays with the devtools.
    return static_cast<GtkWebWindow*>(self)->options_.devtools ? FALSE : TRUE;
  }

  static void SetIcon(GtkWindow* window, std::string_view svg) {
    if (svg.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
    if (loader == nullptr) return;  // no SVG loader: the toolkit's default icon
    gdk_pixbuf_loader_set_size(loader, 64, 64);
    // A close that succeeds means the whole image was decoded; only then is there a picture to
    // take.
    const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()),
                                              svg.size(), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
    if (read) {
      // The picture belongs to the loader. The window takes its own reference, so the loader can
      // be released below.
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
    } else {
      // A loader must be closed before its last reference is dropped, also after a failed write.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  void Place(win::PlaceEvent event) {
    if (options_.on_place) options_.on_place(event);
  }

  static gboolean OnRest(gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    // Returning G_SOURCE_REMOVE ends this timer, so its id is forgotten first: the destructor or
    // the next configure event would otherwise remove a source that no longer exists.
    w->rest_timer_ = 0;
    w->Place(win::PlaceEvent::kMoveEnded);
    return G_SOURCE_REMOVE;
  }

  void NoteNormal() {
    gint x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    normal_ = win::Place{x, y, width, height, false};
  }

  // The normal rectangle follows every move and resize that is not a
  // maximised one (and is read once more when asked for).
  static gboolean OnConfigure(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    if (!w->maximized_) w->NoteNormal();
    // Each event starts the wait anew. With events at 0, 200 and 400 ms the owner hears of a
    // single move, at about 900 ms.
    if (w->rest_timer_ != 0) g_source_remove(w->rest_timer_);
    w->rest_timer_ = g_timeout_add(kRestMs, OnRest, w);
    // FALSE lets GTK go on with its own handling of the event, which the layout needs.
    return FALSE;
  }

  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    const bool max = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    // Such events also come for other changes, such as focus, so only a real change of the
    // maximised state is passed on.
    if (max == w->maximized_) return FALSE;
    w->maximized_ = max;
    w->Place(max ? win::PlaceEvent::kMaximized : win::PlaceEvent::kRestored);
    return FALSE;
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkWebWindow*>(self);
    if (w->options_.on_close) w->options_.on_close();
    return TRUE;  // the owner decides: hide, or quit and destroy
  }

  // A copy, so the callbacks and strings live as long as the handlers that use them.
  Options options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<win::Place> normal_;
  bool maximized_ = false;
  guint rest_timer_ = 0;  // pending end of a move or resize
};

}  // namespace

// Unlike gtk_init, the check variant returns when no display can be opened instead of ending the
// program.
bool InitDisplay() { return gtk_init_check(nullptr, nullptr) == TRUE; }

std::unique_ptr<WebWindow> WebWindow::New(const Options& options) {
  return std::make_unique<GtkWebWindow>(options);
}

}  // namespace host
