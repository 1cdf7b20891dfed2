/*
 * Holds the table of published model files and the ways to read it. MakeBuiltin assembles the
 * table, with Hub turning each project, revision and path into an address. LoadActive returns that
 * table, or in test builds overlays a JSON file through ParseTestSources and removes the addresses
 * if this fails. BuiltinSources and ActiveSources each keep their own copy for the life of the
 * process, so an overlay never reaches the built-in one. SourcesText writes a list of files out
 * for people to read.
 */
#include "setup/sources.h"

#include "base/json.h"
#include "win/files.h"
#include "win/system.h"

namespace setup {
namespace {

constexpr const char* kHubBase = "https://huggingface.co/";

constexpr const char* kSpeechProject = "istupakov/gigaam-v3-onnx";
constexpr const char* kSpeechRevision = "322c3b29492673eb7d0b434bfa9dfb8653e34d02";
constexpr const char* kTokenizerProject = "ai-sage/GigaAM-v3";
constexpr const char* kTokenizerRevision = "7655ad717f8122257385bb4b2f373db3697e8680";
constexpr const char* kSegmentationProject = "onnx-community/pyannote-segmentation-3.0";
constexpr const char* kSegmentationRevision = "733a93b6473d019a773298e08cefa686894b1854";
constexpr const char* kSpeakerProject = "Wespeaker/wespeaker-voxceleb-resnet34-LM";
constexpr const char* kSpeakerRevision = "f0c48c298fd835726c27956a5d617bad7115627e";
constexpr const char* kPldaProject = "pyannote/speaker-diarization-community-1";
constexpr const char* kPldaRevision = "3533c8cf8e369892e6b79ff1bf80f7b0286a54ee";

// The path in the repository and the target name on disk are separate, as some files are stored
// under another name. The revision is part of the address, so a later change in the project does
// not alter what is fetched, and the size and digest keep matching.
PublicFile Hub(const char* project, const char* revision, const std::string& path,
               std::string target, int64_t size, std::string sha256, std::string licence) {
  PublicFile f;
  f.target = std::move(target);
  f.url = std::string(kHubBase) + project + "/resolve/" + revision + "/" + path;
  f.size = size;
  f.sha256 = std::move(sha256);
  f.project = project;
  f.revision = revision;
  f.licence = std::move(licence);
  return f;
}

PublicSources MakeBuiltin() {
  PublicSources s;
  auto speech = [](const std::string& path, std::string target, int64_t size, std::string sha) {
    return Hub(kSpeechProject, kSpeechRevision, path, std::move(target), size, std::move(sha),
               "MIT");
  };
  // The int8 networks are saved without "int8" in their names: v3_e2e_rnnt_encoder.int8.onnx
  // becomes v3_e2e_rnnt_encoder.onnx. The tokenizer comes from a different project and so calls
  // Hub directly.
  s.speech = {
      speech("v3_e2e_rnnt.yaml", "v3_e2e_rnnt.yaml", 1041,
             "d23270a1f327e365ebc4554b7ceee69ac12898e21092c18085151516aa58f91b"),
      speech("v3_e2e_rnnt_encoder.int8.onnx", "v3_e2e_rnnt_encoder.onnx", 224570477,
             "4e0e076a6076cd110277e529b8ac8f32cd5297f7fbebad5341ae8ddb7d00817b"),
      speech("v3_e2e_rnnt_decoder.int8.onnx", "v3_e2e_rnnt_decoder.onnx", 1159170,
             "89014e134865615b91e037157e46e389b1271e6072460efc010ea08e61e23146"),
      speech("v3_e2e_rnnt_joint.int8.onnx", "v3_e2e_rnnt_joint.onnx", 687791,
             "ade116563dbf66e503b0994efab6b5861412743e52bf31c39fc3fffa3783d5d1"),
      Hub(kTokenizerProject, kTokenizerRevision, "tokenizer.model", "v3_e2e_rnnt_tokenizer.model",
          255336, "828c12c991019eef952a960661f25a92d6ad279591e2ea466b4aeddf1d20a18a", "MIT"),
  };
  PublicFile speaker = Hub(
      kSpeakerProject, kSpeakerRevision, "voxceleb_resnet34_LM.onnx", "voxceleb_resnet34_LM.onnx",
      26530309, "7bb2f06e9df17cdf1ef14ee8a15ab08ed28e8d0ef5054ee135741560df2ec068", "CC-BY-4.0");
  // This flag makes the package table wait for the trunk file instead of the downloaded name; the
  // text below puts the same change into the record of sources.
  speaker.split = true;
  speaker.changed = "сеть разделена на ствол и голову (" + std::string(kSplitTrunk) + ", " +
                    std::string(kSplitHead) + ")";
  // These files sit in a "plda/" folder of the repository but are stored without it, and are
  // marked as needing the access token.
  auto plda = [](const std::string& name, int64_t size, std::string sha) {
    PublicFile f =
        Hub(kPldaProject, kPldaRevision, "plda/" + name, name, size, std::move(sha), "CC-BY-4.0");
    f.gated = true;
    return f;
  };
  s.diar = {
      Hub(kSegmentationProject, kSegmentationRevision, "onnx/model.onnx", "segmentation.onnx",
          5986908, "057ee564753071c0b09b5b611648b50ac188d50846bff5f01e9f7bbf1591ea25", "MIT"),
      speaker,
      plda("plda.npz", 133852, "9b77bcd840692710dd3496f62ecfeed8d8e5f002fd991b785079b244eab7d255"),
      plda("xvec_transform.npz", 134376,
           "325f1ce8e48f7e55e9c8aa47e05d2766b7c48c4b25b8de8dd751e7a4cc5fbe8f"),
  };
  return s;
}

// A missing key counts as success and leaves *out as it was, which is what lets an overlay name
// only the fields it changes. False means the key is there with a value that is not a string.
bool ReadText(const base::Json& j, const char* key, std::string* out) {
  auto it = j.find(key);
  if (it == j.end()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

#ifdef SLOGAR_TEST_SOURCES_HOOK
PublicSources LoadActive() {
  PublicSources s = MakeBuiltin();
  std::optional<std::string> path = win::GetEnv("SLOGAR_TEST_SOURCES");
  // With the variable unset or empty, a test build uses the built-in table as it is.
  if (!path || path->empty()) return s;
  std::string text;
  if (win::ReadFile(*path, &text).ok() && ParseTestSources(text, &s).ok()) return s;
  // An unreadable or invalid overlay may have been applied in part before the error, so every
  // address is cleared, replaced or not.
  for (auto* files : {&s.speech, &s.diar}) {
    for (PublicFile& f : *files) f.url.clear();
  }
  // The runtime's address is not in this table, so it is marked as replaced by an empty one;
  // AssemblePackages then overwrites the real address.
  s.ort_replaced = true;  // nor the runtime
  s.ort_url.clear();
  return s;
}
#else
PublicSources LoadActive() { return MakeBuiltin(); }
#endif

}  // namespace

const PublicSources& BuiltinSources() {
  static const PublicSources builtin = MakeBuiltin();
  return builtin;
}

const PublicSources& ActiveSources() {
  // Loaded on the first call and kept, so a later change to the environment has no effect.
  // Initialization of a local static is thread-safe.
  static const PublicSources active = LoadActive();
  return active;
}

// Edits *out as it reads, so after an error the fields handled before it stay changed and the
// caller must not use the table as if untouched. Keys that are absent keep their values, and an
// empty object is valid and changes nothing.
base::Error ParseTestSources(std::string_view text, PublicSources* out) {
  const base::Error bad = base::Error::New("неверный файл источников");
  std::optional<base::Json> j = base::Parse(text);
  if (!j || !j->is_object()) return bad;
  if (!ReadText(*j, "hub", &out->hub)) return bad;
  if (auto ort = j->find("ort"); ort != j->end()) {
    if (!ort->is_object() || !ReadText(*ort, "url", &out->ort_url) ||
        !ReadText(*ort, "sha256", &out->ort_sha256)) {
      return bad;
    }
    // Set by the presence of a valid "ort" object, even one with no fields.
    out->ort_replaced = true;
  }
  auto files = j->find("files");
  if (files == j->end()) return {};
  if (!files->is_array()) return bad;
  for (const base::Json& f : *files) {
    std::string target;
    if (!f.is_object() || !ReadText(f, "target", &target)) return bad;
    // Searches both sets, since the file format does not say which one a target belongs to. A
    // target that is missing or unknown is an error, so the overlay can change entries but never
    // add one.
    PublicFile* found = nullptr;
    for (auto* set : {&out->speech, &out->diar}) {
      for (PublicFile& p : *set) {
        if (p.target == target) found = &p;
      }
    }
    if (found == nullptr) return bad;
    if (!ReadText(f, "url", &found->url) || !ReadText(f, "sha256", &found->sha256)) return bad;
    // The size must be a JSON integer: 1041 is accepted, while 1041.5 or "1041" is refused.
    if (auto size = f.find("size"); size != f.end()) {
      if (!size->is_number_integer()) return bad;
      found->size = size->get<int64_t>();
    }
  }
  return {};
}

// Writes one block per file in list order: the target name, then indented lines. An empty list
// gives an empty text, the same value a mirror's record has.
std::string SourcesText(const std::vector<PublicFile>& files) {
  std::string out;
  for (const PublicFile& f : files) {
    out += f.target + "\n";
    out += "  адрес: " + f.url + "\n";
    out += "  проект: " + f.project + ", ревизия " + f.revision + "\n";
    out += "  лицензия: " + f.licence + "\n";
    out += "  размер: " + std::to_string(f.size) + " байт, SHA-256 " + f.sha256 + "\n";
    // The access line appears for gated files only, while the line on changes is written for each
    // file and says "нет" when it is taken as published.
    if (f.gated) out += "  доступ: после принятия условий на странице проекта, с токеном\n";
    out += "  изменено: " + (f.changed.empty() ? std::string("нет") : f.changed) + "\n";
  }
  return out;
}

}  // namespace setup
