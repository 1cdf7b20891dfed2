// Small archives written at test time with libarchive (setup_fakes).
//
//   setup::WriteTestArchive(path, setup::TestFormat::kTarGz,
//                           {{"lib/a.so", "bytes"}, {"lib/b.so", "", "a.so",
//                           TestEntry::kSymlink}});
#ifndef SLOGAR_SETUP_TESTARCHIVE_H_
#define SLOGAR_SETUP_TESTARCHIVE_H_

#include <string>
#include <utility>
#include <vector>

namespace setup {

struct TestEntry {
  enum Type { kFile, kDir, kSymlink, kHardlink };
  TestEntry(std::string n, std::string c) : name(std::move(n)), content(std::move(c)) {}
  TestEntry(std::string n, std::string c, std::string l, Type t)
      : name(std::move(n)), content(std::move(c)), link(std::move(l)), type(t) {}
  std::string name;
  std::string content;
  std::string link;  // the target of a link
  Type type = kFile;
  int perm = 0644;  // a file's permission bits
};

enum class TestFormat { kTarGz, kZip, kZipStored };

// Writes the archive; throws std::runtime_error on failure (tests only).
void WriteTestArchive(const std::string& path, TestFormat format,
                      const std::vector<TestEntry>& entries);

// Reads a whole file; "" when missing. Writes a whole file (tests only).
std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);
// The file's SHA-256 in hex; throws when it cannot be read (tests only).
std::string FileSha256(const std::string& path);

}  // namespace setup

#endif  // SLOGAR_SETUP_TESTARCHIVE_H_
