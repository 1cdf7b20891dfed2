// Test-only: an App on fakes, with verbs for its tests.
#ifndef SLOGAR_CORE_APP_TESTING_H_
#define SLOGAR_CORE_APP_TESTING_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/clock_fake.h"
#include "base/path.h"
#include "base/task.h"
#include "core/app.h"
#include "core/brain.h"
#include "core/brain_fake.h"
#include "core/capture_fake.h"
#include "core/installer_fake.h"
#include "core/recognizer_fake.h"
#include "core/target_fake.h"
#include "win/files.h"
#include "win/scratch_fake.h"
#include "win/secret_fake.h"

namespace core::testing {

using Blocks = std::vector<std::vector<float>>;

// `samples` of speech at amplitude `amp` (alternating sign), cut into 0.1 s
// blocks appended to `out`.
inline void AddSound(Blocks* out, int64_t samples, float amp) {
  std::vector<float> all(static_cast<size_t>(samples));
  for (size_t i = 0; i < all.size(); ++i) all[i] = (i % 2 == 0) ? amp : -amp;
  for (size_t at = 0; at < all.size(); at += 1600) {
    out->emplace_back(all.begin() + static_cast<int64_t>(at),
                      all.begin() + static_cast<int64_t>(std::min(all.size(), at + 1600)));
  }
}
inline void AddQuiet(Blocks* out, int64_t samples) { AddSound(out, samples, 0.0f); }

// Phrases: each amplitude spoken for 0.5 s, then `pause` quiet samples.
inline Blocks Phrases(std::vector<float> amps, int64_t pause) {
  Blocks b;
  for (float a : amps) {
    AddSound(&b, 8000, a);
    AddQuiet(&b, pause);
  }
  return b;
}

// Two phrases of `speech` samples (peaks 0.5, then 0.3) with a pause of
// 2.5 s between them, then 1 s of quiet.
inline Blocks TwoParagraphs(int64_t speech) {
  Blocks b;
  AddSound(&b, speech, 0.5f);
  AddQuiet(&b, 40000);
  AddSound(&b, speech, 0.3f);
  AddQuiet(&b, 16000);
  return b;
}

inline constexpr char kLoading[] = "Загружаю модель в память…";
inline constexpr char kLoaded[] = "Готово — поставьте курсор в текст, нажмите «Запись» и говорите";

// What a composition root makes: the events sink, the settings store and
// the busy flags first, then the brain and the App on them.
struct Rig {
  // `with_brain`: the FakeBrain finishes the dictations, else none.
  // `real_loader`: use it instead of the fake loader.
  // `decode`: the media decoder of imports (none by default).
  explicit Rig(bool with_brain = true, std::shared_ptr<ModelLoader> real_loader = nullptr,
               DecodeFn decode = nullptr) {
    Start(with_brain ? &brain : nullptr, std::move(real_loader), std::move(decode));
  }
  // A real Brain finishes the dictations, on the rig's settings, flags,
  // events, tasks, clock and clipboard; `adjust` fills in the rest of its
  // deps (the chat at least).
  explicit Rig(const std::function<void(BrainDeps&)>& adjust) {
    BrainDeps deps;
    deps.config = &config;
    deps.busy = &flags;
    deps.events = &events;
    deps.set_clipboard = clipboard.setter();
    deps.tasks = &tasks;
    deps.clock = &clock;
    adjust(deps);
    real_brain = std::make_unique<Brain>(std::move(deps));
    Start(real_brain.get(), nullptr, nullptr);
  }
  ~Rig() {
    app.reset();
    tasks.WaitIdle(std::chrono::minutes(5));
  }

