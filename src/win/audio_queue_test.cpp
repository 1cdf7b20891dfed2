#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "win/audio_backend.h"

namespace win::audio {
namespace {

// A wave-in driver in miniature: it fills the queued buffers strictly in the
// order they were queued, stamping each with the number of its block.
struct Driver {
  explicit Driver(int count) : done(count, false), block(count, -1) {
    for (int i = 0; i < count; ++i) queue.push_back(i);
  }
  void Fill(int blocks) {
    for (int k = 0; k < blocks && !queue.empty(); ++k) {
      int i = queue.front();
      queue.pop_front();
      done[i] = true;
      block[i] = next++;
    }
  }
  bool Requeue(int i) {
    done[i] = false;
    queue.push_back(i);
    return true;
  }
  std::deque<int> queue;
  std::vector<bool> done;
  std::vector<int> block;
  int next = 0;
};

TEST(QueueOrderTest, HandsOutBlocksInRecordingOrderAcrossWraps) {
  // How many blocks the driver records between two looks of the worker; the
  // uneven counts make the oldest buffer move around the ring.
  const std::vector<int> bursts = {3, 2, 4, 1, 3, 3, 2, 4, 4, 1};
  Driver driver(4);
  QueueOrder order(4);
  std::vector<int> seen;
  for (int burst : bursts) {
    driver.Fill(burst);
    order.Drain([&](int i) { return driver.done[i]; },
                [&](int i) {
                  seen.push_back(driver.block[i]);
                  return driver.Requeue(i);
                });
  }
  std::vector<int> want(driver.next);
  for (int k = 0; k < driver.next; ++k) want[k] = k;
  EXPECT_EQ(seen, want);
}

TEST(QueueOrderTest, StopsAtTheFirstUnfinishedBuffer) {
  // Buffer 1 is not done yet; buffer 2 claims to be (a driver's glitch): it
  // waits for its turn.
  QueueOrder order(4);
  std::vector<bool> done = {true, false, true, false};
  std::vector<int> taken;
  order.Drain([&](int i) { return done[i]; },
              [&](int i) {
                taken.push_back(i);
                done[i] = false;
                return true;
              });
  EXPECT_EQ(taken, std::vector<int>({0}));
}

TEST(QueueOrderTest, ABufferThatCouldNotBeQueuedAgainLeavesTheRotation) {
  QueueOrder order(3);
  std::vector<bool> done = {true, true, true};
  std::vector<int> taken;
  auto drain = [&] {
    order.Drain([&](int i) { return done[i]; },
                [&](int i) {
                  taken.push_back(i);
                  done[i] = false;
                  return i != 1;  // buffer 1's re-queue fails
                });
  };
  drain();
  // The driver fills 0 and 2 again; 1 is no longer waited for.
  done[0] = done[2] = true;
  drain();
  EXPECT_EQ(taken, std::vector<int>({0, 1, 2, 0, 2}));
}

}  // namespace
}  // namespace win::audio
