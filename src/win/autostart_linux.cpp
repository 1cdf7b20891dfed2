#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/utf8.h"
#include "win/autostart.h"
#include "win/files.h"
#include "win/system.h"

namespace win {
namespace {

struct KeyFileFree {
  void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

// The autostart folder; empty when neither variable gives an absolute path.
std::string AutostartDir() {
  std::string config = GetEnv("XDG_CONFIG_HOME").value_or("");
  if (config.empty() || config.front() != '/') {
    std::string home = GetEnv("HOME").value_or("");
    if (home.empty() || home.front() != '/') return {};
    config = home + "/.config";
  }
  return config + "/autostart";
}

std::string EntryPath(const std::string& name) {
  std::string dir = AutostartDir();
  return dir.empty() ? std::string() : dir + "/" + name + ".desktop";
}

}  // namespace

bool AutostartEnabled(const std::string& name, const std::string& exe) {
  std::string path = EntryPath(name);
  if (path.empty() || exe.empty()) return false;
  KeyFilePtr file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  auto flag = [&](const char* key, bool fallback) {
    GError* error = nullptr;
    bool value = g_key_file_get_boolean(file.get(), group, key, &error);
    if (error != nullptr) {
      g_error_free(error);
      return fallback;
    }
    return value;
  };
  if (flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) || !flag("X-GNOME-Autostart-enabled", true)) {
    return false;
  }
  char* exec = g_key_file_get_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
  if (exec == nullptr) return false;
  std::string command;
  for (const std::string& arg : DesktopExecArgs(exec))
    command += (command.empty() ? "" : " ") + arg;
  g_free(exec);
  return base::utf8::Lower(command).find(base::utf8::Lower(exe)) != std::string::npos;
}

base::Error SetAutostart(const std::string& name, const std::string& exe, const std::string& args,
                         bool on) {
  std::string path = EntryPath(name);
  if (path.empty()) return base::Error::New("не найдена папка автозапуска");
  if (!on) {
    if (!AutostartEnabled(name, exe)) return {};
    // A file that vanished since the check is already the wanted result.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return OsError(errno, path);
    return {};
  }
  // Starts from an empty key file, so an existing entry is replaced whole, including another
  // program's or one switched off.
  KeyFilePtr file(g_key_file_new());
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_TYPE,
                        G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_NAME, name.c_str());
  // set_string adds the key-file escaping (\\, \s, \n, \t, \r) on top.
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_EXEC,
                        DesktopExec(exe, args).c_str());
  g_key_file_set_boolean(file.get(), group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(file.get(), group, "X-GNOME-Autostart-enabled", TRUE);
  gsize size = 0;
  char* data = g_key_file_to_data(file.get(), &size, nullptr);
  std::string bytes(data, size);
  g_free(data);
  // Reached only when switching on; switching off never creates the folder.
  if (auto err = MakeDirs(AutostartDir(), 0755)) return err;
  return WriteFileAtomic(path, bytes, 0644);
}

}  // namespace win
