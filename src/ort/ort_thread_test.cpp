/*
 * Starts several threads together on the process-wide load and expects one shared runtime: four
 * calls over a Shim must create a single environment, and two loads of the real library must both
 * succeed.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ort/api.h"
#include "ort/ort.h"
#include "ort/shim_fake.h"

namespace ort {
namespace {

TEST(OrtLoadThreads, FirstCallsTogetherMakeOneEnvironment) {
  const Api* real = nullptr;
  ASSERT_TRUE(OpenApi(TestLibraryPath(), &real).ok());
  static Shim shim(*real);  // the process-wide runtime keeps using its table
  std::vector<std::thread> threads;
  // int rather than bool: vector<bool> packs bits, so threads writing neighbouring elements would
  // race.
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { ok[i] = LoadApi(shim.api()).ok(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
  EXPECT_EQ(shim.calls(Shim::kCreateEnv), 1);
  EXPECT_NE(Loaded(), nullptr);
}

TEST(OrtLoadThreads, RealLibraryLoadedFromTwoThreads) {
  std::vector<std::thread> threads;
  std::vector<int> ok(2, 0);
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] { ok[i] = Load(TestLibraryPath()).ok(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(2, 1));
  EXPECT_NE(Loaded(), nullptr);
}

}  // namespace
}  // namespace ort
