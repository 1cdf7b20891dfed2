/*
 * Keeps each dictation as sibling files that share an id, with the folder as the only index:
 * nothing is cached, so each call looks at the disk anew. Ids() turns file names back into ids,
 * and List, DeleteAll and Prune walk its newest-first result, handing each id to Find, Load or
 * Delete. WatchedTarget stands apart: it forwards a replacement and records the text only after
 * the inner target reports success.
 */
#include "core/dictations.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/json.h"
#include "base/path.h"
#include "core/records.h"
#include "win/files.h"

namespace core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWav = ".wav";
constexpr std::string_view kJson = ".json";
constexpr std::string_view kBad = ".json.bad";
constexpr std::string_view kSuffixes[] = {kWav, kJson, kBad};
constexpr size_t kStampLength = 19;  // 2025-03-07_14-05-09

bool Digit(char c) { return c >= '0' && c <= '9'; }

// A regular file, not followed through a link.
bool IsRegular(const fs::path& p) {
  // symlink_status describes the link itself, so a link is not regular even when it points to a
  // regular file. A missing file or an error also gives false, without throwing.
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

}  // namespace

bool IsDictationId(std::string_view id) {
  if (id.size() < kStampLength) return false;
  for (size_t i = 0; i < kStampLength; ++i) {
    // The expected shape: '-' at 4, 7, 13 and 16, '_' at 10, and '0' standing for any digit
    // elsewhere. Only the shape is checked, not whether the date exists.
    const char want = i == 4 || i == 7 || i == 13 || i == 16 ? '-' : i == 10 ? '_' : '0';
    if (want == '0' ? !Digit(id[i]) : id[i] != want) return false;
  }
  std::string_view rest = id.substr(kStampLength);
  if (rest.empty()) return true;
  // "-2" … "-9999": the clash numbers NewRecordWav gives.
  if (rest.size() < 2 || rest.size() > 5 || rest[0] != '-' || rest[1] == '0') return false;
  return std::all_of(rest.begin() + 1, rest.end(), Digit);
}

std::string DumpDictation(const DictationEntry& e) {
  // Reuses DumpTranscript's form, so the transcript's members are laid out in one place. The
  // dereference relies on that text being valid JSON.
  base::Json j = *base::Parse(DumpTranscript(e.transcript));
  j["target"] = e.target;
  // Left out when empty; ParseDictation then keeps the default, so the entry still reads back
  // equal.
  if (!e.brain.empty()) j["brain"] = e.brain;
  if (e.has_again) j["again"] = *base::Parse(DumpTranscript(e.again));
  return base::Dump(j);
}

base::Error ParseDictation(std::string_view json, DictationEntry* out) {
  // Filled locally and moved out at the end, so a failure leaves *out untouched.
  DictationEntry e;
  if (base::Error err = ParseTranscript(json, &e.transcript)) return err;
  const base::Json j = *base::Parse(json);  // ParseTranscript took it: an object
  // Both members are optional, but one that is present must be a string.
  for (auto [key, field] : {std::pair{"target", &e.target}, {"brain", &e.brain}}) {
    if (auto it = j.find(key); it != j.end()) {
      if (!it->is_string()) return kErrBadTranscript;
      *field = it->get<std::string>();
    }
  }
  if (auto it = j.find("again"); it != j.end()) {
    // Dumped back to text so that the nested transcript passes the same checks as the outer one.
    if (base::Error err = ParseTranscript(base::Dump(*it), &e.again)) return err;
    e.has_again = true;
  }
  *out = std::move(e);
  return {};
}

std::string Dictations::path(const std::string& name) const { return folder_ + "/" + name; }

base::Error Dictations::Prepare() const { return win::MakeDirs(folder_, 0700); }

base::Error Dictations::Find(const std::string& id, std::string* wav) const {
  if (!IsDictationId(id)) return kErrDictationNotFound;
  std::string p = path(id + std::string(kWav));
  if (!IsRegular(base::PathFromUtf8(p))) return kErrDictationNotFound;
  *wav = std::move(p);
  return {};
}

base::Error Dictations::Save(const std::string& id, const DictationEntry& e) const {
  if (!IsDictationId(id)) return kErrDictationNotFound;
  return win::WriteFileAtomic(path(id + std::string(kJson)), DumpDictation(e), 0600);
}

