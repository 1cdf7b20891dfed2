// Fuzz target: any bytes as a .tar.gz and as a .zip (with and without an
// anchor). Whatever is extracted lies inside the destination as plain files
// and folders: no links, nothing beside it, no ".part" left over; every
// name SafeElements accepts is made of plain elements.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/path.h"
#include "setup/archive.h"

namespace {

namespace fs = std::filesystem;

// The folder of this process: the input file and, three levels down, the
// destination, alone; a file that escapes it by up to three levels shows.
const fs::path& Root() {
  static const fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("slogar-archive-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Root(), ec);
    });
    return p;
  }();
  return root;
}

// `dir` holds nothing but `names`.
void Only(const fs::path& dir, std::initializer_list<const char*> names) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    bool known = false;
    for (const char* n : names) known = known || e.path().filename() == n;
    if (!known) std::abort();
  }
}

void CheckTree(const fs::path& dest) {
  Only(Root(), {"in", "a"});
  Only(Root() / "a", {"b"});
  Only(Root() / "a" / "b", {"out"});
  std::error_code ec;
  if (!fs::exists(dest, ec)) return;
  for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::file_status st = it->symlink_status();
    if (!fs::is_regular_file(st) && !fs::is_directory(st)) std::abort();
    if (it->path().extension() == ".part") std::abort();
  }
}

void CheckName(std::string_view name) {
  auto elements = setup::SafeElements(name);
  if (!elements) return;
  for (const std::string& e : *elements) {
    if (e.empty() || e == "." || e == ".." || e.find_first_of("/\\:") != std::string::npos) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckName(std::string_view(reinterpret_cast<const char*>(data), size));
  const fs::path in = Root() / "in";
  const fs::path out = Root() / "a" / "b" / "out";
  {
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const setup::Limits limits{.entry_bytes = 1 << 20, .total_bytes = 4 << 20, .entries = 200};
  const std::string archive = base::PathToUtf8(in), dest = base::PathToUtf8(out);
  for (int form = 0; form < 3; ++form) {
    fs::remove_all(out);
    if (form == 0) {
      setup::ExtractTarGz(archive, dest, nullptr, limits).IgnoreError();
    } else {
      setup::ExtractZip(archive, dest, form == 1 ? "" : "bin", limits).IgnoreError();
    }
    CheckTree(out);
  }
  fs::remove_all(Root() / "a");
  return 0;
}
