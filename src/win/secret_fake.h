// FakeSecretStore: an in-memory SecretStore for tests.
//
// Protect keeps the secret in a map and answers "secret:fake-<n>", so a file
// written through it visibly holds no plain key. A second FakeSecretStore is
// another computer: it cannot reveal the first one's texts. set_available
// (false) makes it behave like a machine without a password store.
// Thread-safe.
#ifndef SLOGAR_WIN_SECRET_FAKE_H_
#define SLOGAR_WIN_SECRET_FAKE_H_

#include <map>
#include <mutex>

#include "win/secret.h"

namespace win {

class FakeSecretStore : public SecretStore {
 public:
  base::Error Protect(std::string_view plain, std::string* stored) override;
  base::Error Reveal(std::string_view stored, std::string* plain) override;
  base::Error Forget(std::string_view stored) override;

  void set_available(bool available);
  // How many times Protect was called (successful or not).
  int protect_calls() const;
  // Entries held now.
  size_t size() const;

 private:
  mutable std::mutex mu_;
  bool available_ = true;
  int protect_calls_ = 0;
  int next_ = 1;
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace win

#endif  // SLOGAR_WIN_SECRET_FAKE_H_
