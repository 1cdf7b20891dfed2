/*
 * Pins the behaviour of the text functions the brain uses: splitting a dictated phrase into text
 * and command, choosing a label, building messages, trimming an answer and joining a continuation.
 * Tables of inputs and wanted results run in a loop under SCOPED_TRACE, so a failure names its
 * row. The expected strings spell out blanks and line feeds exactly, so a change in trimming or
 * separators shows up here. One further test feeds random, partly broken bytes to the functions
 * that cut strings and checks only that valid UTF-8 comes out.
 */
#include "brain/prompts.h"

#include <gtest/gtest.h>

#include <random>

#include "base/utf8.h"

namespace brain {
namespace {

// Endings and upper case do not matter for the address, but a letter touching it on either side
// does. Punctuation next to the address goes with it: "Купить хлеб, – Слогарю: короче" gives
// "Купить хлеб" and "короче", while a full stop that ended the dictated text stays.
TEST(ParseCommandTest, Phrases) {
  struct Case {
    const char* phrase;
    const char* before;  // nullptr: no command
    const char* command;
  };
  const Case cases[] = {
      {"Купить хлеб и молоко. Слогарь, сделай списком", "Купить хлеб и молоко.", "сделай списком"},
      {"Купить хлеб — Слогарь — короче", "Купить хлеб", "короче"},
      {"Купить хлеб, – Слогарю: короче", "Купить хлеб", "короче"},
      {"Купить хлеб,\t-  Слогарь! короче", "Купить хлеб", "короче"},
      {"Слогарь, сделай короче", nullptr, nullptr},  // nothing dictated before
      {"  слогарь сократи", nullptr, nullptr},
      {"Позвони МойСлогарь сократи", nullptr, nullptr},  // a letter before the name
      {"Это слогарями сделано", nullptr, nullptr},       // the start of a longer word
      {"Это Слогарьсократи", nullptr, nullptr},
      {"Пишу 5Слогарь, сократи", "Пишу 5", "сократи"},  // a digit is no letter
      {"Текст. СЛОГАРЕ, ПЕРЕВЕДИ", "Текст.", "ПЕРЕВЕДИ"},
      {"Слогарь пишет, слогарь: короче", "Слогарь пишет", "короче"},  // the last address
      {"Текст, Слогарь, ", nullptr, nullptr},                         // empty command
      {"Текст, Слогарь", nullptr, nullptr},
      {"Просто текст без обращения", nullptr, nullptr},
      {"", nullptr, nullptr},
      // A no-break space is not RE2's \s: the address ends before it, the
      // text after it starts with no letter, and trimming drops it.
      {"Купить хлеб, Слогарь\u00A0сократи", "Купить хлеб", "сократи"},
      {"Купить хлеб\u00A0Слогарь,\u00A0сократи\u00A0", "Купить хлеб", "сократи"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    ParsedCommand got = ParseCommand(c.phrase);
    EXPECT_EQ(got.found, c.before != nullptr);
    // A std::string must not be compared with a null char pointer, so rows without a command check
    // `found` alone.
    if (c.before != nullptr) {
      EXPECT_EQ(got.before, c.before);
      EXPECT_EQ(got.command, c.command);
    }
  }
}

TEST(ParseCommandTest, RandomTextGivesValidUtf8) {
  // The fixed seed yields the same 2000 strings on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  // "\xD0" opens a two-byte character and no piece starts with a continuation byte, so it stays
  // incomplete whatever follows; "\xFF" is never valid in UTF-8.
  const std::string pieces[] = {"Слогарь", ", ", "—",      "\xD0", "\xFF",    "а",
                                "x",       " ",  "\u00A0", "\n",   "слогаря", "-"};
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    // Between 0 and 11 pieces, so the empty string is covered too.
    for (int k = rng() % 12; k > 0; --k) s += pieces[rng() % std::size(pieces)];
    SCOPED_TRACE(testing::PrintToString(s));
    ParsedCommand c = ParseCommand(s);
    EXPECT_TRUE(base::utf8::Valid(c.before));
    EXPECT_TRUE(base::utf8::Valid(c.command));
    EXPECT_TRUE(base::utf8::Valid(StripAddress(s)));
    EXPECT_TRUE(base::utf8::Valid(OneVariant(s)));
    // Passing the same string twice puts its ending, broken or not, directly against its
    // beginning.
    EXPECT_TRUE(base::utf8::Valid(JoinContinuation(s, s)));
  }
}

// Only an address at the start is removed: in the last row the name at the end stays, though the
// no-break spaces around the text are trimmed.
TEST(StripAddressTest, RemovesOneLeadingAddress) {
  EXPECT_EQ(StripAddress("Слогарь, сократи"), "сократи");
  EXPECT_EQ(StripAddress("  слогарю: сократи  "), "сократи");
  EXPECT_EQ(StripAddress("\u00A0сократи, Слогарь\u00A0"), "сократи, Слогарь");
}

// The order of the rules is part of the contract, as a command may hold words of several.
// «Причёсываю…» is also the fallback, given for the empty command.
TEST(ActionLabelTest, FirstRuleWins) {
  const std::pair<const char*, const char*> cases[] = {
      {"Переведи на английский", "Перевожу…"},
      {"сделай по-деловому", "Делаю деловым…"},
      {"напиши стихи", "Причёсываю…"},
      {"ПРИЧЕШИ и переведи", "Причёсываю…"},  // begins with the first rule's word
      {"переведи короче", "Перевожу…"},       // both words: the earlier rule
      {"сократи ошибки", "Сокращаю…"},
      {"собери мысль", "Собираю мысль…"},
      {"сделай мягче", "Сглаживаю…"},
      {"официально и без ошибок", "Делаю деловым…"},
      {"исправь", "Исправляю…"},
      {"", "Причёсываю…"},
  };
  for (const auto& [command, label] : cases) {
    SCOPED_TRACE(command);
    EXPECT_EQ(ActionLabel(command), label);
  }
}

TEST(MessagesForTest, SystemAndUserMessages) {
  // Written out rather than built from kCommandLeadIn and kOneVariantRule, so an edit to either
  // constant fails here. The full stop after the command is added by MessagesFor.
  const std::string tail =
      "\n\nКоманда пользователя к тексту: сделай списком.\n\nДай ровно один вариант готового "
      "текста: без «или так», без вариантов на выбор, без пояснений до и после.";
  // With `selection` false the blank dictation prompt falls back to its built-in one; the
  // selection prompt «своё» must not take its place.
  auto m = MessagesFor(" Купить хлеб. ", "сделай списком", false, "", "своё");
  // ASSERT ends the test here on a wrong size, before the elements are indexed.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], (Message{"system", std::string(core::kBuiltinDictationPrompt) + tail}));
  EXPECT_EQ(m[1], (Message{"user", " Купить хлеб. "}));

  // A no-break space and a line feed count as blank, and the fallback is the selection's built-in
  // prompt, not the dictation prompt «своё».
  m = MessagesFor("т", "сделай списком", true, "своё", " \u00A0\n");
  EXPECT_EQ(m[0].content, std::string(core::kBuiltinSelectionPrompt) + tail);
  // A prompt that is not blank is used as it is, outer spaces included.
  m = MessagesFor("т", "сделай списком", true, "", " Моё ");
  EXPECT_EQ(m[0].content, " Моё " + tail);
}

TEST(WithSystemTest, PutsTheSystemPromptFirst) {
  const std::vector<Message> base = {{"system", "инструкция"}, {"user", "текст"}};
  EXPECT_EQ(WithSystem(base, " \t\u00A0"), base);
  EXPECT_EQ(WithSystem(base, " Всегда вежливо "),
            (std::vector<Message>{{"system", "Всегда вежливо\n\nинструкция"}, {"user", "текст"}}));
  // With no system message to extend, a new one goes in front.
  EXPECT_EQ(WithSystem({{"user", "привет"}}, "Кратко"),
            (std::vector<Message>{{"system", "Кратко"}, {"user", "привет"}}));
  EXPECT_EQ(base[0].content, "инструкция");  // the caller's list is untouched
}

TEST(ContextNoteTest, BeforeAndAfter) {
  // Two blank sides give an empty note, not the heading alone.
  EXPECT_EQ(ContextNote(" \n", "\u00A0"), "");
  const std::string head = kContextNoteHead;
  // A blank side loses its label as well, and the other side is trimmed.
  EXPECT_EQ(ContextNote(" до ", ""), head + "\n\nТекст перед этим местом:\nдо");
  EXPECT_EQ(ContextNote("", "после\n"), head + "\n\nТекст после этого места:\nпосле");
  EXPECT_EQ(ContextNote("до", "после"),
            head + "\n\nТекст перед этим местом:\nдо\n\nТекст после этого места:\nпосле");
}

// A first line counts as a preamble only when it ends in a colon, so "Вот текст без заголовка"
// stays whole. A variant marker cuts the answer only at the start of a line with text before it;
// leading blanks and bold marks are allowed.
TEST(OneVariantTest, Answers) {
  const std::pair<const char*, const char*> cases[] = {
      {"Вот готовый текст:\n\nКупить хлеб.", "Купить хлеб."},
      {"Исправленный вариант :\nТекст", "Текст"},
      {"Первый вариант.\n\n**Или так:**\nВторой.", "Первый вариант."},
      {"Первый.\nили же так: второй", "Первый."},
      {"Первый.\n  Вариант 2: второй", "Первый."},
      {"Первый.\nАльтернатива：второй", "Первый."},                        // fullwidth colon
      {"Или так: единственный вариант", "Или так: единственный вариант"},  // at position 0
      {"Можно сказать так или: иначе", "Можно сказать так или: иначе"},    // mid-line
      {"Вот текст без заголовка", "Вот текст без заголовка"},
      {"  \n Текст \n", "Текст"},
  };
  for (const auto& [answer, want] : cases) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(OneVariant(answer), want);
  }
}

// The last character of the previous text decides: a letter, digit, comma or dash gives one blank,
// while a full stop, question mark or closing quote gives a blank line. A line feed already at the
// seam replaces both. "Слово   " and " \t продолжение" lose their blanks at the seam and then get
// a single one.
TEST(JoinContinuationTest, Joins) {
  struct Case {
    const char* prev;
    const char* cont;
    const char* want;
  };
  const Case cases[] = {
      {"Начало,", "продолжение", "Начало, продолжение"},
      {"Конец.", "Ещё", "Конец.\n\nЕщё"},
      {"Строка\n", "дальше", "Строка\nдальше"},
      {"Строка", "\nдальше", "Строка\nдальше"},
      {"Слово   ", " \t продолжение", "Слово продолжение"},
      {"Число 5", "штук", "Число 5 штук"},
      {"Word", "next", "Word next"},
      {"Итог —", "вот", "Итог — вот"},
      {"Вопрос?", "Ответ", "Вопрос?\n\nОтвет"},
      {"«Цитата»", "дальше", "«Цитата»\n\nдальше"},
      {"Текст", " \t", "Текст"},
      {"   ", "начало", "начало"},
      {"Текст\u00A0", "дальше", "Текст\u00A0\n\nдальше"},  // only spaces are trimmed
  };
  for (const Case& c : cases) {
    // The bar marks the seam, which makes blanks on either side of it visible in a failure.
    SCOPED_TRACE(testing::PrintToString(std::string(c.prev) + "|" + c.cont));
    EXPECT_EQ(JoinContinuation(c.prev, c.cont), c.want);
  }
}

}  // namespace
}  // namespace brain
