// Secrets at rest: access keys kept in the system's password store.
//
// A SecretStore turns a plain secret into a short stored text that is safe to
// write into a file, and back. Linux keeps the secret in the Secret Service
// (GNOME Keyring, KWallet) as an item {app "slogar", id <random>} and the file
// holds "secret:<id>"; Windows protects it for the current user (DPAPI) and the
// file holds "dpapi:<base64>".
//
//   std::unique_ptr<win::SecretStore> store = win::NewSecretStore();
//   std::string stored;
//   if (base::Error err = store->Protect(key, &stored)) { ...kErrNoKeyring... }
//   ...
//   std::string key;
//   base::Error err = store->Reveal(stored, &key);
//
// Every store is thread-safe: calls from several threads are serialised.
// Calls may block for a short while on the password service.
#ifndef SLOGAR_WIN_SECRET_H_
#define SLOGAR_WIN_SECRET_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace win {

// No password store to keep the secret in (no session bus, no service, or the
// store is locked). The caller keeps the secret for this run only.
inline const base::Error kErrNoKeyring = base::Error::New(
    "нет хранилища паролей (Secret Service): ключ не сохранён и забудется при выходе");
// The stored text names a secret that this store does not hold (a folder
// copied from another computer or user, a deleted item).
inline const base::Error kErrSecretMissing = base::Error::New("ключ не найден в хранилище паролей");

// True for a text made by Protect of any store ("secret:" or "dpapi:"); other
// texts are plain values of older files.
bool IsProtectedText(std::string_view stored);

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Keeps `plain` in the store and sets `*stored` to the text that names it.
  // Each call makes a new entry. kErrNoKeyring when there is no store.
  virtual base::Error Protect(std::string_view plain, std::string* stored) = 0;
  // The plain secret of a text made by Protect. kErrSecretMissing when the
  // store does not hold it (also for another system's protected text),
  // kErrNoKeyring when the store cannot be reached.
  virtual base::Error Reveal(std::string_view stored, std::string* plain) = 0;
  // Removes the entry a text names; an entry that is gone already is success.
  virtual base::Error Forget(std::string_view stored) = 0;
};

// The system's store. On Linux it talks to the Secret Service on the session
// bus of DBUS_SESSION_BUS_ADDRESS (else $XDG_RUNTIME_DIR/bus), looked up at
// each connection; without a bus every call answers kErrNoKeyring at once. A
// bus that goes away never ends the process; the next call connects anew.
std::unique_ptr<SecretStore> NewSecretStore();

}  // namespace win

#endif  // SLOGAR_WIN_SECRET_H_
