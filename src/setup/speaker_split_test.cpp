/*
 * Runs SplitSpeakerModel on fixture networks and on damaged input, then judges it by the files and
 * error text it leaves. Each test works in a temporary folder of its own, made by SetUp and
 * deleted by TearDown; In names a path inside it, and Files lists what is there. The fixture
 * networks are read from the build tree and must exist before the tests run.
 */
#include "setup/speaker_split.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/path.h"
#include "win/files.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

const std::string kNets = SLOGAR_BINARY_DIR "/fixtures/diarize/full/";
const std::string kRefused = "не удалось подготовить сеть говорящих: ";

// A failed read is recorded against the path but does not stop the test, so the caller goes on
// with whatever was read.
std::string Bytes(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(win::ReadFile(path, &bytes).ok()) << path;
  return bytes;
}

class SpeakerSplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the tests of this fixture apart when they run at once; remove_all then
    // clears what a broken-off run left under the same name.
    dir_ = fs::temp_directory_path() /
           ("slogar-split-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string In(const std::string& name) const { return base::PathToUtf8(dir_ / name); }
  // A set, because directory_iterator gives entries in no fixed order and the tests compare whole
  // listings.
  std::set<std::string> Files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  fs::path dir_;
};

// The same weights under Gemm with transB 1, Gemm with transB 0 (stored
// transposed), MatMul then Add, and Gemm beside a constant second output:
// one trunk and one head, byte for byte.
TEST_F(SpeakerSplitTest, EveryFormOfTheHeadGivesTheSameFiles) {
  for (const std::string net : {"resnet_gemm", "resnet_gemm_t", "resnet_matmul", "resnet_pair"}) {
    const base::Error err =
        SplitSpeakerModel(kNets + net + ".onnx", In(net + ".onnx"), In(net + ".npz"));
    // Fatal, since the comparisons below need the files of all four networks.
    ASSERT_TRUE(err.ok()) << net << ": " << err.text();
  }
  const std::string trunk = Bytes(In("resnet_gemm.onnx"));
  const std::string head = Bytes(In("resnet_gemm.npz"));
  // The weight alone takes 256 * 5120 * 4 = 5242880 bytes as float32; the bias and the archive's
  // own headers make the file larger still.
  EXPECT_GT(head.size(), 256u * 5120 * 4);
  for (const std::string net : {"resnet_gemm_t", "resnet_matmul", "resnet_pair"}) {
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary, as
    // EXPECT_EQ would.
    EXPECT_TRUE(Bytes(In(net + ".onnx")) == trunk) << net;
    EXPECT_TRUE(Bytes(In(net + ".npz")) == head) << net;
  }
  // The head's weights are gone from the trunk.
  EXPECT_LT(trunk.size() + 256u * 5120 * 4, Bytes(kNets + "resnet_gemm.onnx").size());
}

TEST_F(SpeakerSplitTest, OtherShapesAreRefusedAndNothingIsWritten) {
  const std::string whole = Bytes(kNets + "resnet_gemm.onnx");
  ASSERT_TRUE(win::WriteFileAtomic(In("cut.onnx"), whole.substr(0, whole.size() / 2), 0644).ok());
  ASSERT_TRUE(win::WriteFileAtomic(In("text.onnx"), "not a network at all\n", 0644).ok());
  const struct {
    std::string file, reason;
  } cases[] = {
      {kNets + "head_128.onnx", "веса головы [128 5120] вместо [256 5120]"},
      {kNets + "pool_3d.onnx", "нет ReduceMean по последней оси четырёхмерного тензора"},
      {kNets + "no_pool.onnx", "нет ReduceMean по последней оси четырёхмерного тензора"},
      {kNets + "pool_relu.onnx", "между стволом и головой Relu"},
      {kNets + "pool_side.onnx", "голова читает не только ствол"},
      {In("cut.onnx"), "не ONNX"},
      {In("text.onnx"), "не ONNX"},
  };
  // Taken after cut.onnx and text.onnx are written, so those two inputs count as present and any
  // output or leftover shows as a difference.
  const std::set<std::string> before = Files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const base::Error err = SplitSpeakerModel(c.file, In("embedding.onnx"), In("head.npz"));
    EXPECT_EQ(err.text(), kRefused + c.reason);
    EXPECT_EQ(Files(), before);
  }
  const base::Error err =
      SplitSpeakerModel(In("absent.onnx"), In("embedding.onnx"), In("head.npz"));
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // reason open.
  EXPECT_EQ(err.text().rfind(kRefused, 0), 0u) << err.text();
  EXPECT_EQ(Files(), before);
}

// The head cannot be written: the trunk written before it is taken back.
TEST_F(SpeakerSplitTest, BothFilesOrNeither) {
  const base::Error err = SplitSpeakerModel(kNets + "resnet_gemm.onnx", In("embedding.onnx"),
                                            In("missing/embedding_head.npz"));
  EXPECT_EQ(err.text().rfind(kRefused, 0), 0u) << err.text();
  EXPECT_EQ(Files(), std::set<std::string>{});
}

}  // namespace
}  // namespace setup
