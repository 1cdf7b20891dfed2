// FakeClipboard: a clipboard for tests that records what was put on it and
// can refuse.
//
//   win::FakeClipboard clip;
//   clip.Refuse(win::kErrClipboardRefused);     // the next SetText calls fail
//   core.ReplaceOrCopy(..., clip);
//   EXPECT_EQ(clip.sets(), std::vector<std::string>{"ответ"});
//
// Test-only (the win_fakes library). Thread-safe.
#ifndef SLOGAR_WIN_CLIPBOARD_FAKE_H_
#define SLOGAR_WIN_CLIPBOARD_FAKE_H_

#include <mutex>
#include <string>
#include <vector>

#include "win/clipboard.h"

namespace win {

class FakeClipboard : public Clipboard {
 public:
  FakeClipboard() = default;
  explicit FakeClipboard(std::string text) : text_(std::move(text)) {}

  std::string Text() override;
  // Records the text, then fails with the refusal if one is set; else keeps
  // the text as the clipboard's content.
  base::Error SetText(const std::string& text) override;

  // Makes SetText fail with `err` (success: accept again).
  void Refuse(base::Error err);
  // Every text handed to SetText, refused ones included, in order.
  std::vector<std::string> sets();
  int reads();

 private:
  std::mutex mu_;
  std::string text_;               // guarded by mu_
  base::Error refusal_;            // guarded by mu_
  std::vector<std::string> sets_;  // guarded by mu_
  int reads_ = 0;                  // guarded by mu_
};

}  // namespace win

#endif  // SLOGAR_WIN_CLIPBOARD_FAKE_H_
