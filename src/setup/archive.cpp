/*
 * Unpacks gzip-compressed tar and zip archives into a folder, reading each archive twice: the
 * first walk looks at headers to learn where the wanted folder starts, the second writes the
 * files. Both walks go through one loop that opens the archive afresh with new counters and hands
 * entries to a callback, where the first error ends the work. For tar, the first walk also records
 * the entries, so that links can be resolved to regular files, and the second finds its targets by
 * entry position. Names are split and checked before a path is built from them, and data reaches
 * its final name by a rename.
 */
#include "setup/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "base/path.h"
#include "setup/archive_names.h"
#include "win/files.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

// Serves both as the block size libarchive reads the file with and as the copy buffer's size:
// 65536 bytes.
constexpr size_t kBlock = 1 << 16;

struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

// libarchive opens narrow names on Linux and wide ones on Windows.
[[maybe_unused]] int OpenFile(archive* a, const char* path) {
  return archive_read_open_filename(a, path, kBlock);
}
[[maybe_unused]] int OpenFile(archive* a, const wchar_t* path) {
  return archive_read_open_filename_w(a, path, kBlock);
}

// Must run while the reader is still alive, since the text belongs to it. libarchive may have no
// text to give, and then "?" stands in.
base::Error Damaged(archive* a) {
  const char* text = archive_error_string(a);
  return base::Error::New(std::string("архив повреждён: ") + (text != nullptr ? text : "?"));
}

base::Error TooBig() { return base::Error::New("распакованный архив слишком велик — остановлено"); }

// Drops its own error on purpose: callers are already returning the failure that made them clean
// up.
void Remove(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The counters of one extraction against its limits.
struct Budget {
  // A reference, so the caller's Limits must outlive the walk. Even a defaulted argument does, as
  // it lives until the full call ends.
  const Limits& limits;
  int64_t total = 0;
  int64_t entries = 0;
};

// Hands the reader to `out` only on success; on a failed return the local Reader frees it.
base::Error Open(const std::string& path, bool zip, Reader* out) {
  Reader a(archive_read_new());
  if (zip) {
    // The seekable zip reader goes by the central directory at the end of the file, so it needs a
    // real file rather than a stream.
    archive_read_support_format_zip_seekable(a.get());
  } else {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  }
  fs::path p = base::PathFromUtf8(path);
  if (OpenFile(a.get(), p.c_str()) != ARCHIVE_OK) {
    int err = archive_errno(a.get());
    // A system error is reported only when the path is absent; other open failures carry
    // libarchive's own text.
    if (err > 0 && !fs::exists(p)) return win::ErrnoError(err, path);
    return Damaged(a.get());
  }
  *out = std::move(a);
  return {};
}

// Windows reserves these names whatever their case or extension, so only the part before the first
// dot is compared. "Com1.log" gives the stem "COM1" and is refused, while "COM10" has five
// characters and passes.
bool IsDeviceName(std::string_view element) {
  std::string stem(element.substr(0, element.find('.')));
  // The cast to unsigned char matters: toupper is undefined for the negative values that UTF-8
  // bytes have where char is signed.
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::array<const char*, 6> kNames = {"CON", "PRN",    "AUX",
                                                    "NUL", "CONIN$", "CONOUT$"};
  for (const char* n : kNames) {
    if (stem == n) return true;
  }
  return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// Bytes from 0x80 up pass, so UTF-8 names are accepted. The empty check comes first because back()
// needs at least one character.
bool SafeElement(std::string_view e) {
  if (e.empty() || e == "." || e == "..") return false;
  for (char c : e) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == ':') return false;
  }
  // Windows drops trailing dots and spaces, so "x." would name the same file as "x".
  if (e.back() == '.' || e.back() == ' ') return false;
  return !IsDeviceName(e);
}