base::Error Dictations::Load(const std::string& id, DictationEntry* e) const {
  if (!IsDictationId(id)) return kErrDictationNotFound;
  const std::string json = path(id + std::string(kJson));
  std::string bytes;
  // A failed read returns before the rename: only a text that was read but did not parse is set
  // aside.
  if (base::Error err = win::ReadFile(json, &bytes)) return err;
  if (base::Error err = ParseDictation(bytes, e)) {
    // Kept for the user; the next save writes a good one.
    std::error_code ec;
    // Replaces an earlier .json.bad of the same id. A failed rename is ignored, and the caller
    // gets the parse error either way.
    fs::rename(base::PathFromUtf8(json), base::PathFromUtf8(path(id + std::string(kBad))), ec);
    return err;
  }
  return {};
}

std::vector<std::string> Dictations::Ids() const {
  std::vector<std::string> ids;
  std::error_code ec;
  // An error ends the walk without throwing, so a missing folder gives an empty list.
  for (fs::directory_iterator it(base::PathFromUtf8(folder_), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = base::PathToUtf8(it->path().filename());
    for (std::string_view suffix : kSuffixes) {
      if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
      const std::string id = name.substr(0, name.size() - suffix.size());
      if (IsDictationId(id) && IsRegular(it->path())) ids.push_back(id);
      break;  // ".json.bad" does not end in ".json": one suffix fits at most
    }
  }
  // Descending text order puts later stamps first. It also brings together the duplicates of an id
  // that has both audio and text, which unique needs.
  std::sort(ids.begin(), ids.end(), std::greater<>());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<Dictation> Dictations::List() const {
  std::vector<Dictation> out;
  for (const std::string& id : Ids()) {
    Dictation d;
    d.id = id;
    if (Find(id, &d.wav)) continue;  // a text without its audio is not listed
    Record r;
    // Audio whose record cannot be read is still listed, with 0 seconds.
    if (ReadRecord(d.wav, &r)) d.seconds = r.Seconds;
    // Load may rename a broken text, so listing can change the folder.
    d.has_text = Load(id, &d.entry).ok();
    out.push_back(std::move(d));
  }
  return out;
}

base::Error Dictations::Delete(const std::string& id) const {
  if (!IsDictationId(id)) return kErrDictationNotFound;
  bool any = false;
  for (std::string_view suffix : kSuffixes) {
    const fs::path p = base::PathFromUtf8(path(id + std::string(suffix)));
    std::error_code ec;
    // The check comes first because remove would delete a link itself. One removed file is enough
    // for success.
    if (IsRegular(p) && fs::remove(p, ec)) any = true;
  }
  return any ? base::Error() : kErrDictationNotFound;
}

int Dictations::DeleteAll() const {
  int n = 0;
  // Ids() has finished reading the folder before the first deletion.
  for (const std::string& id : Ids()) n += Delete(id).ok() ? 1 : 0;
  return n;
}

void Dictations::Prune(std::chrono::system_clock::time_point now, int64_t days, int64_t max) const {
  // Stamps compare as their times do: fixed width, most significant first.
  const std::string cutoff = StampName(now - std::chrono::hours(24) * days);
  int64_t kept = 0;
  for (const std::string& id : Ids()) {
    // Only the first 19 characters are compared, so a "-2" plays no part, and a stamp equal to the
    // cutoff stays. As the ids run newest first, five recent ones with max 2 keep the first two
    // and lose the other three.
    if (id.compare(0, kStampLength, cutoff) < 0 || kept >= max) {
      Delete(id).IgnoreError();
    } else {
      ++kept;
    }
  }
}

bool WatchedTarget::ReplaceSession(const std::string& old_text, const std::string& new_text) {
  // Called before the lock is taken, so replaced() never waits for the inner target.
  if (!inner_->ReplaceSession(old_text, new_text)) return false;
  std::lock_guard lock(mu_);
  replaced_ = new_text;
  return true;
}

std::string WatchedTarget::replaced() {
  std::lock_guard lock(mu_);
  return replaced_;
}

}  // namespace core
