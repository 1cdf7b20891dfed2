#include "host/window_fields.h"

#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

struct Recorder {
  std::vector<base::Json> sent;
  WebField::Send fn() {
    return [this](const base::Json& ev) { sent.push_back(ev); };
  }
};

TEST(WebField, InsertPutsOneBlankBetweenWords) {
  const struct {
    const char* before;
    int64_t a, b;
    const char* insert;
    const char* after;
    int64_t caret;
  } cases[] = {
      {"", 0, 0, "Привет", "Привет", 6},
      {"Купить хлеб", 11, 11, "и молоко", "Купить хлеб и молоко", 20},
      {"мир", 0, 0, "Привет", "Привет мир", 6},
      {"Купить хлеб", 11, 11, " и", "Купить хлеб и", 13},
      {"строка\n", 7, 7, "дальше", "строка\nдальше", 13},
      {"abc", 0, 3, "xy", "xy", 2},                       // the selection is replaced
      {"a. b", 2, 2, "z", "a. z b", 4},                   // blank before; "b" follows: blank after
      {"a.", 1, 1, "z", "a z.", 3},                       // "." is no word: no blank after
      {"x", 1, 1, "one\r\n\r\ntwo", "x one\n\ntwo", 10},  // CR LF becomes LF
      {"😀x", 1, 1, "y", "😀 y x", 4},                      // inside a surrogate pair: after it
      {"ab", 9, 9, "c", "ab c", 4},                       // past the end: at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.insert);
    Recorder rec;
    WebField f("text", rec.fn());
    f.Set(c.before, c.a, c.b);
    f.Insert(c.insert);
    EXPECT_EQ(f.Value(), c.after);
    ASSERT_EQ(rec.sent.size(), 1u);
    EXPECT_EQ(rec.sent[0], (base::Json{{"id", "text"},
                                       {"text", c.after},
                                       {"selStart", c.caret},
                                       {"selEnd", c.caret},
                                       {"follow", true}}));
  }
}

TEST(WebField, InsertOfNothingChangesNothing) {
  Recorder rec;
  WebField f("text", rec.fn());
  f.Set("слово", 5, 5);
  f.Insert("");
  EXPECT_EQ(f.Value(), "слово");
  EXPECT_TRUE(rec.sent.empty());
}

TEST(WebField, ReplaceSessionTakesTheLastOccurrenceAndSelectsTheNewText) {
  Recorder rec;
  WebField f("dictaphone", rec.fn());
  f.Set("да да\nда", 0, 0);
  EXPECT_TRUE(f.ReplaceSession("да", "нет"));
  EXPECT_EQ(f.Value(), "да да\nнет");
  EXPECT_EQ(
      rec.sent.back(),
      (base::Json{{"id", "dictaphone"}, {"text", "да да\nнет"}, {"selStart", 6}, {"selEnd", 9}}));
  EXPECT_TRUE(f.ReplaceSession("да\r\nнет", "ок"));  // CR LF as the core sends paragraphs
  EXPECT_EQ(f.Value(), "да ок");
  EXPECT_FALSE(f.ReplaceSession("нет такого", "x"));
  EXPECT_EQ(f.Value(), "да ок");
  EXPECT_EQ(rec.sent.size(), 2u);
}

TEST(PlainToMarkdown, EscapesWhatTheDialectWouldReadAsMarkup) {
  const struct {
    const char* plain;
    bool line_start;
    const char* md;
  } cases[] = {
      {"1990. Год", true, "\\1990. Год"},
      {"1990. Год", false, "1990. Год"},  // inside a line no list begins
      {"- дефис", true, "\\- дефис"},
      {"  + плюс", true, "  \\+ плюс"},
      {"# решётка", true, "\\# решётка"},
      {"#хэштег", true, "#хэштег"},
      {"> цитата", true, "\\> цитата"},
      {"---", true, "\\---"},
      {"1234567890. много цифр", true, "1234567890. много цифр"},
      {"2+2", true, "2+2"},
      {"a*b ~~c~~ |d| \\e", false, "a\\*b \\~\\~c\\~\\~ \\|d\\| \\\\e"},
      {"<u>x</u> <br> <b> <sp", false, "\\<u>x\\</u> \\<br> <b> \\<sp"},
      {"<p> 1 < 2", false, "<p> 1 < 2"},
      {"а\xC2\xA0б", false, "а б"},
      {"раз\n2) два", false, "раз\n\\2) два"},  // every later line starts a line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(PlainToMarkdown(c.plain, c.line_start), c.md);
  }
}

TEST(WebField, DictatedTextStaysTextInTheMarkdownEditors) {
  Recorder rec;
  WebField text("text", rec.fn());
  text.Set("Начало\n", 7, 7);
  text.Insert("1990. Год *звезды*");
  EXPECT_EQ(text.Value(), "Начало\n\\1990. Год \\*звезды\\*");
  text.Insert(" - и ещё");
  EXPECT_EQ(text.Value(), "Начало\n\\1990. Год \\*звезды\\* - и ещё");
  // The core replaces and restores the session by its plain text.
  const std::string session = "1990. Год *звезды* - и ещё";
  EXPECT_TRUE(text.ReplaceSession(session, "**Ответ**"));
  EXPECT_EQ(text.Value(), "Начало\n**Ответ**");
  EXPECT_TRUE(text.ReplaceSession("**Ответ**", text.Literal(session)));
  EXPECT_EQ(text.Value(), "Начало\n\\1990. Год \\*звезды\\* - и ещё");

  WebField chat("chat", rec.fn());  // the composer's text goes out as it stands
  chat.Insert("1990. *x*");
  EXPECT_EQ(chat.Value(), "1990. *x*");
  EXPECT_EQ(chat.Literal("*x*"), "*x*");
}

TEST(WebField, SelectionNameAndMarkdown) {
  Recorder rec;
  WebField text("text", rec.fn());
  text.Set("😀абв", 2, 4);
  EXPECT_EQ(text.Selection(), "аб");
  text.Set("абв", 2, 1);  // end before start: nothing selected
  EXPECT_EQ(text.Selection(), "");
  EXPECT_EQ(text.Name(), "field");
  EXPECT_TRUE(text.Markdown());
  WebField chat("chat", rec.fn());
  EXPECT_EQ(chat.Name(), "chat");
  EXPECT_FALSE(chat.Markdown());
  EXPECT_EQ(BrainFieldId("dictaphone"), "dictaphone");
  EXPECT_EQ(BrainFieldId("chat"), "text");
}

}  // namespace
}  // namespace host
