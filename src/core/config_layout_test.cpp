/*
 * Checks where DataLayout places its files and when its packages count as ready. The fixture tests
 * put tiny files into a scratch directory with Put() and question a DataLayout over that same
 * directory. The speech and runtime tests repeat the question after changes on disk, so the answer
 * has to follow the disk and not a result kept from an earlier call.
 */
#include "core/config_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/path.h"
#include "win/files.h"
#include "win/scratch_fake.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// The names users' data directories already hold: they never change.
TEST(DataLayout, NamesTheFilesUsersHave) {
  const DataLayout data("/d");
  // The folder's own path joined with `names`, in the system's spelling.
  auto in_data = [](std::initializer_list<std::string_view> names) {
    // Joining through fs::path yields the platform's own separators, so one table of names serves
    // both systems.
    fs::path p = base::PathFromUtf8("/d");
    for (std::string_view name : names) p /= base::PathFromUtf8(name);
    return base::PathToUtf8(p);
  };
#ifdef _WIN32
  // Spelled out here and not taken from NativeRuntimeLibrary(), so a changed constant fails the
  // test.
  const std::string_view runtime = "onnxruntime.dll";
#else
  const std::string_view runtime = "libonnxruntime.so.1.20.1";
#endif
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {data.ConfigFile(), in_data({"config.json"})},
      {data.BadConfigFile(), in_data({"config.json.bad"})},
      {data.PromptsFile(), in_data({"prompts.json"})},
      {data.ReplacementsFile(), in_data({"replacements.txt"})},
      {data.BadReplacementsFile(), in_data({"replacements.txt.bad"})},
      {data.CrashLog(), in_data({"crash.log"})},
      {data.RestartMarker(), in_data({"update.restart"})},
      {data.RecordsDir(), in_data({"records"})},
      {data.DictationsDir(), in_data({"dictations"})},
      {data.WebViewDir(), in_data({"webview"})},
      {data.RuntimeDir(), in_data({"ort"})},
      {data.SpeechDir(), in_data({"gigaam"})},
      {data.DiarDir(), in_data({"diar"})},
      {data.RuntimeLibrary(), in_data({"ort", runtime})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.path, c.want);
}

class PackageFolderTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this helper only; the test body goes on, with the failure
  // recorded.
  void Put(std::string_view folder, std::string_view name, const std::string& bytes) {
    ASSERT_TRUE(win::MakeDirs(dir_.Join(folder), 0755).ok());
    ASSERT_TRUE(
        win::WriteFileAtomic(dir_.Join(std::string(folder) + "/" + std::string(name)), bytes, 0644)
            .ok());
  }

  // Must stay declared before data_, which is built from its path.
  win::ScratchDir dir_{"layout"};
  const DataLayout data_{dir_.path()};
};

TEST_F(PackageFolderTest, SpeechNeedsEveryFileAndNoneEmpty) {
  EXPECT_FALSE(data_.SpeechReady());
  for (const PackageFile& f : kSpeechFiles) Put(DataLayout::kSpeechDir, f.name, "x");
  EXPECT_TRUE(data_.SpeechReady());
  // One emptied file makes the whole speech package unready. Index 4 needs at least five entries
  // in kSpeechFiles.
  Put(DataLayout::kSpeechDir, kSpeechFiles[4].name, "");
  EXPECT_FALSE(data_.SpeechReady());
  ASSERT_TRUE(
      fs::remove(base::PathFromUtf8(data_.SpeechDir()) / base::PathFromUtf8(kSpeechFiles[4].name)));
  EXPECT_FALSE(data_.SpeechReady());
}

TEST_F(PackageFolderTest, DiarNamesWhatIsMissingInPackageOrder) {
  Put(DataLayout::kDiarDir, "segmentation.onnx", "x");
  Put(DataLayout::kDiarDir, "embedding_head.npz", "");  // empty still counts here
  // A folder under a file's name is not the file.
  ASSERT_TRUE(win::MakeDirs(data_.DiarDir() + "/xvec_transform.npz", 0755).ok());
  EXPECT_EQ(MissingFiles(data_.DiarDir(), kDiarFiles),
            (std::vector<std::string>{"embedding.onnx", "plda.npz", "xvec_transform.npz"}));
  EXPECT_FALSE(data_.DiarReady());
  // With `true`, empty files are missing too: embedding_head.npz joins the list at its package
  // position, not at the end.
  EXPECT_EQ(MissingFiles(data_.DiarDir(), kDiarFiles, true),
            (std::vector<std::string>{"embedding.onnx", "embedding_head.npz", "plda.npz",
                                      "xvec_transform.npz"}));
}

TEST_F(PackageFolderTest, RuntimeIsTheLibraryFile) {
  EXPECT_FALSE(data_.RuntimeReady());
  ASSERT_TRUE(win::MakeDirs(data_.RuntimeLibrary(), 0755).ok());
  EXPECT_FALSE(data_.RuntimeReady());
  // The folder has to go before Put() can write a file under the same name.
  ASSERT_TRUE(fs::remove(base::PathFromUtf8(data_.RuntimeLibrary())));
  Put(DataLayout::kRuntimeDir, NativeRuntimeLibrary(), "lib");
  EXPECT_TRUE(data_.RuntimeReady());
}

}  // namespace
}  // namespace core
