/*
 * Builds small zip and gzipped tar archives, extracts them with ExtractZip and ExtractTarGz, and
 * compares the files on disk with what each case expects. The fixture gives each test its own
 * temporary folder: archives go to "in", extracted files to "out/dest". Tests that extract more
 * than once delete "out" in between, so files of an earlier case can't count for a later one. Tree
 * collects the names that came out, while contents and modes are checked apart from it. Besides
 * plain extraction the tests cover links, damaged input, unusable names, size caps and a false
 * size field.
 */
#include "setup/archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "base/path.h"
#include "setup/testarchive.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

// Every regular file under `root`, as relative paths with "/".
std::set<std::string> Tree(const fs::path& root) {
  // A missing root gives the empty set, so a failed extraction that never made its folder can be
  // inspected like any other. Folders are not listed, so an empty one goes unseen.
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so a dangling link would be skipped without the second test.
    if (e.is_regular_file() || e.is_symlink())
      out.insert(fs::relative(e.path(), root).generic_string());
  }
  return out;
}

// The test's name in the path keeps tests apart. SetUp clears the folder first, because a run that
// was cut short never reached TearDown.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("slogar-archive-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Both zip formats share the name "a.zip", so a second call within a test gives the same path as
  // the first. Use the result before asking for the next archive.
  std::string Archive(TestFormat format, const std::vector<TestEntry>& entries) {
    std::string path = (root_ / "in" / (format == TestFormat::kTarGz ? "a.tgz" : "a.zip")).string();
    WriteTestArchive(path, format, entries);
    return path;
  }
  // SetUp doesn't create this folder; extraction has to. It lies one level below "out" so that a
  // file written a step too high still lands where Tree(root_ / "out") finds it.
  std::string Dest() const { return (root_ / "out" / "dest").string(); }

  fs::path root_;
};