  // The constructors' common part: the App, with `session_brain`.
  void Start(SessionBrain* session_brain, std::shared_ptr<ModelLoader> real_loader,
             DecodeFn decode) {
    clock.SetWallTime(std::chrono::system_clock::from_time_t(1741356309));  // 2025-03-07
    loader = std::make_shared<FakeModelLoader>();
    installer = std::make_shared<FakeInstaller>();
    App::Deps deps;
    deps.events = &events;
    deps.config = &config;
    deps.flags = &flags;
    deps.loader = real_loader ? real_loader : loader;
    deps.installer = installer;
    deps.capture = mics.factory();
    deps.mic_devices = [] { return std::vector<std::string>{"Микрофон 1"}; };
    deps.decode = std::move(decode);
    deps.brain = session_brain;
    deps.clock = &clock;
    deps.tasks = &tasks;
    app = App::New(dir.path(), std::move(deps));
    events.Set({
        .OnStatus =
            [this](const std::string& text, Kind kind) {
              std::lock_guard lock(mu);
              statuses.emplace_back(text, kind);
              status_cv.notify_all();
            },
        .OnProgress =
            [this](const std::string& label, int64_t done, int64_t total) {
              std::lock_guard lock(mu);
              progress.push_back(label + " " + std::to_string(done) + "/" + std::to_string(total));
            },
        .OnLive =
            [this](const std::string& text) {
              std::lock_guard lock(mu);
              live.push_back(text);
            },
    });
  }

  void Configure(const std::function<void(Config&)>& change) {
    ASSERT_TRUE(app->config().Update(change).ok());
  }
  // Waits for every task (recognition, finishing); a deadlock guard only.
  void Idle() { ASSERT_TRUE(tasks.WaitIdle(std::chrono::minutes(5))); }

  // Records `blocks` into `target` and stops.
  void Dictate(const std::shared_ptr<Target>& target, bool dictaphone, Blocks blocks) {
    ASSERT_TRUE(app->StartRecording(target, {.dictaphone = dictaphone}).ok());
    mics.Play(std::move(blocks));
    mics.WaitPlayed();
    app->StopRecording();
    Idle();
  }

  std::vector<std::pair<std::string, Kind>> Statuses() {
    std::lock_guard lock(mu);
    return statuses;
  }
  // The last status apart from the model load's, which the background load
  // of every start may report at any moment.
  std::pair<std::string, Kind> LastStatus() {
    std::lock_guard lock(mu);
    for (auto it = statuses.rbegin(); it != statuses.rend(); ++it) {
      if (it->first != kLoading && it->first != kLoaded) return *it;
    }
    return {};
  }
  // The first status apart from the model load's, once there is one (a
  // status that a start reports from a task of its own).
  std::string FirstStatus() {
    std::unique_lock lock(mu);
    std::string first;
    auto found = [&] {
      for (auto& s : statuses) {
        if (s.first != kLoading && s.first != kLoaded) {
          first = s.first;
          return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(status_cv.wait_for(lock, std::chrono::minutes(1), found)) << "no status came";
    return first;
  }
  bool Said(const std::string& text) {
    std::lock_guard lock(mu);
    for (auto& s : statuses) {
      if (s.first == text) return true;
    }
    return false;
  }
  // The names in records/, sorted.
  std::vector<std::string> Recordings() {
    std::vector<std::string> names;
    for (const auto& e :
         std::filesystem::directory_iterator(base::PathFromUtf8(dir.Join("records")))) {
      names.push_back(base::PathToUtf8(e.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The bytes of the first recording.
  std::string FirstRecording() {
    std::string bytes;
    auto names = Recordings();
    EXPECT_FALSE(names.empty());
    if (!names.empty()) {
      EXPECT_TRUE(win::ReadFile(dir.Join("records/" + names[0]), &bytes).ok());
    }
    return bytes;
  }
  std::vector<std::string> Progress() {
    std::lock_guard lock(mu);
    return progress;
  }

  win::ScratchDir dir{"core"};
  win::FakeSecretStore secrets;
  base::FakeClock clock;
  base::TaskRunner tasks;
  Events events;
  // Default thread counts of 2, whatever this machine has.
  ConfigStore config{dir.path(), &secrets, {}, 4};
  BusyFlags flags;
  std::shared_ptr<FakeModelLoader> loader;
  std::shared_ptr<FakeInstaller> installer;
  FakeCaptures mics;
  FakeBrain brain;
  FakeClipboard clipboard;            // the real brain's
  std::unique_ptr<Brain> real_brain;  // with the second constructor
  std::unique_ptr<App> app;

  std::mutex mu;
  std::condition_variable status_cv;                   // a status came
  std::vector<std::pair<std::string, Kind>> statuses;  // guarded by mu
  std::vector<std::string> progress;                   // guarded by mu
  std::vector<std::string> live;                       // guarded by mu
};

}  // namespace core::testing

#endif  // SLOGAR_CORE_APP_TESTING_H_
