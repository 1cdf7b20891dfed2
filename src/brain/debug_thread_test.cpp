#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "brain/debug.h"

namespace brain {
namespace {

// Requests on several threads log at once while the UI thread lists, clears
// and toggles; the listener, called on each adding thread, lists too.
TEST(RequestLogThreadTest, ConcurrentAddListClear) {
  RequestLog log;
  log.SetOn(true);
  std::atomic<int> heard{0};
  log.SetListener([&](const DebugEntry& e) {
    EXPECT_GT(e.id, 0);
    EXPECT_LE(log.List().size(), RequestLog::kMaxEntries);
    heard.fetch_add(1);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 300; ++i) {
        log.Add({.url = "https://h/?key=secret" + std::to_string(t * 1000 + i)});
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    for (const DebugEntry& e : log.List()) EXPECT_EQ(e.url.find("secret"), std::string::npos);
    if (i % 10 == 0) log.Clear();
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(heard.load(), 1200);
  std::vector<DebugEntry> list = log.List();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().id, 1200);
  for (size_t i = 1; i < list.size(); ++i) EXPECT_EQ(list[i].id, list[i - 1].id + 1);
}

}  // namespace
}  // namespace brain
