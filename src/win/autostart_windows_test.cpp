#include <windows.h>
#include <gtest/gtest.h>

#include "win/autostart.h"
#include "win/wide_windows.h"

namespace win {
namespace {

constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The value as another program (the system's start-up) reads it.
std::wstring RunValue(const std::wstring& name) {
  wchar_t buf[1024];
  DWORD bytes = sizeof buf;
  if (::RegGetValueW(HKEY_CURRENT_USER, kRun, name.c_str(), RRF_RT_REG_SZ, nullptr, buf, &bytes) !=
      ERROR_SUCCESS) {
    return L"<none>";
  }
  return buf;
}

TEST(WindowsAutostartTest, OnOffAndSomeoneElsesEntry) {
  const std::string name = "Slogar-test-" + std::to_string(::GetCurrentProcessId());
  const std::wstring wname = Wide(name);
  const std::string exe = "C:\\Программы\\Слогарь 🎙\\Slogar.exe";
  ASSERT_FALSE(AutostartEnabled(name, exe));
  ASSERT_FALSE(SetAutostart(name, exe, "--tray", false));  // nothing there: nothing changes
  EXPECT_EQ(RunValue(wname), L"<none>");

  ASSERT_FALSE(SetAutostart(name, exe, "--tray", true));
  EXPECT_EQ(RunValue(wname), Wide("\"" + exe + "\" --tray"));
  EXPECT_TRUE(AutostartEnabled(name, exe));
  EXPECT_TRUE(AutostartEnabled(
      name, "c:\\программы\\слогарь 🎙\\slogar.exe"));  // any case
  EXPECT_FALSE(AutostartEnabled(name, "C:\\Other\\Slogar.exe"));

  // Another executable's entry under the name is not ours to remove.
  ASSERT_FALSE(SetAutostart(name, exe, "--tray", false));
  EXPECT_EQ(RunValue(wname), L"<none>");
  ASSERT_FALSE(SetAutostart(name, "C:\\Other\\Slogar.exe", "", true));
  ASSERT_FALSE(SetAutostart(name, exe, "--tray", false));
  EXPECT_EQ(RunValue(wname), L"\"C:\\Other\\Slogar.exe\"");
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRun, wname.c_str());
}

}  // namespace
}  // namespace win
