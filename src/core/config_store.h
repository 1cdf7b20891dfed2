// ConfigStore: the one shared settings record, its lock and its file.
//
// The store loads dir/config.json once, hands out copies of the record and
// applies changes under one reader-writer lock, saving the whole record after
// each change. Access keys are plain in memory and protected at rest through
// a win::SecretStore: only a key that changed is protected (once), the file
// holds the store's text ("secret:<id>"), and plain keys of older files are
// written protected at once.
//
//   core::ConfigStore store(dir, secrets.get(), hooks);
//   core::Config cfg = store.Snapshot();                  // any thread
//   base::Error err = store.Update([](core::Config& c) {  // any thread
//     c.theme = "dark";
//   });
//
// Thread-safe. Hooks run on the calling thread, outside the lock.
#ifndef SLOGAR_CORE_CONFIG_STORE_H_
#define SLOGAR_CORE_CONFIG_STORE_H_

#include <array>
#include <functional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/config.h"
#include "win/secret.h"

namespace core {

// Keys stored protected that this computer's password store does not hold
// (a data folder copied from elsewhere): they are empty in memory and kept
// in the file until the user enters new ones.
inline const base::Error kErrKeysUnreadable =
    base::Error::New("ключи не прочитались — введите их заново");

class ConfigStore {
 public:
  struct Hooks {
    // After a saved change of `backend` or `llm_threads`, with the new record.
    std::function<void(const Config&)> engine_changed;
    // A problem with the keys for the user, each kind once per run:
    // win::kErrNoKeyring (keys kept for this run only) or kErrKeysUnreadable.
    std::function<void(const base::Error&)> warn;
    // Command-line tools beside the running program: keys are revealed, but
    // nothing is ever written (changes stay in memory).
    bool read_only = false;
  };

  // Loads `dir` (LoadConfig) and reveals the keys. `secrets` must outlive
  // the store.
  ConfigStore(std::string dir, win::SecretStore* secrets, Hooks hooks, int processors);
  ConfigStore(std::string dir, win::SecretStore* secrets, Hooks hooks);
  ConfigStore(std::string dir, win::SecretStore* secrets);

  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // A copy of the record.
  Config Snapshot() const;
  // Changes the record under the lock, then saves it; the write error, if any.
  // Keys that cannot be protected stay in memory; the file keeps what it had.
  base::Error Update(const std::function<void(Config&)>& change);
  // Config::RememberModels, then saves; nothing when either is empty.
  base::Error RememberModels(const std::string& service, std::vector<ModelInfo> models);

  const std::string& dir() const { return dir_; }

 private:
  // One access key as the file holds it.
  struct KeyAtRest {
    std::string plain;           // the value that `stored` stands for
    std::string stored;          // the file's text
    bool plain_in_file = false;  // an older file's plain text, to be protected
  };

  base::Error SaveLocked(std::vector<base::Error>* warnings);
  void WarnOnce(const base::Error& err, std::vector<base::Error>* warnings);
  void Deliver(const std::vector<base::Error>& warnings) const;

  const std::string dir_;
  win::SecretStore* const secrets_;
  const Hooks hooks_;

  mutable std::shared_mutex mu_;
  Config cfg_;                      // guarded by mu_
  std::array<KeyAtRest, 5> keys_;   // guarded by mu_, in the order of kKeys
  bool keyring_down_ = false;       // guarded by mu_
  bool warned_no_keyring_ = false;  // guarded by mu_
  bool warned_unreadable_ = false;  // guarded by mu_
};

}  // namespace core

#endif  // SLOGAR_CORE_CONFIG_STORE_H_
