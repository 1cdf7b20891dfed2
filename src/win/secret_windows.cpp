// The DPAPI backend: secrets protected for the current Windows user.
//
// The protected bytes themselves are the stored text ("dpapi:" + base64),
// so there is nothing to forget; another user or computer cannot reveal them.
#include "win/crypt32_windows.h"
#include "win/secret.h"

namespace win {
namespace {

constexpr std::string_view kPrefix = "dpapi:";

// The encoder runs twice: with a null buffer it gives the length including the terminating zero,
// then it fills the text and sets the length without it. For 3 bytes that is 5, then 4. A failure
// gives an empty string, which Protect turns into an error.
std::string Base64(const Crypt32Api& crypt32, const BYTE* bytes, DWORD size) {
  DWORD length = 0;
  // Without NOCRLF the encoder would put line breaks into the stored text.
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!crypt32.BinaryToStringA(bytes, size, flags, nullptr, &length)) return {};
  std::string text(length, '\0');
  if (!crypt32.BinaryToStringA(bytes, size, flags, text.data(), &length)) return {};
  text.resize(length);  // without the terminating zero
  return text;
}

// `text` need not end in a zero, so its size goes with it. On false `bytes` may already be
// resized, so its contents mean nothing.
bool FromBase64(const Crypt32Api& crypt32, std::string_view text, std::string* bytes) {
  DWORD size = 0;
  if (!crypt32.StringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                               nullptr, &size, nullptr, nullptr)) {
    return false;
  }
  bytes->assign(size, '\0');
  if (!crypt32.StringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                               reinterpret_cast<BYTE*>(bytes->data()), &size, nullptr, nullptr)) {
    return false;
  }
  bytes->resize(size);
  return true;
}

class DpapiStore : public SecretStore {
 public:
  base::Error Protect(std::string_view plain, std::string* stored) override {
    const Crypt32Api* crypt32 = nullptr;
    if (base::Error err = Crypt32Api::Get(&crypt32)) return err;
    DATA_BLOB in{static_cast<DWORD>(plain.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    // UI_FORBIDDEN makes the call fail where it would otherwise show a prompt.
    if (!crypt32->ProtectData(&in, L"Slogar", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out)) {
      return kErrNoKeyring;
    }
    std::string text = Base64(*crypt32, out.pbData, out.cbData);
    LocalFree(out.pbData);
    // `stored` is assigned only past this check, so an error leaves it as it was.
    if (text.empty()) return kErrNoKeyring;
    *stored = std::string(kPrefix) + text;
    return {};
  }

  base::Error Reveal(std::string_view stored, std::string* plain) override {
    // Cleared first, so an error leaves no old secret in `plain`; `stored` must not view that same
    // string.
    plain->clear();
    const Crypt32Api* crypt32 = nullptr;
    if (base::Error err = Crypt32Api::Get(&crypt32)) return err;
    std::string bytes;
    // The prefix is tested first, so substr cuts exactly its 6 characters: "dpapi:AQID" decodes
    // "AQID" to the bytes 1, 2, 3.
    if (!stored.starts_with(kPrefix) ||
        !FromBase64(*crypt32, stored.substr(kPrefix.size()), &bytes)) {
      return kErrSecretMissing;
    }
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    DATA_BLOB out{};
    if (!crypt32->UnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                                &out)) {
      return kErrSecretMissing;
    }
    plain->assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // LocalFree does not promise to wipe, so the plain text is zeroed before the buffer is given
    // back.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return {};
  }

  base::Error Forget(std::string_view) override { return {}; }
};

}  // namespace

std::unique_ptr<SecretStore> NewSecretStore() { return std::make_unique<DpapiStore>(); }

}  // namespace win
