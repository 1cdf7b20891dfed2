/*
 * Tests the folder check, the head's shape rules and the complete loading of the arrays. The first
 * two make their own inputs, small files in a temporary folder and arrays in memory, while the
 * last reads prepared fixtures from the build directory. Error texts are compared literally, so a
 * change of wording must be made here too.
 */
#include "diarize/model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "diarize/diarize.h"
#include "win/files.h"

namespace diarize {
namespace {

const std::string kFixtures = SLOGAR_BINARY_DIR "/fixtures/diarize/";

TEST(Model, ReadyNamesMissingFilesInPackageOrder) {
  // The process id keeps test processes running side by side out of each other's folder.
  const std::string dir = testing::TempDir() + "diar_ready_" + std::to_string(getpid());
  ASSERT_TRUE(win::MakeDirs(dir).ok());
  // One byte per file is enough, as Ready does not look at the contents. The two left out are not
  // neighbours in the package, so the message also shows the order of the names.
  for (std::string_view name : {"segmentation.onnx", "embedding_head.npz", "xvec_transform.npz"}) {
    ASSERT_TRUE(win::WriteFileAtomic(dir + "/" + std::string(name), "x", 0644).ok());
  }
  std::string message;
  EXPECT_FALSE(Ready(dir, &message));
  EXPECT_EQ(message, "нет файлов модели разметки: [embedding.onnx plda.npz]");
  for (std::string_view name : {"embedding.onnx", "plda.npz"}) {
    ASSERT_TRUE(win::WriteFileAtomic(dir + "/" + std::string(name), "x", 0644).ok());
  }
  EXPECT_TRUE(Ready(dir, &message));
  std::filesystem::remove_all(dir);
}

TEST(Model, HeadShapes) {
  // Makes as many values as the shape promises, so that a refused case can only be refused for its
  // shape.
  auto array = [](std::vector<int64_t> shape) {
    int64_t n = 1;
    for (int64_t d : shape) n *= d;
    return npyArray{shape, std::vector<double>(static_cast<size_t>(n), 0.5)};
  };
  struct Case {
    const char* name;
    npzArrays arrays;
    const char* error;
  };
  // An empty error text stands for success. The transposed and the flat weight both hold 256 ×
  // 5120 = 1310720 values, the right amount, so a check of the size alone would let them through.
  const Case cases[] = {
      {"good", {{"weight", array({256, 5120})}, {"bias", array({256})}}, ""},
      {"no weight", {{"bias", array({256})}}, "embedding_head.npz: нет weight"},
      {"no bias", {{"weight", array({256, 5120})}}, "embedding_head.npz: нет bias"},
      {"weight transposed",
       {{"weight", array({5120, 256})}, {"bias", array({256})}},
       "embedding_head.npz: неверная форма weight [5120 256]"},
      {"weight flat",
       {{"weight", array({256 * 5120})}, {"bias", array({256})}},
       "embedding_head.npz: неверная форма weight [1310720]"},
      {"bias short",
       {{"weight", array({256, 5120})}, {"bias", array({255})}},
       "embedding_head.npz: неверная форма bias [255]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Head head;
    EXPECT_EQ(headFromArrays(c.arrays, &head).text(), c.error);
  }
}

TEST(Model, LoadsWeightsOrSaysWhichFileIsBad) {
  Weights w;
  const base::Error err = loadWeights(kFixtures + "model", &w);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(w.head.w.size(), 256u * 5120u);
  EXPECT_EQ(w.head.b.size(), 256u);
  EXPECT_EQ(w.plda.ldaDim, kPldaDim);
  EXPECT_EQ(w.fb.nfft, 512);

  std::string junk;
  ASSERT_TRUE(win::ReadFile(kFixtures + "npz/notzip.npz", &junk).ok());
  Head head;
  // rfind at position 0 is a prefix test: the message must name the file and the kind of fault,
  // and the detail after that is left open.
  EXPECT_EQ(loadHead(junk, &head).text().rfind("embedding_head.npz: не zip: ", 0), 0u);
  EXPECT_FALSE(loadWeights(kFixtures + "nowhere", &w).ok());
}

}  // namespace
}  // namespace diarize
