/*
 * Keeps a list of prompts in memory and mirrors it to a JSON file. LoadHistory fills the list
 * once; afterwards Add, Remove and TogglePin change it and end in save, which writes the whole
 * list again. The file is not read again after loading, so changes made to it from outside are
 * overwritten by the next save.
 */
#include "brain/history.h"

#include "base/json.h"
#include "win/files.h"

namespace brain {
namespace {

// One item of the file; false when a member has the wrong type.
bool ReadItem(const base::Json& j, HistoryItem* out) {
  if (!j.is_object()) return false;
  HistoryItem item;
  for (auto& [name, value] : j.items()) {
    // A null counts as absent and leaves the default; names not listed here are ignored.
    if (value.is_null()) continue;
    if (name == "text") {
      if (!value.is_string()) return false;
      item.text = value.get<std::string>();
    } else if (name == "pinned") {
      if (!value.is_boolean()) return false;
      item.pinned = value.get<bool>();
    } else if (name == "ts") {
      if (!value.is_number_integer()) return false;
      item.ts = value.get<int64_t>();
    }
  }
  *out = std::move(item);
  return true;
}

}  // namespace

History::History(std::string path, base::Clock& clock) : path_(std::move(path)), clock_(&clock) {}

History LoadHistory(std::string path, base::Clock& clock) {
  History h(std::move(path), clock);
  std::string bytes;
  if (win::ReadFile(h.path_, &bytes)) return h;
  const std::optional<base::Json> doc = base::Parse(bytes);
  if (!doc || !doc->is_array()) return h;
  std::vector<HistoryItem> items;
  for (const base::Json& j : *doc) {
    HistoryItem item;
    // One bad item rejects the whole file; items read so far are dropped with the local vector.
    if (!ReadItem(j, &item)) return h;
    items.push_back(std::move(item));
  }
  h.items_ = std::move(items);
  return h;
}

void History::Add(std::string_view text) {
  if (text.empty()) return;
  HistoryItem added{
      std::string(text), false,
      std::chrono::duration_cast<std::chrono::seconds>(clock_->WallNow().time_since_epoch())
          .count()};
  std::vector<HistoryItem> list;
  list.reserve(items_.size() + 1);
  // Holds the front place until the scan has shown whether the text was pinned before.
  list.push_back({});
  for (HistoryItem& it : items_) {
    if (it.text == text) {
      added.pinned = it.pinned;
    } else {
      list.push_back(std::move(it));
    }
  }
  list.front() = std::move(added);
  // The oldest unpinned item goes first; the new one at the front stays.
  while (list.size() > kLimit) {
    // Searches from the oldest end past pinned items. With 101 items and only the last pinned,
    // victim goes from 101 to 100 and index 99 is erased. Reaching 1 means that only the new item
    // is left, so the list stays over the limit.
    size_t victim = list.size();
    while (victim > 1 && list[victim - 1].pinned) --victim;
    if (victim <= 1) break;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(victim - 1));
  }
  items_ = std::move(list);
  save();
}

void History::Remove(std::string_view text) {
  std::erase_if(items_, [text](const HistoryItem& it) { return it.text == text; });
  // Writes even when nothing matched.
  save();
}

void History::TogglePin(std::string_view text) {
  for (HistoryItem& it : items_) {
    if (it.text == text) it.pinned = !it.pinned;
  }
  save();
}

void History::save() const {
  base::Json list = base::Json::array();
  for (const HistoryItem& it : items_) {
    list.push_back({{"text", it.text}, {"pinned", it.pinned}, {"ts", it.ts}});
  }
  // A failed write leaves the old file; the list in memory stays as it is.
  win::WriteFileAtomic(path_, base::Dump(list, 1), 0600).IgnoreError();
}

}  // namespace brain
