/*
 * Turns the argument list into Switches and builds the usage text from the same table, kSpecs.
 * Parsing goes left to right: a repeated switch overrides the earlier one, and the first error
 * ends the parse with the switches before it already stored in the output.
 */
#include "host/entry_switches.h"

#include <string_view>

#include "host/entry_texts.h"
#include "host/entry_version.h"

namespace host {
namespace {

enum class Kind { kText, kOnOff };

struct Spec {
  const char* name;
  Kind kind;
  const char* help;
};

// In the order the usage lists them.
const Spec kSpecs[] = {
    {"classic", Kind::kOnOff, "прежнее окно (без WebView2)"},
    {"dir", Kind::kText, nullptr},  // its help names the system's default folder
    {"tray", Kind::kOnOff, "запуститься свёрнутым в область уведомлений"},
    {"version", Kind::kOnOff, "версия"},
};

// A null help marks the one text that depends on the system, so it is put together here.
std::string HelpOf(const Spec& spec) {
  if (spec.help) return spec.help;
  return std::string("папка данных (по умолчанию ") + kDefaultDirHint + ")";
}

// Leaves the output untouched when the word is none of these spellings; other mixes of case, such
// as "tRUE", are refused.
bool ParseOnOff(std::string_view v, bool* out) {
  for (std::string_view on : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == on) {
      *out = true;
      return true;
    }
  }
  for (std::string_view off : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == off) {
      *out = false;
      return true;
    }
  }
  return false;
}

// Each on/off entry of kSpecs needs its line here: a name that matches none is ignored without an
// error.
void Set(Switches* out, std::string_view name, bool on) {
  if (name == "tray") out->tray = on;
  if (name == "classic") out->classic = on;
  if (name == "version") out->version = on;
}

}  // namespace

base::Error ParseSwitches(const std::vector<std::string>& args, Switches* out) {
  *out = Switches{};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are refused here too, which makes reading arg[1] below
    // valid.
    if (arg.size() < 2 || arg[0] != '-') return base::Error::New("лишний аргумент: " + arg);
    if (arg == "--") {
      if (i + 1 < args.size()) return base::Error::New("лишний аргумент: " + args[i + 1]);
      break;
    }
    std::string_view name(arg);
    // "--dir" and "-dir" both leave "dir"; "---tray" leaves "-tray", which the next check refuses.
    name.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return base::Error::New("неверный ключ: " + arg);
    }
    std::string_view value;
    // Only the first "=" splits, so "--dir=/x=y" gives the value "/x=y".
    size_t eq = name.find('=');
    bool has_value = eq != std::string_view::npos;
    if (has_value) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Returns before the name is looked up or later arguments are read, so "-h -nonsense" is a
    // plain help request.
    if (name == "h" || name == "help") {
      out->help = true;
      return {};
    }
    const Spec* spec = nullptr;
    for (const Spec& s : kSpecs) {
      if (name == s.name) spec = &s;
    }
    // Errors show one dash and no value, however the switch was typed: "--x=1" is reported as
    // "-x".
    std::string shown = "-" + std::string(name);
    if (!spec) return base::Error::New("неизвестный ключ: " + shown);
    if (spec->kind == Kind::kOnOff) {
      bool on = true;
      if (has_value && !ParseOnOff(value, &on)) {
        return base::Error::New("неверное значение ключа " + shown + ": " + std::string(value));
      }
      Set(out, name, on);
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return base::Error::New("ключу " + shown + " нужно значение");
      // The next argument is taken as it stands, even with a dash: "-dir -tray" sets the folder
      // "-tray" and leaves tray off.
      value = args[++i];
    }
    out->dir = std::string(value);
  }
  return {};
}

std::string Usage() {
  std::string text = std::string("Использование: ") + kExeName + " [ключи]\n";
  for (const Spec& s : kSpecs) {
    text += std::string("  -") + s.name + (s.kind == Kind::kText ? " папка" : "") + "\n    \t" +
            HelpOf(s) + "\n";
  }
  return text;
}

std::string VersionLine() {
  return std::string("Слогарь ") + kVersion + " сборка " + std::to_string(kBuild) + "\n";
}

}  // namespace host
