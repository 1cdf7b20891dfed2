/*
 * Checks two parts of the dialogs that need no display: the answer Show gives with SLOGAR_HEADLESS
 * set, and the rule by which WithDefaultExt completes a name.
 */
#include "win/filedialog.h"

#include <gtest/gtest.h>

#include "win/desktop.h"
#include "win/system.h"

namespace win {
namespace {

TEST(FileDialogsTest, WithoutADesktopTheAnswerIsUnavailableAtOnce) {
  SetEnv("SLOGAR_HEADLESS", "1");
  auto dialogs = NewFileDialogs();
  int calls = 0;
  dialogs->Show({FileDialogKind::kSave, "Экспорт", "Текст.docx", "docx", {{"Word", "*.docx"}}},
                nullptr, [&](FileChoice c) {
                  // The expectations below run only if the callback does, so the calls are counted
                  // as well.
                  ++calls;
                  EXPECT_EQ(c.outcome, FileOutcome::kUnavailable);
                  EXPECT_EQ(c.path, "");
                });
  // No event loop has run by now, so the callback must have come before Show returned, and just
  // once.
  EXPECT_EQ(calls, 1);
  UnsetEnv("SLOGAR_HEADLESS");
}

TEST(FileDialogsTest, WithDefaultExt) {
  struct Case {
    std::string path, ext, want;
  } cases[] = {
      {"/home/u/Текст", "docx", "/home/u/Текст.docx"},
      {"/home/u/Текст.md", "docx", "/home/u/Текст.md"},
      {"/home/u.d/Текст", "docx", "/home/u.d/Текст.docx"},  // a dot in a folder does not count
      {"/home/u/.profile", "txt", "/home/u/.profile.txt"},  // a leading dot is not an extension
      {"/home/u/Текст", "", "/home/u/Текст"},
  };
  for (const Case& c : cases) {
    // Adds the path to a failure's output, since the cases share one EXPECT_EQ.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WithDefaultExt(c.path, c.ext), c.want);
  }
}

}  // namespace
}  // namespace win
