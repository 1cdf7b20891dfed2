// The history of typed brain prompts, newest first, kept in "prompts.json".
//
// Prompts the user typed are remembered so that the main window can offer
// them again; a pinned prompt survives the limit of 100 items. Every change
// is written to the file at once (atomically, owner-only); a failed write is
// ignored and leaves the list in memory as it is. A missing or damaged file
// gives an empty history that the next change replaces.
//
// Thread-compatible, used on the UI thread only (no lock).
//
//   brain::History h = brain::LoadHistory(dir + "/prompts.json");
//   h.Add("сделай списком");
//   h.TogglePin("сделай списком");
//   for (const brain::HistoryItem& it : h.items()) ...
#ifndef SLOGAR_BRAIN_HISTORY_H_
#define SLOGAR_BRAIN_HISTORY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace brain {

struct HistoryItem {
  std::string text;     // JSON "text": the prompt as typed; unique after Add
  bool pinned = false;  // JSON "pinned"
  int64_t ts = 0;       // JSON "ts": last added, Unix seconds
  bool operator==(const HistoryItem&) const = default;
};

class History {
 public:
  static constexpr size_t kLimit = 100;

  // An empty history bound to `path`; `clock` must outlive it.
  explicit History(std::string path, base::Clock& clock = base::SystemClock());

  const std::string& path() const { return path_; }
  const std::vector<HistoryItem>& items() const { return items_; }

  // Puts `text` first with the current time, keeping the pin it had. Beyond
  // the limit the oldest unpinned items go (never the one just added), so a
  // list of pinned items may grow past it. An empty text is ignored.
  void Add(std::string_view text);
  // Forgets every item with this text.
  void Remove(std::string_view text);
  // Flips the pin of every item with this text.
  void TogglePin(std::string_view text);

 private:
  friend History LoadHistory(std::string path, base::Clock& clock);
  void save() const;

  std::string path_;
  base::Clock* clock_;
  std::vector<HistoryItem> items_;
};

// The history in the file at `path`; empty when the file is missing,
// unreadable or not a list of items.
History LoadHistory(std::string path, base::Clock& clock = base::SystemClock());

}  // namespace brain

#endif  // SLOGAR_BRAIN_HISTORY_H_
