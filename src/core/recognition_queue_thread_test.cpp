#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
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
  RecognitionQueue q(&tasks, nullptr);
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

// A throwing item does not stop the line or leave Call waiting: a posted
// item's failure goes to the reporter, a Call's to its caller.
TEST(RecognitionQueueTest, SurvivesAThrow) {
  base::TaskRunner tasks;
  std::mutex mu;
  std::vector<std::string> reports;
  RecognitionQueue q(&tasks, [&](const std::string& what) {
    std::lock_guard lock(mu);
    reports.push_back(what);
  });
  bool ran = false;
  q.Post([] { throw std::runtime_error("сбой"); });
  EXPECT_THROW(q.Call([] { throw std::bad_alloc(); }), std::bad_alloc);
  q.Call([&] { ran = true; });
  EXPECT_TRUE(ran);
  std::lock_guard lock(mu);
  EXPECT_EQ(reports, std::vector<std::string>{"сбой"});
}

}  // namespace
}  // namespace core
