#include <windows.h>

#include "win/theme.h"

namespace win {
namespace {

class RegistryTheme : public SystemTheme {
 public:
  bool Dark() override {
    DWORD light = 1;
    DWORD size = sizeof light;
    const LONG r = RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return r == ERROR_SUCCESS && light == 0;
  }
};

}  // namespace

std::unique_ptr<SystemTheme> SystemTheme::Watch(std::function<void(bool dark)>) {
  return std::make_unique<RegistryTheme>();
}

}  // namespace win
