#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/recognition_queue.h"

namespace core {
namespace {

// A slow first item and a fast second one come out in the order they went
// in, and a blocking Call waits behind both.
TEST(RecognitionQueueTest, KeepsOrder) {
  base::TaskRunner tasks;
  RecognitionQueue q(&tasks);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> done;
  q.Post([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    done.push_back("slow");
  });
  q.Post([&] {
    std::lock_guard lock(mu);
    done.push_back("fast");
  });
  std::thread caller([&] {
    q.Call([&] {
      std::lock_guard lock(mu);
      done.push_back("call");
    });
  });
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(done.empty());
    release = true;
    cv.notify_all();
  }
  caller.join();
  ASSERT_TRUE(tasks.WaitIdle(std::chrono::minutes(1)));
  EXPECT_EQ(done, (std::vector<std::string>{"slow", "fast", "call"}));
}

// A throwing item does not stop the line or leave Call waiting.
TEST(RecognitionQueueTest, SurvivesAThrow) {
  base::TaskRunner tasks;
  RecognitionQueue q(&tasks);
  bool ran = false;
  q.Post([] { throw std::runtime_error("сбой"); });
  q.Call([] { throw std::runtime_error("сбой"); });
  q.Call([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace core
