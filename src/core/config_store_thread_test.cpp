// Readers copy the record while writers change it, remember model lists and
// save: under ThreadSanitizer any member read outside the lock shows up.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/config_store.h"
#include "win/secret_fake.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// Two writers and two readers share one store. The writers touch different members, so the final
// record is the same however their updates interleave.
TEST(ConfigStoreThreads, SnapshotsSeeWholeChanges) {
  fs::path dir = fs::temp_directory_path() / "slogar-store-threads";
  fs::remove_all(dir);
  win::FakeSecretStore secrets;
  // Atomic because hooks run on the updating thread, outside the store's lock.
  std::atomic<int> engine_calls{0};
  ConfigStore::Hooks hooks;
  hooks.engine_changed = [&](const Config&) { engine_calls++; };
  ConfigStore store(dir.string(), &secrets, hooks, 4);

  constexpr int kRounds = 20;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      ModelInfo m;
      m.id = "model-" + std::to_string(i);
      // Even rounds go to "openai" and odd ones to "groq", each replacing that service's list.
      EXPECT_TRUE(store.RememberModels(i % 2 ? "groq" : "openai", {m}).ok());
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(store
                      .Update([&](Config& c) {
                        // Two members that always change together.
                        c.llm_threads = 40 + i;
                        c.caption_font = 40 + i;
                        c.cloud_key = "key-" + std::to_string(i);
                      })
                      .ok());
    }
  });
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!done) {
        Config c = store.Snapshot();
        // Before the first write the defaults hold: 2 threads for 4 processors and a font of 32.
        // After it both members are 40 + i, so a mismatch means a half-applied change was copied.
        EXPECT_EQ(c.caption_font, c.llm_threads == 2 ? 32 : c.llm_threads);
        for (const auto& [service, models] : c.cloud_lists) EXPECT_EQ(models.size(), 1u);
      }
    });
  }
  threads[0].join();
  threads[1].join();
  // Set after both writers are joined, so the readers keep copying for as long as changes are
  // made.
  done = true;
  threads[2].join();
  threads[3].join();

  Config last = store.Snapshot();
  EXPECT_EQ(last.cloud_lists.size(), 2u);
  // With 20 rounds the last even one is 18 and the last odd one 19.
  EXPECT_EQ(last.cloud_lists["openai"][0].id, "model-" + std::to_string(kRounds - 2));
  EXPECT_EQ(last.cloud_lists["groq"][0].id, "model-" + std::to_string(kRounds - 1));
  EXPECT_EQ(last.llm_threads, 40 + kRounds - 1);
  // The thread count goes from 2 to 40 and then up by one to 59, so each round of that writer
  // changes it; remembering models does not call the hook.
  EXPECT_EQ(engine_calls.load(), kRounds);
  Config reopened = ConfigStore(dir.string(), &secrets, {}, 4).Snapshot();
  EXPECT_EQ(reopened, last);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace core
