/*
 * Keeps secrets in a map keyed by their stored text, with one mutex over the map, the counters and
 * the availability switch.
 */
#include "win/secret_fake.h"

namespace win {

base::Error FakeSecretStore::Protect(std::string_view plain, std::string* stored) {
  std::lock_guard lock(mu_);
  ++protect_calls_;
  // Returns before *stored is written, so a refused call leaves the caller's text alone and uses
  // up no number.
  if (!available_) return kErrNoKeyring;
  *stored = "secret:fake-" + std::to_string(next_++);
  entries_[*stored] = std::string(plain);
  return {};
}

base::Error FakeSecretStore::Reveal(std::string_view stored, std::string* plain) {
  // Cleared first, so a failure never leaves an old secret behind.
  plain->clear();
  std::lock_guard lock(mu_);
  if (!available_) return kErrNoKeyring;
  auto it = entries_.find(stored);
  if (it == entries_.end()) return kErrSecretMissing;
  *plain = it->second;
  return {};
}

base::Error FakeSecretStore::Forget(std::string_view stored) {
  std::lock_guard lock(mu_);
  if (!available_) return kErrNoKeyring;
  if (auto it = entries_.find(stored); it != entries_.end()) entries_.erase(it);
  return {};
}

// Entries stay while the store is unavailable and can be revealed again afterwards.
void FakeSecretStore::set_available(bool available) {
  std::lock_guard lock(mu_);
  available_ = available;
}

int FakeSecretStore::protect_calls() const {
  std::lock_guard lock(mu_);
  return protect_calls_;
}

size_t FakeSecretStore::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace win