// Gives an empty view for a name that ends in a separator: "bin/" has no last element, and
// SafeElements then refuses the empty name.
std::string_view LastElement(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The file type alone is not enough, because a hard link can also carry the regular type.
bool IsRegularFile(archive_entry* e) {
  return archive_entry_filetype(e) == AE_IFREG && archive_entry_hardlink(e) == nullptr &&
         archive_entry_symlink(e) == nullptr;
}

// Copies the current entry into `target` through "<target>.part".
base::Error CopyEntry(archive* a, archive_entry* e, const fs::path& target, Budget& budget) {
  fs::path part = target;
  part += ".part";
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (!out) return win::ErrnoError(errno, base::PathToUtf8(part));
  // Some entries do not state their size up front; -1 switches off the declared-size check and
  // leaves just the limits.
  const int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
  int64_t written = 0;
  std::unique_ptr<char[]> buffer(new char[kBlock]);
  for (;;) {
    la_ssize_t n = archive_read_data(a, buffer.get(), kBlock);
    if (n < 0) {
      out.close();
      Remove(part);
      return Damaged(a);
    }
    if (n == 0) break;
    // Bytes are counted before they are written, so the block that crosses a limit never reaches
    // the disk.
    written += n;
    budget.total += n;
    if ((declared >= 0 && written > declared) || written > budget.limits.entry_bytes ||
        budget.total > budget.limits.total_bytes) {
      out.close();
      Remove(part);
      return TooBig();
    }
    out.write(buffer.get(), static_cast<std::streamsize>(n));
    if (!out) return win::ErrnoError(errno, base::PathToUtf8(part));
  }
  out.close();
  if (out.fail()) return win::ErrnoError(errno, base::PathToUtf8(part));
  std::error_code ec;
  // The rename replaces an existing file, so when two regular entries share a target, the later
  // one in the archive wins.
  fs::rename(part, target, ec);
  if (ec) return win::OsError(ec, base::PathToUtf8(target));
  return {};
}

// Opens the archive and calls `fn` for every entry, counting them against
// the limits; the first error of either ends the walk.
using EntryFn = std::function<base::Error(archive*, archive_entry*, Budget&)>;
base::Error ForEachEntry(const std::string& path, bool zip, const Limits& limits,
                         const EntryFn& fn) {
  Reader a;
  if (base::Error err = Open(path, zip, &a)) return err;
  // Each walk starts from zero, so the header walk does not use up the entry allowance of the
  // extracting one.
  Budget budget{limits};
  for (;;) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) return {};
    // A warning still leaves a usable header; any other result but the end of the archive counts
    // as damage.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Damaged(a.get());
    if (++budget.entries > budget.limits.entries) return TooBig();
    if (base::Error err = fn(a.get(), e, budget)) return err;
  }
}

// A tar entry as the first pass of an extraction sees it.
struct TarEntry {
  std::string name;  // without leading "./"
  enum Kind { kRegular, kSymlink, kHardlink, kOther } kind = kOther;
  std::string link;   // a link's target as the archive gives it
  bool exec = false;  // a regular entry with an execute bit
};

