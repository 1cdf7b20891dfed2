#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "win/sound.h"

namespace win {
namespace {

// Plays by recording the sounds; blocks while held; fails when told to.
class FakeSpeaker : public Speaker {
 public:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Pcm> played;
    bool hold = false;
    base::Error fail;
    void WaitPlayed(size_t n) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return played.size() >= n; });
    }
    void Release() {
      {
        std::lock_guard lock(mu);
        hold = false;
      }
      cv.notify_all();
    }
  };
  explicit FakeSpeaker(State* s) : s_(s) {}
  base::Error Play(const Pcm& pcm) override {
    std::unique_lock lock(s_->mu);
    s_->played.push_back(pcm);
    s_->cv.notify_all();
    s_->cv.wait(lock, [&] { return !s_->hold; });
    return s_->fail;
  }

 private:
  State* s_;
};

Pcm Tone(float v, size_t n = 10) { return std::make_shared<const std::vector<float>>(n, v); }

TEST(SoundTest, PlayReturnsWhileTheSpeakerIsBusyAndKeepsTheOrder) {
  FakeSpeaker::State state;
  state.hold = true;
  std::vector<std::string> log;
  auto sound = NewSound([&](const std::string& line) { log.push_back(line); },
                        std::make_unique<FakeSpeaker>(&state));
  const Pcm a = Tone(0.1f), b = Tone(0.2f);
  sound->Play(a);
  state.WaitPlayed(1);  // the worker is stuck in the speaker now
  sound->Play(b);       // and this returns all the same
  sound->Play(nullptr);
  sound->Play(Tone(0.3f, 0));
  state.Release();
  state.WaitPlayed(2);
  sound.reset();
  ASSERT_EQ(state.played.size(), 2u) << "null and empty sounds are not played";
  EXPECT_EQ(state.played[0], a);
  EXPECT_EQ(state.played[1], b);
  EXPECT_TRUE(log.empty());
}

TEST(SoundTest, OnlyTheFirstErrorIsLogged) {
  FakeSpeaker::State state;
  state.fail = base::Error::New("звуковой сервер не запущен");
  std::vector<std::string> log;
  auto sound = NewSound([&](const std::string& line) { log.push_back(line); },
                        std::make_unique<FakeSpeaker>(&state));
  for (int i = 0; i < 3; ++i) {
    sound->Play(Tone(0.1f));
    state.WaitPlayed(static_cast<size_t>(i + 1));
  }
  sound.reset();  // the worker has logged what it will
  EXPECT_EQ(log, std::vector<std::string>{"звуковой сигнал: звуковой сервер не запущен"});
}

}  // namespace
}  // namespace win
