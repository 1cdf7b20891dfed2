#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "asr/rnnt.h"
#include "ort/shim_fake.h"

namespace asr {
namespace {

// Unloading while a long recording is being transcribed waits for the running
// piece, then refuses the rest: no network is released under a run.
TEST(RnntThreadTest, CloseDuringTranscribe) {
  ort::Shim& shim = ort::LoadTestShim();
  std::unique_ptr<Recognizer> rec;
  base::Error err =
      Recognizer::Load(std::string(SLOGAR_BINARY_DIR) + "/fixtures/rnnt/tiny", 2, &rec);
  ASSERT_TRUE(err.ok()) << err.text();
  const int64_t runs_before = shim.calls(ort::Shim::kRun);
  std::vector<float> audio(static_cast<size_t>(200 * 16000), 0.0f);
  std::string text;
  base::Error result;
  std::thread worker([&] { result = rec->Transcribe(audio, &text); });
  while (shim.calls(ort::Shim::kRun) == runs_before) std::this_thread::yield();
  rec->Close();
  worker.join();
  if (result.ok()) {
    EXPECT_FALSE(text.empty());  // it finished before Close took the lock
  } else {
    EXPECT_TRUE(result.Is(kErrUnloaded)) << result.text();
    EXPECT_TRUE(text.empty());
  }
  EXPECT_TRUE(rec->TranscribeWave(std::vector<float>(16000, 0.0f), &text).Is(kErrUnloaded));
}

}  // namespace
}  // namespace asr