// Keeps the trailing slash, so folder and file name can simply be joined: "lib/x.so" gives "lib/",
// and "x.so" gives an empty view.
std::string_view Folder(std::string_view name) {
  size_t slash = name.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

// The regular entry that link `i` stands for: a chain of at most
// kLinkSteps links, each naming an entry of the link's own folder; -1 when
// it leads elsewhere, to nothing or round in a circle.
constexpr int kLinkSteps = 8;
int64_t ResolveLink(const std::vector<TarEntry>& entries,
                    const std::map<std::string, int64_t, std::less<>>& by_name, int64_t i) {
  // Taken once from the starting link. Each step must stay in this folder, so it also holds for
  // the later links of the chain.
  const std::string_view folder = Folder(entries[i].name);
  // With a.so -> a.so.1 -> a.so.1.2, the first step lands on the link a.so.1, and the second finds
  // the regular a.so.1.2 and returns its index. Two links naming each other use up the eight steps
  // and give -1.
  for (int step = 0; step < kLinkSteps; ++step) {
    const TarEntry& e = entries[i];
    std::string target;
    if (e.kind == TarEntry::kSymlink) {
      // A symbolic link's target is relative to its folder, so any separator is refused, even in
      // "./x".
      if (e.link.find_first_of("/\\") != std::string::npos) return -1;
      target = std::string(folder) + e.link;
    } else {
      // A hard link names its target by the full archive name, so it gets the same "./" stripping
      // as the keys of `by_name` before the lookup.
      target = e.link;
      while (std::string_view(target).substr(0, 2) == "./") target.erase(0, 2);
      if (Folder(target) != folder) return -1;
    }
    auto it = by_name.find(target);
    if (it == by_name.end()) return -1;
    i = it->second;
    if (entries[i].kind == TarEntry::kRegular) return i;
    if (entries[i].kind == TarEntry::kOther) return -1;
  }
  return -1;
}

// Replaces the file's permissions with 0755 rather than adding bits to them.
base::Error MakeExecutable(const fs::path& file) {
  std::error_code ec;
  fs::permissions(file,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  if (ec) return win::OsError(ec, base::PathToUtf8(file));
  return {};
}

// Copies an extracted file to another name through "<target>.part",
// counting its bytes against the budget.
base::Error CopyExtracted(const fs::path& from, const fs::path& target, Budget& budget) {
  std::error_code ec;
  const auto size = static_cast<int64_t>(fs::file_size(from, ec));
  if (ec) return win::OsError(ec, base::PathToUtf8(from));
  // Each further name costs the full size again: a 10 MB file under three names takes 30 MB of the
  // total.
  budget.total += size;
  if (size > budget.limits.entry_bytes || budget.total > budget.limits.total_bytes) return TooBig();
  fs::path part = target;
  part += ".part";
  fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(part, target, ec);
  if (ec) {
    Remove(part);
    return win::OsError(ec, base::PathToUtf8(target));
  }
  return {};
}

// Both tar modes. Without an anchor every regular file lands in `dest`
// under its last name element (those in `wanted` only, when given). With
// one, the folder of the last entry named so becomes `dest`: entries outside
// it are skipped, subfolders are kept, and a link that resolves to a regular
// entry of its own folder becomes a copy of that file.
base::Error ExtractTar(const std::string& archive_path, const std::string& dest,
                       const std::set<std::string>* wanted, const std::string& anchor,
                       const Limits& limits) {
  // First pass: what the archive holds.
  std::vector<TarEntry> entries;
  std::map<std::string, int64_t, std::less<>> by_name;  // the last entry of each name
  std::optional<std::string> prefix;
  // Records every entry, even those to be skipped, because positions in `entries` must match the
  // count kept in the second walk.
  base::Error scan = ForEachEntry(archive_path, false, limits,
                                  [&](archive*, archive_entry* e, Budget&) -> base::Error {
                                    TarEntry t;
                                    std::string name = ArchiveEntryName(e);
                                    std::string_view view = name;
                                    while (view.substr(0, 2) == "./")
                                      view.remove_prefix(2);  // "tar -C dir ." adds these
                                    t.name = std::string(view);
                                    // Asked before the file type, since a hard link may also claim
                                    // to be a regular file and would then be taken for one without
                                    // data.
                                    if (const char* hard = archive_entry_hardlink(e)) {
                                      t.kind = TarEntry::kHardlink;
                                      t.link = hard;
                                    } else if (const char* soft = archive_entry_symlink(e)) {
                                      t.kind = TarEntry::kSymlink;
                                      t.link = soft;
                                    } else if (archive_entry_filetype(e) == AE_IFREG) {
                                      t.kind = TarEntry::kRegular;
                                      t.exec = (archive_entry_perm(e) & 0111) != 0;
                                    }
                                    // Anchor "x.so" in "ort/lib/x.so" gives the prefix "ort/lib/".
                                    // An anchor at the top level gives an empty but set prefix,
                                    // which keeps subfolders, unlike no prefix at all, which
                                    // flattens. A later match overwrites an earlier one.
                                    if (!anchor.empty() && LastElement(t.name) == anchor)
                                      prefix = t.name.substr(0, t.name.size() - anchor.size());
                                    by_name[t.name] = static_cast<int64_t>(entries.size());
                                    entries.push_back(std::move(t));
                                    return {};
                                  });
  if (scan) return scan;

  // Where each regular entry goes: its own place and those of the links
  // that stand for it.
  const fs::path dest_path = base::PathFromUtf8(dest);
  // Keyed by the position of the regular entry whose data is needed, not by that of the link.
  std::map<int64_t, std::vector<fs::path>> outputs;
  for (int64_t i = 0; i < static_cast<int64_t>(entries.size()); ++i) {
    const TarEntry& t = entries[i];
    std::string_view rel = t.name;
    // Checks the whole name before the prefix is cut off; otherwise "../lib/x" under the prefix
    // "../lib/" would look like a plain "x".
    if (!SafeElements(rel)) continue;
    if (prefix) {
      if (rel.substr(0, prefix->size()) != *prefix) continue;
      rel.remove_prefix(prefix->size());
    } else {
      rel = LastElement(rel);
      if (wanted != nullptr && wanted->count(std::string(rel)) == 0) continue;
    }
    auto elements = SafeElements(rel);
    if (!elements) continue;
    int64_t source = -1;
    if (t.kind == TarEntry::kRegular) {
      // Without a prefix a link keeps the source -1 and is dropped below.
      source = i;
    } else if (prefix && (t.kind == TarEntry::kSymlink || t.kind == TarEntry::kHardlink)) {
      source = ResolveLink(entries, by_name, i);
    }
    if (source < 0) continue;
    fs::path target = dest_path;
    for (const std::string& element : *elements) target /= base::PathFromUtf8(element);
    outputs[source].push_back(std::move(target));
  }

  if (base::Error err = win::MakeDirs(dest, 0755)) return err;
  // Raised at the top of the callback for each entry, before any return, so that it equals the
  // entry's position in `entries`.
  int64_t index = -1;
  return ForEachEntry(
      archive_path, false, limits,
      [&](archive* a, archive_entry* e, Budget& budget) -> base::Error {
        auto it = outputs.find(++index);
        if (it == outputs.end()) return {};
        const std::vector<fs::path>& targets = it->second;
        for (const fs::path& target : targets) {
          if (base::Error err = win::MakeDirs(base::PathToUtf8(target.parent_path()), 0755))
            return err;
        }
        // An entry's data can be read from the archive just once, so the first target takes it and
        // the others are copied from that file. The first target may be a link's name if the link
        // came earlier.
        if (base::Error err = CopyEntry(a, e, targets.front(), budget)) return err;
        for (size_t k = 1; k < targets.size(); ++k) {
          if (base::Error err = CopyExtracted(targets.front(), targets[k], budget)) return err;
        }
        if (!entries[index].exec) return {};
        for (const fs::path& target : targets) {
          if (base::Error err = MakeExecutable(target)) return err;
        }
        return {};
      });
}

}  // namespace

// Refuses the name as a whole as soon as one element fails. "lib/x.so" splits at 3 into "lib",
// then the rest from 4 gives "x.so". "a//b" and "bin/" contain an empty element and give nullopt,
// which is also how folder entries with a trailing slash drop out.
std::optional<std::vector<std::string>> SafeElements(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t sep = name.find_first_of("/\\", start);
    std::string_view element = name.substr(start, sep - start);
    if (!SafeElement(element)) return std::nullopt;
    out.emplace_back(element);
    if (sep == std::string_view::npos) return out;
    start = sep + 1;
  }
}

