/*
 * Decodes four fixture files one after another, then all at once on separate threads, and requires
 * the same samples both times. The sequential pass supplies the reference, so no expected sound
 * data is written here.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "win/media.h"

namespace win {
namespace {

std::vector<float> DecodeAll(const std::string& name, base::Error* err) {
  std::vector<float> samples;
  *err = DecodeAudio(std::string(SLOGAR_BINARY_DIR) + "/fixtures/media/" + name,
                     [&](std::span<const float> block, int, double, double) {
                       samples.insert(samples.end(), block.begin(), block.end());
                       return base::Error();
                     });
  return samples;
}

// Calls on several threads at once are independent: each gives what it gives
// alone.
TEST(DecodeAudioThreadTest, ConcurrentCallsAreIndependent) {
  // speech.mp3 is listed twice so that two of the threads decode the same file at the same time.
  const std::vector<std::string> names = {"speech.mp3", "speech.ogg", "speech.m4a", "speech.mp3"};
  std::vector<std::vector<float>> alone(names.size()), together(names.size());
  std::vector<base::Error> errors(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    alone[i] = DecodeAll(names[i], &errors[i]);
    ASSERT_TRUE(errors[i].ok()) << errors[i].text();
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < names.size(); ++i) {
    // i is captured by value because the loop changes it while threads run. Each thread writes
    // only its own elements of the pre-sized vectors, so no lock is needed.
    threads.emplace_back([&, i] { together[i] = DecodeAll(names[i], &errors[i]); });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(errors[i].ok()) << errors[i].text();
    EXPECT_EQ(together[i], alone[i]);
  }
}

}  // namespace
}  // namespace win
