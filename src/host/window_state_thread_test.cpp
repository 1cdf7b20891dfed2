/*
 * Runs the event log and the text field from several threads at once and checks the totals after
 * joining, which hold for any interleaving. A data race that leaves the totals right shows only
 * under a thread checker.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/utf8.h"
#include "host/window_fields.h"
#include "host/window_state.h"

namespace host {
namespace {

TEST(EventLog, WritersOnManyThreads) {
  EventLog log([] { return int64_t{1}; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 400; ++i) log.Add("x", "", false);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(log.List().size(), 1000u);  // trimmed to 801 at 1001, 1201 and 1401
}

TEST(WebField, WorkersInsertWhileThePageMirrors) {
  std::atomic<int> sent{0};
  WebField f("text", [&](const base::Json&) { sent.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) f.Insert("слово");
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      const std::string v = f.Value();
      // Both offsets lie far past the text's end, so Set has to cope with positions out of range.
      f.Set(v, 1 << 20, 1 << 20);
    }
  });
  for (auto& th : threads) th.join();
  // Two threads with 200 inserts each; the page's own Set must send nothing back.
  EXPECT_EQ(sent.load(), 400);
  EXPECT_TRUE(base::utf8::Valid(f.Value()));
}

}  // namespace
}  // namespace host
