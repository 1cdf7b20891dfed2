// The Secret Service backend (libsecret on the session bus).
#include <libsecret/secret.h>

#include <filesystem>
#include <mutex>

#include "base/path.h"
#include "win/secret.h"
#include "win/system.h"

namespace win {
namespace {

constexpr std::string_view kPrefix = "secret:";

template <typename T>
struct GObjectUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct HashFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueFree {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct SchemaFree {
  void operator()(SecretSchema* s) const { secret_schema_unref(s); }
};

// A random (version 4) UUID names each entry.
std::string RandomId() {
  gchar* uuid = g_uuid_string_random();
  std::string id(uuid);
  g_free(uuid);
  return id;
}

// Whether GLib finds a session bus without launching one: an address in the
// environment, else the per-user bus socket.
bool HaveSessionBus() {
  if (EnvSet("DBUS_SESSION_BUS_ADDRESS")) return true;
  std::optional<std::string> runtime = GetEnv("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return false;
  std::error_code ec;
  return std::filesystem::is_socket(base::PathFromUtf8(*runtime + "/bus"), ec);
}

class SecretServiceStore : public SecretStore {
 public:
  SecretServiceStore()
      : schema_(secret_schema_new("org.slogar.Key", SECRET_SCHEMA_NONE, "app",
                                  SECRET_SCHEMA_ATTRIBUTE_STRING, "id",
                                  SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)) {}

  base::Error Protect(std::string_view plain, std::string* stored) override {
    std::lock_guard lock(mu_);
    SecretService* service = Connect();
    if (!service) return kErrNoKeyring;
    std::string id = RandomId();
    std::unique_ptr<SecretValue, ValueFree> value(
        secret_value_new(plain.data(), static_cast<gssize>(plain.size()), "text/plain"));
    GError* error = nullptr;
    gboolean ok = secret_service_store_sync(service, schema_.get(), Attributes(id).get(),
                                            SECRET_COLLECTION_DEFAULT, "Слогарь: ключ доступа",
                                            value.get(), nullptr, &error);
    if (!ok) return Failed(error);
    *stored = std::string(kPrefix) + id;
    return {};
  }

  base::Error Reveal(std::string_view stored, std::string* plain) override {
    plain->clear();
    if (!stored.starts_with(kPrefix)) return kErrSecretMissing;
    std::lock_guard lock(mu_);
    SecretService* service = Connect();
    if (!service) return kErrNoKeyring;
    GError* error = nullptr;
    std::unique_ptr<SecretValue, ValueFree> value(secret_service_lookup_sync(
        service, schema_.get(), Attributes(stored.substr(kPrefix.size())).get(), nullptr, &error));
    if (error) return Failed(error);
    if (!value) return kErrSecretMissing;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    plain->assign(bytes, length);
    return {};
  }

  base::Error Forget(std::string_view stored) override {
    if (!stored.starts_with(kPrefix)) return {};
    std::lock_guard lock(mu_);
    SecretService* service = Connect();
    if (!service) return kErrNoKeyring;
    GError* error = nullptr;
    secret_service_clear_sync(service, schema_.get(),
                              Attributes(stored.substr(kPrefix.size())).get(), nullptr, &error);
    return error ? Failed(error) : base::Error();
  }

 private:
  std::unique_ptr<GHashTable, HashFree> Attributes(std::string_view id) {
    std::unique_ptr<GHashTable, HashFree> attrs(
        g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attrs.get(), g_strdup("app"), g_strdup("slogar"));
    g_hash_table_insert(attrs.get(), g_strdup("id"), g_strndup(id.data(), id.size()));
    return attrs;
  }

  // Every failure to reach a usable store reads as "no store": the caller
  // keeps the key for this run and tells the user once. The next call opens
  // a new session (the service may have been restarted).
  base::Error Failed(GError* error) {
    g_clear_error(&error);
    service_.reset();
    return kErrNoKeyring;
  }

  // The service with its session open and its default collection unlocked;
  // nullptr when there is none. A dropped connection is made anew.
  SecretService* Connect() {
    if (service_) {
      GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(service_.get()));
      if (g_dbus_connection_is_closed(connection)) service_.reset();
    }
    if (!service_) {
      if (!HaveSessionBus()) return nullptr;
      GError* error = nullptr;
      GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (!connection) {
        g_clear_error(&error);
        return nullptr;
      }
      // The shared session connection would end the process when the bus goes.
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      g_object_unref(connection);
      SecretService* service = secret_service_open_sync(
          SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
      if (!service) {
        g_clear_error(&error);
        return nullptr;
      }
      g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service), kCallTimeoutMs);
      service_.reset(service);
    }
    // A locked store would ask for its password in a prompt window; a key
    // that cannot be stored without one counts as "no store".
    GError* error = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (!collection || secret_collection_get_locked(collection.get())) {
      g_clear_error(&error);
      return nullptr;
    }
    return service_.get();
  }

  static constexpr int kCallTimeoutMs = 5000;

  std::unique_ptr<SecretSchema, SchemaFree> schema_;
  std::mutex mu_;
  GObjectPtr<SecretService> service_;
};

}  // namespace

std::unique_ptr<SecretStore> NewSecretStore() { return std::make_unique<SecretServiceStore>(); }

}  // namespace win
