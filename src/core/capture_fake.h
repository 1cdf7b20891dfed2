// Test-only: capture sources that play sample blocks on a thread of their
// own, as a real source would, as fast as the handler takes them.
//
//   core::FakeCaptures mics;
//   deps.capture = mics.factory();
//   app->StartRecording(field);
//   mics.Play(blocks);     // the current source delivers them in order
//   mics.WaitPlayed();     // ... and the handler has returned for each
//
// Thread-safe.
#ifndef SLOGAR_CORE_CAPTURE_FAKE_H_
#define SLOGAR_CORE_CAPTURE_FAKE_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "core/config.h"
#include "win/capture.h"

namespace core {

class FakeCapture : public win::AudioIn {
 public:
  FakeCapture(win::AudioHandler handler, base::Error start_error);
  ~FakeCapture() override;

  base::Error Start() override;
  void Stop() override;

  // Queues blocks for the worker.
  void Play(std::vector<std::vector<float>> blocks);
  // Waits until every queued block was handed to the handler (or stopped).
  void WaitPlayed();
  bool stopped();

 private:
  void Run();

  win::AudioHandler handler_;
  const base::Error start_error_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<float>> queue_;
  bool delivering_ = false;
  bool stop_ = false;
  bool started_ = false;
  std::thread worker_;
};

// Makes FakeCaptures for an App and keeps the last one at hand.
class FakeCaptures {
 public:
  // The App's capture factory; sources made by it live as long as the App
  // keeps them, this object must outlive the App.
  std::function<std::unique_ptr<win::AudioIn>(CaptureSource, const std::string&, win::AudioHandler)>
  factory();
  // The next Start fails with `err`.
  void FailNextStart(base::Error err);
  // Plays blocks on the last source made.
  void Play(std::vector<std::vector<float>> blocks);
  void WaitPlayed();
  // (source, mic) of every source made.
  std::vector<std::pair<CaptureSource, std::string>> made();

 private:
  std::mutex mu_;
  FakeCapture* last_ = nullptr;  // owned by the App's session
  base::Error fail_;
  std::vector<std::pair<CaptureSource, std::string>> made_;
};

}  // namespace core

#endif  // SLOGAR_CORE_CAPTURE_FAKE_H_
