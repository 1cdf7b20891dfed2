#include "brain/prompts.h"

#include <re2/re2.h>

#include "base/utf8.h"

namespace brain {

namespace {

// The patterns, compiled once on first use (thread-safe static init).
// RE2: \s is ASCII white space; (?i) folds Cyrillic as well as Latin.
struct Patterns {
  // The spoken address anywhere in a phrase, with the separators after it.
  RE2 address{"(?i)слогар[ьяюе]?[\\s,.:!—-]*"};
  // An address at the very start of a command.
  RE2 address_at_start{"(?i)^\\s*слогар[ьяюе]?[\\s,.:!—-]*"};
  // One Cyrillic or Latin letter.
  RE2 one_letter{"(?i)^[а-яёa-z]$"};
  RE2 cyrillic_start{"(?i)^[а-яё]"};
  // The first line where the model offers another variant.
  RE2 alternatives{
      "(?im)^\\s*(?:\\*\\*)?(?:или так|или же так|или|другой вариант|вариант\\s*2|альтернатива)"
      "(?:\\*\\*)?\\s*[:：]"};
  // A heading such as «Вот исправленный текст:» before the answer.
  RE2 preamble{
      "(?i)^\\s*(?:вот\\s+)?(?:исправленный|готовый|обработанный|причёсанный|причесанный|"
      "итоговый)\\s+(?:текст|вариант)\\s*:\\s*\\n+"};
  // A letter of any script / a decimal digit, for one code point.
  RE2 any_letter{"\\pL"};
  RE2 digit{"\\p{Nd}"};
};

const Patterns& Re() {
  static const Patterns patterns;
  return patterns;
}

// Valid UTF-8: the text itself, or a sanitised copy kept in `*buf`.
std::string_view ValidText(std::string_view s, std::string* buf) {
  if (base::utf8::Valid(s)) return s;
  *buf = base::utf8::Sanitize(s);
  return *buf;
}

std::string Trimmed(std::string_view s) { return std::string(base::utf8::Trim(s)); }

// The byte offset where the code point ending at `end` starts (`end` > 0,
// text valid UTF-8).
size_t PrevStart(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The separators that make an address a word of its own.
bool HasSeparator(std::string_view match) {
  for (std::string_view sep : {" ", ",", ".", ":", "!", "—", "-"}) {
    if (match.find(sep) != std::string_view::npos) return true;
  }
  return false;
}

// Drops dashes and commas that ended the dictated text, with the spaces and
// tabs before each.
void DropTrailingPunctuation(std::string* s) {
  for (;;) {
    size_t cut = std::string::npos;
    for (std::string_view p : {",", "-", "—", "–"}) {
      if (EndsWith(*s, p)) cut = s->size() - p.size();
    }
    if (cut == std::string::npos) return;
    while (cut > 0 && ((*s)[cut - 1] == ' ' || (*s)[cut - 1] == '\t')) --cut;
    s->resize(cut);
  }
}

}  // namespace

ParsedCommand ParseCommand(std::string_view phrase) {
  std::string buf;
  const std::string_view text = ValidText(phrase, &buf);
  const re2::StringPiece whole(text.data(), text.size());
  std::string_view best;  // the last address that counts
  bool have = false;
  size_t pos = 0;
  re2::StringPiece m;
  while (pos < text.size() && Re().address.Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    const size_t start = m.data() - text.data();
    const size_t end = start + m.size();
    pos = end;
    if (start > 0) {
      const size_t prev = PrevStart(text, start);
      const re2::StringPiece ch(text.data() + prev, start - prev);
      if (RE2::FullMatch(ch, Re().one_letter)) continue;  // the end of another word
    }
    const re2::StringPiece after(text.data() + end, text.size() - end);
    const std::string_view matched(m.data(), m.size());
    if (RE2::PartialMatch(after, Re().cyrillic_start) && !HasSeparator(matched)) {
      continue;  // the start of a longer word
    }
    best = matched;
    have = true;
  }
  if (!have) return {};
  const size_t start = best.data() - text.data();
  ParsedCommand out;
  out.command = Trimmed(text.substr(start + best.size()));
  out.before = Trimmed(text.substr(0, start));
  DropTrailingPunctuation(&out.before);
  out.found = !out.before.empty() && !out.command.empty();
  if (!out.found) return {};
  return out;
}

std::string StripAddress(std::string_view command) {
  std::string buf;
  const std::string_view text = ValidText(command, &buf);
  re2::StringPiece rest(text.data(), text.size());
  RE2::Consume(&rest, Re().address_at_start);
  return Trimmed(std::string_view(rest.data(), rest.size()));
}

std::string ActionLabel(std::string_view command) {
  const std::string c = base::utf8::Lower(command);
  auto has = [&c](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
      if (c.find(w) != std::string::npos) return true;
    }
    return false;
  };
  if (c.rfind("причеши", 0) == 0) return "Причёсываю…";
  if (has({"перевед", "англ"})) return "Перевожу…";
  if (has({"сократ", "короче"})) return "Сокращаю…";
  if (has({"мысль"})) return "Собираю мысль…";
  if (has({"сглад", "мягче"})) return "Сглаживаю…";
  if (has({"делов", "официальн"})) return "Делаю деловым…";
  if (has({"исправ", "ошибк"})) return "Исправляю…";
  return "Причёсываю…";
}

std::vector<Message> MessagesFor(std::string_view text, std::string_view command, bool selection,
                                 std::string_view dictation_prompt,
                                 std::string_view selection_prompt) {
  std::string_view prompt = selection ? selection_prompt : dictation_prompt;
  if (base::utf8::Trim(prompt).empty()) {
    prompt = selection ? core::kBuiltinSelectionPrompt : core::kBuiltinDictationPrompt;
  }
  std::string system(prompt);
  system += kCommandLeadIn;
  system += command;
  system += ".\n\n";
  system += kOneVariantRule;
  return {Message{"system", std::move(system)}, Message{"user", std::string(text)}};
}

std::vector<Message> WithSystem(std::vector<Message> messages, std::string_view system_prompt) {
  const std::string_view sys = base::utf8::Trim(system_prompt);
  if (sys.empty()) return messages;
  if (!messages.empty() && messages.front().role == "system") {
    messages.front().content = std::string(sys) + "\n\n" + messages.front().content;
  } else {
    messages.insert(messages.begin(), Message{"system", std::string(sys)});
  }
  return messages;
}

std::string ContextNote(std::string_view before, std::string_view after) {
  const std::string_view b = base::utf8::Trim(before);
  const std::string_view a = base::utf8::Trim(after);
  if (b.empty() && a.empty()) return "";
  std::string note = kContextNoteHead;
  if (!b.empty()) {
    note += kContextBeforeLabel;
    note += b;
  }
  if (!a.empty()) {
    note += kContextAfterLabel;
    note += a;
  }
  return note;
}

std::string OneVariant(std::string_view answer) {
  std::string buf;
  const std::string_view text = ValidText(answer, &buf);
  re2::StringPiece rest(text.data(), text.size());
  RE2::Consume(&rest, Re().preamble);
  std::string_view body(rest.data(), rest.size());
  re2::StringPiece m;
  const re2::StringPiece whole(body.data(), body.size());
  if (Re().alternatives.Match(whole, 0, body.size(), RE2::UNANCHORED, &m, 1) &&
      m.data() > body.data()) {
    body = body.substr(0, m.data() - body.data());
  }
  return Trimmed(body);
}

std::string JoinContinuation(std::string_view previous, std::string_view continuation) {
  std::string pbuf, cbuf;
  std::string_view prev = ValidText(previous, &pbuf);
  std::string_view cont = ValidText(continuation, &cbuf);
  while (!cont.empty() && (cont.front() == ' ' || cont.front() == '\t')) cont.remove_prefix(1);
  if (cont.empty()) return std::string(prev);
  if ((!prev.empty() && prev.back() == '\n') || cont.front() == '\n') {
    return std::string(prev) + std::string(cont);
  }
  while (!prev.empty() && prev.back() == ' ') prev.remove_suffix(1);
  if (prev.empty()) return std::string(cont);
  const std::string_view last_sv = base::utf8::Last(prev, 1);
  const re2::StringPiece last(last_sv.data(), last_sv.size());
  const bool goes_on = RE2::FullMatch(last, Re().any_letter) || RE2::FullMatch(last, Re().digit) ||
                       last_sv == "," || last_sv == "-" || last_sv == ":" || last_sv == ";" ||
                       last_sv == "—";
  return std::string(prev) + (goes_on ? " " : "\n\n") + std::string(cont);
}

}  // namespace brain