// With an anchor, the folder that holds the file of that name becomes the destination: entries
// outside it are dropped and its subfolders stay, as "sub/extra.txt" shows. With no anchor, or one
// that isn't found, only the last element of each name is kept. The .pdb and .LIB entries are in
// no expected set, which also shows that the suffix is compared without regard to case.
TEST_F(ArchiveTest, ZipCases) {
  const std::vector<TestEntry> runtime = {
      {"onnxruntime-win-x64-1.20.1/README.md", "readme"},
      {"onnxruntime-win-x64-1.20.1/lib/", "", "", TestEntry::kDir},
      {"onnxruntime-win-x64-1.20.1/lib/onnxruntime.dll", "dll"},
      {"onnxruntime-win-x64-1.20.1/lib/onnxruntime.pdb", "pdb"},
      {"onnxruntime-win-x64-1.20.1/lib/onnxruntime.LIB", "lib"},
      {"onnxruntime-win-x64-1.20.1/lib/onnxruntime_providers_shared.dll", "shared"},
      {"onnxruntime-win-x64-1.20.1/lib/sub/extra.txt", "extra"},
  };
  struct Case {
    const char* name;
    std::vector<TestEntry> entries;
    std::string anchor;
    std::set<std::string> want;
  };
  const Case cases[] = {
      {"anchor folder becomes the destination",
       runtime,
       "onnxruntime.dll",
       {"onnxruntime.dll", "onnxruntime_providers_shared.dll", "sub/extra.txt"}},
      {"no anchor flattens everything",
       runtime,
       "",
       {"README.md", "onnxruntime.dll", "onnxruntime_providers_shared.dll", "extra.txt"}},
      {"missing anchor flattens everything",
       {{"x/a.txt", "a"}, {"y/b.txt", "b"}},
       "onnxruntime.dll",
       {"a.txt", "b.txt"}},
      {"the last anchor wins",
       {{"old/onnxruntime.dll", "old"}, {"new/onnxruntime.dll", "new"}, {"new/n.txt", "n"}},
       "onnxruntime.dll",
       {"onnxruntime.dll", "n.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "out");
    std::string zip = Archive(TestFormat::kZip, c.entries);
    ASSERT_TRUE(ExtractZip(zip, Dest(), c.anchor).ok());
    EXPECT_EQ(Tree(Dest()), c.want);
  }
  // Relies on the last row of the table having run last: both "old" and "new" hold an
  // onnxruntime.dll, and only the content tells which was taken. A row added after it would break
  // this check.
  EXPECT_EQ(ReadAll(Dest() + "/onnxruntime.dll"), "new");
}

TEST_F(ArchiveTest, TarTakesRegularFilesFlattened) {
  // 280 characters in all, with a last element of 124. The classic tar header has 100 bytes for
  // the name and 155 for a prefix, so this name needs an extension record, which the reader must
  // put together again.
  const std::string long_name =
      "deep/" + std::string(150, 'd') + "/" + std::string(120, 'n') + ".bin";
  std::string tgz =
      Archive(TestFormat::kTarGz,
              {{"pkg/lib/", "", "", TestEntry::kDir},
               {"pkg/lib/libonnxruntime.so.1.20.1", "library"},
               {"pkg/lib/libonnxruntime.so", "", "libonnxruntime.so.1.20.1", TestEntry::kSymlink},
               {"pkg/lib/hard.so", "", "pkg/lib/libonnxruntime.so.1.20.1", TestEntry::kHardlink},
               {"./pkg/include/api.h", "header"},
               {long_name, "long"}});
  ASSERT_TRUE(ExtractTarGz(tgz, Dest(), nullptr).ok());
  EXPECT_EQ(Tree(Dest()), (std::set<std::string>{"libonnxruntime.so.1.20.1", "api.h",
                                                 std::string(120, 'n') + ".bin"}));
  EXPECT_EQ(ReadAll(Dest() + "/" + std::string(120, 'n') + ".bin"), "long");

  fs::remove_all(root_ / "out");
  // Wanted names are matched against the last element of an entry's name. The second one exists in
  // the archive only as a symbolic link, so it stays out, and asking for it is no error.
  std::set<std::string> wanted = {"libonnxruntime.so.1.20.1", "libonnxruntime.so"};
  ASSERT_TRUE(ExtractTarGz(tgz, Dest(), &wanted).ok());
  EXPECT_EQ(Tree(Dest()), (std::set<std::string>{"libonnxruntime.so.1.20.1"}));
  EXPECT_EQ(ReadAll(Dest() + "/libonnxruntime.so.1.20.1"), "library");
}

// Entries made without this helper keep TestEntry's default mode, which the mode checks below
// expect to carry no execute bit.
TestEntry Executable(std::string name, std::string content) {
  TestEntry e(std::move(name), std::move(content));
  e.perm = 0755;
  return e;
}

// The target is read from the link's own folder, as in "libllama.so.0", while a hard link names
// its target by the full path inside the archive, as in "llama-b1/libggml-cpu-haswell.so".
TestEntry Symlink(std::string name, std::string target) {
  return {std::move(name), "", std::move(target), TestEntry::kSymlink};
}

// The llama.cpp server's tarball: one folder with the program, its shared
// libraries and their version-name links.
TEST_F(ArchiveTest, AnchoredTarKeepsItsFolderWithLinksAsCopies) {
  // Besides the good links, the list holds ones that must vanish without failing the extraction:
  // targets outside the anchor's folder, an absolute target, a missing one, two links that point
  // at each other, and a hard link to an outside file. "into-sub" is dropped as well, though its
  // target is extracted, so a link to a file in a subfolder gets no copy.
  std::vector<TestEntry> entries = {
      {"llama-b1/", "", "", TestEntry::kDir},
      Executable("llama-b1/llama-server", "server"),
      Executable("llama-b1/libllama.so.0.0.1", "llama"),
      Symlink("llama-b1/libllama.so.0", "libllama.so.0.0.1"),
      Symlink("llama-b1/libllama.so", "libllama.so.0"),
      {"llama-b1/libggml-cpu-haswell.so", "cpu"},
      {"llama-b1/libggml-cpu.so", "", "llama-b1/libggml-cpu-haswell.so", TestEntry::kHardlink},
      {"llama-b1/LICENSE", "licence"},
      {"llama-b1/sub/notes.txt", "notes"},
      {"other/outside.txt", "outside"},
      Symlink("llama-b1/escape", "../other/outside.txt"),
      Symlink("llama-b1/absolute", "/etc/passwd"),
      Symlink("llama-b1/dangling", "missing.so"),
      Symlink("llama-b1/into-sub", "sub/notes.txt"),
      Symlink("llama-b1/round-a", "round-b"),
      Symlink("llama-b1/round-b", "round-a"),
      {"llama-b1/hard-outside", "", "other/outside.txt", TestEntry::kHardlink},
  };
  // A chain of eight links still ends at the file; nine do not.
  for (int i = 0; i <= 8; ++i)
    entries.push_back(Symlink("llama-b1/chain" + std::to_string(i),
                              i == 8 ? "LICENSE" : "chain" + std::to_string(i + 1)));
  std::string tgz = Archive(TestFormat::kTarGz, entries);
  // A std::string as third argument selects the anchored form; the flattened form takes a null
  // pointer or a pointer to the set of wanted names.
  base::Error err = ExtractTarGz(tgz, Dest(), std::string("llama-server"));
  ASSERT_TRUE(err.ok()) << err.text();
  std::set<std::string> want = {"llama-server", "libllama.so.0.0.1",      "libllama.so.0",
                                "libllama.so",  "libggml-cpu-haswell.so", "libggml-cpu.so",
                                "LICENSE",      "sub/notes.txt"};
  // chain8 points at LICENSE, so chain1 gets there in eight steps and is copied. chain0 needs nine
  // and must be missing.
  for (int i = 1; i <= 8; ++i) want.insert("chain" + std::to_string(i));
  EXPECT_EQ(Tree(Dest()), want);
  EXPECT_EQ(ReadAll(Dest() + "/libllama.so"), "llama");
  EXPECT_EQ(ReadAll(Dest() + "/libggml-cpu.so"), "cpu");
  EXPECT_EQ(ReadAll(Dest() + "/chain1"), "licence");
  // Tree lists links as well as files, so the set above can't show that the links became real
  // copies; this loop does, for the top folder.
  for (const auto& e : fs::directory_iterator(Dest())) EXPECT_FALSE(e.is_symlink()) << e.path();
#ifndef _WIN32
  auto mode = [&](const std::string& name) {
    return static_cast<int>(fs::status(fs::path(Dest()) / name).permissions() & fs::perms::mask);
  };
  EXPECT_EQ(mode("llama-server"), 0755);
  EXPECT_EQ(mode("libllama.so"), 0755);  // a copy keeps its file's mode
  EXPECT_EQ(mode("LICENSE") & 0111, 0);
#endif
}

// The flattened form gives files with an execute bit mode 0755 too.
TEST_F(ArchiveTest, TarKeepsTheExecuteBitAsMode0755) {
  std::string tgz =
      Archive(TestFormat::kTarGz, {Executable("pkg/tool", "run"), {"pkg/data.txt", "data"}});
  ASSERT_TRUE(ExtractTarGz(tgz, Dest(), nullptr).ok());
#ifndef _WIN32
  EXPECT_EQ(fs::status(fs::path(Dest()) / "tool").permissions() & fs::perms::mask,
            static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(fs::path(Dest()) / "data.txt").permissions() & fs::perms::others_exec,
            fs::perms::none);
#endif
  EXPECT_EQ(ReadAll(Dest() + "/tool"), "run");
}

// Names outside ASCII keep their letters on every system (Windows keeps
// archive names in UTF-16, where the UTF-8 getter has nothing to give).
TEST_F(ArchiveTest, CyrillicAndEmojiNamesKeepTheirLetters) {
  // Zip only: libarchive's tar writer needs each name in the locale's
  // encoding (the C locale here, the ANSI code page on Windows), so the test
  // writer can make no such tar.
  const TestFormat formats[] = {TestFormat::kZip, TestFormat::kZipStored};
  for (TestFormat format : formats) {
    SCOPED_TRACE(format == TestFormat::kZip ? "deflated" : "stored");
    fs::remove_all(root_ / "out");
    std::string path = Archive(
        format, {{"пакет/модель.onnx", "модель"}, {"пакет/🎙 голос.bin", "голос"}});
    ASSERT_TRUE(ExtractZip(path, Dest(), "").ok());
    for (const auto& [name, content] :
         {std::pair<std::string, std::string>{"модель.onnx", "модель"},
          {"🎙 голос.bin", "голос"}}) {
      // The path goes through PathFromUtf8 because Windows reads a narrow file name in the ANSI
      // code page and would not find these files.
      std::ifstream in(base::PathFromUtf8(Dest() + "/" + name), std::ios::binary);
      // The extra parentheses keep the line from being parsed as a function declaration.
      std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(got, content) << name;
    }
  }
}

TEST_F(ArchiveTest, DamagedArchivesAreReported) {
  std::string tgz = Archive(TestFormat::kTarGz, {{"a.txt", std::string(5000, 'a')}});
  std::string bytes = ReadAll(tgz);
  // Half of the file still has the gzip header but has lost the trailer with the checksum, so the
  // archive starts well and then breaks off.
  WriteAll(tgz, bytes.substr(0, bytes.size() / 2));
  base::Error err = ExtractTarGz(tgz, Dest(), nullptr);
  // rfind from position 0 tests the beginning only; the text after the prefix is left open.
  EXPECT_EQ(err.text().rfind("архив повреждён: ", 0), 0u) << err.text();

  std::string zip = (root_ / "in" / "junk.zip").string();
  WriteAll(zip, "this is not a zip archive at all");
  err = ExtractZip(zip, Dest(), "");
  EXPECT_EQ(err.text().rfind("архив повреждён: ", 0), 0u) << err.text();
}

// A refused name is skipped and the rest is still extracted: the result is ok and "fine.txt"
// arrives. Names are judged whole, before flattening, since "x/../evil.txt" would otherwise come
// out as a harmless-looking "evil.txt". The Windows rules (drive letters, colons, device names
// with or without a suffix, a final dot or space) hold on every system.
TEST_F(ArchiveTest, HostileNamesStayInside) {
  const std::vector<std::string> hostile = {
      "../evil.txt",   "/abs/evil.txt", "\\\\server\\share\\evil.txt",
      "C:\\evil.txt",  "C:evil.txt",    "x\\..\\..\\evil.dll",
      "x/../evil.txt", "a/./evil.txt",  "a//evil.txt",
      "ev\x01il.txt",  "evil.",         "evil ",
      "CON",           "nul.txt",       "com1",
      "LPT9.dll",      "a:b.txt",       "dir/..",
  };
  for (TestFormat format : {TestFormat::kTarGz, TestFormat::kZip}) {
    for (const std::string& name : hostile) {
      SCOPED_TRACE((format == TestFormat::kZip ? "zip: " : "tar: ") + name);
      fs::remove_all(root_ / "out");
      std::string path =
          Archive(format, {{name, "bad"},
                           {"ok/fine.txt", "good"},
                           {"link.txt", "", "../../outside.txt", TestEntry::kSymlink}});
      base::Error err = format == TestFormat::kZip ? ExtractZip(path, Dest(), "")
                                                   : ExtractTarGz(path, Dest(), nullptr);
      ASSERT_TRUE(err.ok()) << err.text();
      EXPECT_EQ(Tree(root_ / "out"), (std::set<std::string>{"dest/fine.txt"}));
    }
  }
}

// Each row exceeds one cap and stays within the others, with files of 120 bytes: one file against
// 100 per entry, three files (360 bytes) against 250 in total, and three entries against two. In
// the second row two files make 240 and still fit, so the third one stops it.
TEST_F(ArchiveTest, CapsStopTheExtraction) {
  struct Case {
    const char* name;
    Limits limits;
    int files;
  };
  const Case cases[] = {
      {"entry over its cap", {100, 1 << 20, 100}, 1},
      {"extraction over its total", {1 << 20, 250, 100}, 3},
      {"too many entries", {1 << 20, 1 << 20, 2}, 3},
  };
  for (TestFormat format : {TestFormat::kTarGz, TestFormat::kZip}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      fs::remove_all(root_ / "out");
      std::vector<TestEntry> entries;
      for (int i = 0; i < c.files; ++i)
        entries.push_back({"f" + std::to_string(i), std::string(120, 'x')});
      std::string path = Archive(format, entries);
      base::Error err = format == TestFormat::kZip ? ExtractZip(path, Dest(), "", c.limits)
                                                   : ExtractTarGz(path, Dest(), nullptr, c.limits);
      EXPECT_EQ(err.text(), "распакованный архив слишком велик — остановлено");
      // The file being written when the cap was hit must not stay behind under its temporary name.
      for (const std::string& f : Tree(Dest())) EXPECT_EQ(f.find(".part"), std::string::npos) << f;
    }
  }
}

TEST_F(ArchiveTest, ZipSizeFieldBelowItsData) {
  std::string path = Archive(TestFormat::kZip, {{"big.bin", std::string(4000, 'z')}});
  std::string bytes = ReadAll(path);
  // The size 4000 stands in the local header, the data descriptor and the
  // central directory: claim 10 bytes everywhere.
  const std::string size4000("\xa0\x0f\x00\x00", 4);
  // The explicit length 4 keeps the zero bytes, which would otherwise end the string early.
  const std::string size10("\x0a\x00\x00\x00", 4);
  int patched = 0;
  // The search goes on from the same position, which now holds size10 and can't match again.
  for (size_t at = bytes.find(size4000); at != std::string::npos; at = bytes.find(size4000, at)) {
    bytes.replace(at, 4, size10);
    ++patched;
  }
  // Makes sure that all three fields were changed and that no compressed bytes matched by chance;
  // otherwise the checks below would prove nothing.
  ASSERT_EQ(patched, 3);
  WriteAll(path, bytes);
  base::Error err = ExtractZip(path, Dest(), "");
  // Data beyond the claimed size has to fail the extraction, not be cut to ten bytes, and neither
  // the file nor its part may remain.
  EXPECT_FALSE(err.ok());
  EXPECT_FALSE(fs::exists(fs::path(Dest()) / "big.bin"));
  EXPECT_FALSE(fs::exists(fs::path(Dest()) / "big.bin.part"));
}

}  // namespace
}  // namespace setup
