/*
 * Loads the settings record, keeps it under one lock and writes it back with its access keys
 * protected. Each key has two sides: the plain value in cfg_, and the entry in keys_ that says
 * which plain value the file's text stands for. Saving compares the two to find the keys that need
 * protecting again. Warnings are gathered under the lock and handed to the hook after its release.
 */
#include "core/config_store.h"

#include <mutex>

#include "win/system.h"

namespace core {
namespace {

// The access keys, in the order of ConfigStore::keys_.
constexpr std::array<std::string Config::*, 5> kKeys = {&Config::pc_key, &Config::server_key,
                                                        &Config::cloud_key, &Config::cloud_keys,
                                                        &Config::hf_token};

}  // namespace

ConfigStore::ConfigStore(std::string dir, win::SecretStore* secrets, Hooks hooks)
    : ConfigStore(std::move(dir), secrets, std::move(hooks), win::ProcessorCount()) {}

ConfigStore::ConfigStore(std::string dir, win::SecretStore* secrets)
    : ConfigStore(std::move(dir), secrets, Hooks()) {}

ConfigStore::ConfigStore(std::string dir, win::SecretStore* secrets, Hooks hooks, int processors)
    : dir_(std::move(dir)), secrets_(secrets), hooks_(std::move(hooks)) {
  std::vector<base::Error> warnings;
  std::unique_lock lock(mu_);
  cfg_ = LoadConfig(dir_, processors);
  bool plain_found = false;
  for (size_t i = 0; i < kKeys.size(); ++i) {
    std::string& value = cfg_.*kKeys[i];
    KeyAtRest& key = keys_[i];
    key.stored = value;
    if (value.empty()) continue;
    if (!win::IsProtectedText(value)) {
      key.plain = value;
      key.plain_in_file = true;
      plain_found = true;
      continue;
    }
    base::Error err = secrets_->Reveal(key.stored, &value);
    if (err) {
      // Kept in the file as it is: a copy of the folder may be taken back
      // to the computer that can read it.
      value.clear();
      if (err.Is(win::kErrNoKeyring)) keyring_down_ = true;
      WarnOnce(err.Is(win::kErrNoKeyring) ? err : kErrKeysUnreadable, &warnings);
    }
    // After a failed reveal both this and the record's value are empty, so later saves see an
    // unchanged key and write `stored` back.
    key.plain = value;
  }
  if (plain_found) SaveLocked(&warnings).IgnoreError();
  lock.unlock();
  Deliver(warnings);
}

Config ConfigStore::Snapshot() const {
  std::shared_lock lock(mu_);
  return cfg_;
}

base::Error ConfigStore::Update(const std::function<void(Config&)>& change) {
  std::vector<base::Error> warnings;
  base::Error err;
  bool engine_changed = false;
  Config after;
  {
    std::unique_lock lock(mu_);
    const Backend backend = cfg_.backend;
    const int64_t llm_threads = cfg_.llm_threads;
    change(cfg_);
    err = SaveLocked(&warnings);
    engine_changed = cfg_.backend != backend || cfg_.llm_threads != llm_threads;
    // Copied under the lock, so the hook gets the record of this change even if another thread
    // updates the store first.
    if (engine_changed && hooks_.engine_changed) after = cfg_;
  }
  Deliver(warnings);
  if (engine_changed && hooks_.engine_changed) hooks_.engine_changed(after);
  return err;
}

base::Error ConfigStore::RememberModels(const std::string& service, std::vector<ModelInfo> models) {
  if (service.empty() || models.empty()) return {};
  return Update([&](Config& c) { c.RememberModels(service, std::move(models)); });
}

base::Error ConfigStore::SaveLocked(std::vector<base::Error>* warnings) {
  if (hooks_.read_only) return {};
  Config file = cfg_;
  std::vector<std::string> replaced;  // entries to forget once the file no longer names them
  for (size_t i = 0; i < kKeys.size(); ++i) {
    const std::string& plain = cfg_.*kKeys[i];
    KeyAtRest& key = keys_[i];
    const bool unchanged = plain == key.plain;
    // An unchanged plain key from an older file still needs protecting, but only while the keyring
    // works; otherwise its text is written back as it was.
    const bool still_plain = key.plain_in_file && !keyring_down_;
    if (unchanged && !still_plain) {
      file.*kKeys[i] = key.stored;
      continue;
    }
    if (plain.empty()) {
      replaced.push_back(key.stored);
      key = KeyAtRest{};
      file.*kKeys[i] = "";
      continue;
    }
    std::string stored;
    if (!keyring_down_) {
      base::Error err = secrets_->Protect(plain, &stored);
      if (err) {
        keyring_down_ = true;
        WarnOnce(err, warnings);
      }
    }
    if (keyring_down_) {
      // Kept for this run only; the file keeps what it had.
      file.*kKeys[i] = key.stored;
      continue;
    }
    replaced.push_back(key.stored);
    // From "one" to "two": the plain values differ, Protect gives a new text, the old text is
    // queued for Forget, and the next save finds the key unchanged.
    key = KeyAtRest{plain, stored, false};
    file.*kKeys[i] = stored;
  }
  base::Error err = Save(file, dir_);
  if (err.ok()) {
    for (const std::string& old : replaced) {
      // Plain text from an older file has no entry in the store to forget.
      if (win::IsProtectedText(old)) secrets_->Forget(old).IgnoreError();
    }
  }
  return err;
}

void ConfigStore::WarnOnce(const base::Error& err, std::vector<base::Error>* warnings) {
  // Errors other than kErrKeysUnreadable share the keyring flag, whatever Protect returned.
  bool& warned = err.Is(kErrKeysUnreadable) ? warned_unreadable_ : warned_no_keyring_;
  if (warned) return;
  warned = true;
  warnings->push_back(err);
}

// Callers release mu_ first, so a hook may call Snapshot() without deadlock.
void ConfigStore::Deliver(const std::vector<base::Error>& warnings) const {
  if (!hooks_.warn) return;
  for (const base::Error& w : warnings) hooks_.warn(w);
}

}  // namespace core
