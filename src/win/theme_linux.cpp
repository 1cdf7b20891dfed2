#include <gio/gio.h>

#include <string>
#include <utility>

#include "win/theme.h"

namespace win {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettings[] = "org.freedesktop.portal.Settings";
constexpr char kNamespace[] = "org.freedesktop.appearance";
constexpr char kKey[] = "color-scheme";
constexpr int kCallMs = 1000;

// The colour scheme's number inside a value that may be wrapped in
// variants (Read wraps it once more than ReadOne).
bool PrefersDark(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  const bool dark = g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(v) == 1;
  g_variant_unref(v);
  return dark;
}

class PortalTheme : public SystemTheme {
 public:
  explicit PortalTheme(std::function<void(bool)> changed) : changed_(std::move(changed)) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) return;
    signal_ = g_dbus_connection_signal_subscribe(bus_, kPortal, kSettings, "SettingChanged", kPath,
                                                 kNamespace, G_DBUS_SIGNAL_FLAGS_NONE, OnSignal,
                                                 this, nullptr);
    dark_ = Read("ReadOne");
    if (!read_) dark_ = Read("Read");
  }

  ~PortalTheme() override {
    if (bus_ == nullptr) return;
    g_dbus_connection_signal_unsubscribe(bus_, signal_);
    g_object_unref(bus_);
  }

  bool Dark() override { return dark_; }

 private:
  // Asks the running portal (it is not started for this).
  bool Read(const char* method) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kPortal, kPath, kSettings, method, g_variant_new("(ss)", kNamespace, kKey),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs, nullptr, nullptr);
    if (reply == nullptr) return false;
    read_ = true;
    GVariant* value = g_variant_get_child_value(reply, 0);
    const bool dark = PrefersDark(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return dark;
  }

  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* params, gpointer self) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(params, "(&s&sv)", &ns, &key, &value);
    auto* theme = static_cast<PortalTheme*>(self);
    if (std::string(ns) == kNamespace && std::string(key) == kKey) {
      const bool dark = PrefersDark(value);
      if (dark != theme->dark_) {
        theme->dark_ = dark;
        if (theme->changed_) theme->changed_(dark);
      }
    }
    g_variant_unref(value);
  }

  const std::function<void(bool)> changed_;
  GDBusConnection* bus_ = nullptr;
  guint signal_ = 0;
  bool read_ = false;
  bool dark_ = false;
};

}  // namespace

std::unique_ptr<SystemTheme> SystemTheme::Watch(std::function<void(bool dark)> changed) {
  return std::make_unique<PortalTheme>(std::move(changed));
}

}  // namespace win