base::Error ExtractTarGz(const std::string& archive_path, const std::string& dest,
                         const std::set<std::string>* wanted, const Limits& limits) {
  return ExtractTar(archive_path, dest, wanted, {}, limits);
}

base::Error ExtractTarGz(const std::string& archive_path, const std::string& dest,
                         const std::string& anchor, const Limits& limits) {
  return ExtractTar(archive_path, dest, nullptr, anchor, limits);
}

base::Error ExtractZip(const std::string& archive_path, const std::string& dest,
                       const std::string& anchor, const Limits& limits) {
  // First pass: the folder of the last entry named like the anchor.
  std::optional<std::string> prefix;
  base::Error scan = ForEachEntry(archive_path, true, limits,
                                  [&](archive*, archive_entry* e, Budget&) -> base::Error {
                                    std::string name = ArchiveEntryName(e);
                                    // Names are compared as stored; unlike the tar walk, this one
                                    // strips no leading "./".
                                    if (!anchor.empty() && LastElement(name) == anchor) {
                                      prefix = name.substr(0, name.size() - anchor.size());
                                    }
                                    return {};
                                  });
  if (scan) return scan;
  if (base::Error err = win::MakeDirs(dest, 0755)) return err;
  const fs::path dest_path = base::PathFromUtf8(dest);
  return ForEachEntry(
      archive_path, true, limits, [&](archive* a, archive_entry* e, Budget& budget) -> base::Error {
        if (!IsRegularFile(e)) return {};
        std::string name = ArchiveEntryName(e);
        // As with tar, the full name is checked before the prefix is removed.
        if (!SafeElements(name)) return {};
        std::string_view rel = name;
        if (prefix) {
          if (rel.substr(0, prefix->size()) != *prefix) return {};
          rel.remove_prefix(prefix->size());
        } else {
          rel = LastElement(rel);
        }
        std::string_view last = LastElement(rel);
        // Looks at the last dot and ignores case: "App.PDB" is left out, "a.lib.dll" stays.
        // Returning here also avoids creating a folder just for a file that is left out.
        if (size_t dot = last.rfind('.'); dot != std::string_view::npos) {
          std::string ext(last.substr(dot));
          for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          if (ext == ".pdb" || ext == ".lib") return {};
        }
        auto elements = SafeElements(rel);
        if (!elements) return {};
        fs::path target = dest_path;
        for (const std::string& element : *elements) target /= base::PathFromUtf8(element);
        if (base::Error err = win::MakeDirs(base::PathToUtf8(target.parent_path()), 0755))
          return err;
        return CopyEntry(a, e, target, budget);
      });
}

}  // namespace setup
