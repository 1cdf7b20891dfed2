// Test-only: a recogniser and a model loader without networks.
//
// FakeRecognizer answers with a word made from the loudest sample of what it
// hears ("a50" for a peak of 0.5), so a test tells phrases apart by their
// amplitude. A FakeSpeech script, shared by the loader and every recogniser
// it makes, can hold the recognition of one word until released, sleep on an
// injected Sleeper, or fail. FakeModelLoader counts loads, can hold a load,
// and makes a new recogniser for each load.
//
//   auto loader = std::make_shared<core::FakeModelLoader>();
//   loader->speech().Hold("a50");        // the phrase with peak 0.5 waits
//   ...
//   loader->speech().WaitBlocked(1);
//   loader->speech().Release("a50");
//
// Thread-safe.
#ifndef SLOGAR_CORE_RECOGNIZER_FAKE_H_
#define SLOGAR_CORE_RECOGNIZER_FAKE_H_

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/recognizer.h"

namespace core {

// "a" + the loudest sample's magnitude in hundredths (rounded); "" for
// all-zero audio.
std::string FakeText(std::span<const float> samples);

class FakeSpeech {
 public:
  // Recognitions that give `word` wait until Release(word).
  void Hold(const std::string& word);
  void Release(const std::string& word);
  // Waits until `n` recognitions are held.
  void WaitBlocked(int n);
  // Recognitions that give `word` answer `text` instead.
  void Map(const std::string& word, std::string text);
  // Every recognition first sleeps `d` on `sleeper`.
  void SetDelay(base::Sleeper* sleeper, std::chrono::milliseconds d);
  // The next recognition fails with `err`.
  void FailNext(base::Error err);
  // The words recognised (Transcribe only), in the order they finished.
  std::vector<std::string> words();
  // Waits until `n` words were recognised.
  void WaitWords(size_t n);

  base::Error Run(std::span<const float> samples, bool record, std::string* text);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> held_;
  std::map<std::string, std::string> map_;
  int blocked_ = 0;
  base::Sleeper* sleeper_ = nullptr;
  std::chrono::milliseconds delay_{0};
  base::Error fail_;
  std::vector<std::string> words_;
};

class FakeRecognizer : public SpeechRecognizer {
 public:
  explicit FakeRecognizer(std::shared_ptr<FakeSpeech> speech) : speech_(std::move(speech)) {}
  base::Error Transcribe(std::span<const float> samples, std::string* text) override;
  base::Error TranscribeWave(std::span<const float> samples, std::string* text) override;

 private:
  std::shared_ptr<FakeSpeech> speech_;
};

class FakeModelLoader : public ModelLoader {
 public:
  FakeModelLoader();

  base::Error LoadRuntime() override;
  base::Error LoadRecognizer(const std::string& folder, int threads,
                             std::shared_ptr<SpeechRecognizer>* out) override;
  base::Error LoadDiarizer(const std::string& folder, int threads,
                           std::shared_ptr<diarize::Diarizer>* out) override;

  FakeSpeech& speech() { return *speech_; }
  // Loads wait until ReleaseLoads.
  void HoldLoads();
  void ReleaseLoads();
  // Waits until a load has begun (held or not).
  void WaitLoadStarted();
  void set_runtime_error(base::Error err);
  void set_load_error(base::Error err);
  void set_diarizer(std::shared_ptr<diarize::Diarizer> d);
  int loads();
  // The recogniser of the last load; expired once everyone dropped it.
  std::weak_ptr<SpeechRecognizer> last();
  // The folder and thread count of the last load.
  std::string folder();
  int threads();

 private:
  std::shared_ptr<FakeSpeech> speech_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  int loads_ = 0;
  int threads_ = 0;
  std::string folder_;
  base::Error runtime_error_;
  base::Error load_error_;
  std::shared_ptr<diarize::Diarizer> diarizer_;
  std::weak_ptr<SpeechRecognizer> last_;
};

}  // namespace core

#endif  // SLOGAR_CORE_RECOGNIZER_FAKE_H_
