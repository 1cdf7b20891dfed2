// Where the engine comes from: the pinned table, or a test file's.
#include "base/json.h"
#include "localllm/engine_pins.h"
#include "localllm/install.h"
#include "win/files.h"
#include "win/system.h"

namespace localllm {
namespace {

EngineSource MakeBuiltin() {
  EngineSource s;
  s.release = std::string(kEngineRelease);
  for (const EnginePin& pin : kEnginePins) {
    // Leaving empty digests out makes presence in the map mean "may be installed". Of the eight
    // table entries three are empty, so five get in.
    if (!pin.sha256.empty()) s.pins.emplace(pin.asset, pin.sha256);
  }
  return s;
}

#ifdef SLOGAR_TEST_ENGINE_HOOK
EngineSource LoadActive() {
  EngineSource s = MakeBuiltin();
  std::optional<std::string> path = win::GetEnv("SLOGAR_TEST_ENGINE");
  if (!path || path->empty()) return s;
  std::string text;
  if (win::ReadFile(*path, &text).ok() && ParseTestRelease(text, &s).ok()) return s;
  // The failed parse left the built-in pins in `s`; without this line a broken test file would let
  // the real release be installed.
  s.pins.clear();
  return s;
}
#else
EngineSource LoadActive() { return MakeBuiltin(); }
#endif

}  // namespace

const EngineSource& BuiltinEngineSource() {
  static const EngineSource builtin = MakeBuiltin();
  return builtin;
}

const EngineSource& ActiveEngineSource() {
  // Initialised on the first call, safely across threads; a later change of the environment or the
  // file has no effect.
  static const EngineSource active = LoadActive();
  return active;
}

base::Error ParseTestRelease(std::string_view text, EngineSource* out) {
  std::optional<base::Json> doc = base::Parse(text);
  if (!doc || !doc->is_object()) return base::Error::New("это не JSON");
  EngineSource s = *out;
  const base::Error bad = base::Error::New("неверный тест движка");
  // The pointers lead into the copy `s`, so a wrong type in a later member leaves `*out` as it
  // was.
  for (auto [key, field] : {std::pair{"github", &s.api}, std::pair{"release", &s.release}}) {
    auto it = doc->find(key);
    if (it == doc->end()) continue;
    if (!it->is_string()) return bad;
    *field = it->get<std::string>();
  }
  if (auto it = doc->find("pins"); it != doc->end()) {
    if (!it->is_object()) return bad;
    // The file's pins replace the old set instead of joining it: an empty object leaves nothing
    // installable.
    s.pins.clear();
    for (const auto& [name, digest] : it->items()) {
      if (!digest.is_string()) return bad;
      if (!digest.get_ref<const std::string&>().empty()) s.pins[name] = digest.get<std::string>();
    }
  }
  *out = std::move(s);
  return {};
}

}  // namespace localllm
