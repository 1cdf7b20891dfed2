// Kept dictations: with keep_dictations on, each dictation's audio lies in
// the data directory's dictations/ folder as <id>.wav, and once it has ended
// its text as <id>.json. The id is the dictation's start time as StampName
// writes it, with "-2", "-3", … when two start in one second.
//
// <id>.json is a record's transcript form (records/<name>.json) with two
// more members: "target", the name of where the text went, and "brain",
// the brain's text when it replaced the dictated one; a later "Распознать
// заново" adds "again", a transcript of its own, beside the original.
//
// Ids from outside (pages) are checked to be stamp names before any path is
// made of them, so no call here reaches a file outside the folder. Deleting
// takes only regular files with stamp names (a link is never followed nor
// removed); a <id>.json that cannot be read is kept as <id>.json.bad.
//
//   core::Dictations kept(core::DataLayout(dir).DictationsDir());
//   kept.Prune(clock->WallNow(), cfg.dictations_days, cfg.dictations_max);
//   for (const core::Dictation& d : kept.List()) Show(d.id, d.entry.target);
//
// Thread-compatible; the file system decides between callers.
#ifndef SLOGAR_CORE_DICTATIONS_H_
#define SLOGAR_CORE_DICTATIONS_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/target.h"
#include "core/transcript.h"

namespace core {

inline const base::Error kErrDictationNotFound = base::Error::New("запись не найдена");
// Shorter dictations are not kept.
inline constexpr double kMinKeptSeconds = 1.0;

// "2025-03-07_14-05-09", optionally followed by "-2" … "-9999".
bool IsDictationId(std::string_view id);

// What <id>.json holds.
struct DictationEntry {
  Transcript transcript;
  std::string target;  // the target's Name
  std::string brain;   // the brain's text, when it replaced the dictated one
  bool has_again = false;
  Transcript again;  // recognised once more, on request
  bool operator==(const DictationEntry&) const = default;
};

std::string DumpDictation(const DictationEntry& e);
// kErrBadTranscript when `json` is not DumpDictation's form.
base::Error ParseDictation(std::string_view json, DictationEntry* out);

struct Dictation {
  std::string id;
  std::string wav;        // its path
  double seconds = 0;     // the audio's length
  bool has_text = false;  // <id>.json was read into `entry`
  DictationEntry entry;
};

class Dictations {
 public:
  explicit Dictations(std::string folder) : folder_(std::move(folder)) {}
  const std::string& folder() const { return folder_; }

  // Creates the folder (0700).
  base::Error Prepare() const;
  // The audio's path of a valid id; kErrDictationNotFound for an id that is
  // not a stamp name or whose audio is not a regular file here.
  base::Error Find(const std::string& id, std::string* wav) const;
  // Writes <id>.json atomically (0600).
  base::Error Save(const std::string& id, const DictationEntry& e) const;
  // Reads <id>.json; a broken one is renamed <id>.json.bad and gives
  // kErrBadTranscript.
  base::Error Load(const std::string& id, DictationEntry* e) const;
  // Every kept audio, newest first, with its text where there is one.
  std::vector<Dictation> List() const;
  // The files of one dictation; kErrDictationNotFound when it has none.
  base::Error Delete(const std::string& id) const;
  // Every file of every dictation; files of other names stay. How many
  // dictations had files.
  int DeleteAll() const;
  // Deletes the dictations started before `days` days ago, then the oldest
  // beyond the newest `max`.
  void Prune(std::chrono::system_clock::time_point now, int64_t days, int64_t max) const;

 private:
  // The ids that have files here, newest first.
  std::vector<std::string> Ids() const;
  std::string path(const std::string& name) const;

  std::string folder_;
};

// A target that passes every call on to `inner` and remembers the new text
// of the last replacement that succeeded (the brain's text).
class WatchedTarget : public Target {
 public:
  explicit WatchedTarget(std::shared_ptr<Target> inner) : inner_(std::move(inner)) {}
  void Insert(const std::string& text) override { inner_->Insert(text); }
  std::string Name() override { return inner_->Name(); }
  bool ReplaceSession(const std::string& old_text, const std::string& new_text) override;
  std::string Selection() override { return inner_->Selection(); }
  bool Markdown() override { return inner_->Markdown(); }
  std::string Literal(const std::string& text) override { return inner_->Literal(text); }
  bool Submit() override { return inner_->Submit(); }
  bool Context(std::string* before, std::string* after) override {
    return inner_->Context(before, after);
  }
  // The new text of the last replacement; empty when none succeeded.
  std::string replaced();

 private:
  const std::shared_ptr<Target> inner_;
  std::mutex mu_;
  std::string replaced_;  // guarded by mu_
};

}  // namespace core

#endif  // SLOGAR_CORE_DICTATIONS_H_
