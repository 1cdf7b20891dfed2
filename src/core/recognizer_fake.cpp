/*
 * Stands in for the networks with scripted answers, so tests control when a recognition or load
 * proceeds and how it ends. Both recogniser entries go through FakeSpeech::Run, which turns the
 * samples into a word and then applies the script: hold, delay, failure, recording, mapping. The
 * script and the loader each have their own mutex and condition variable, so holding a load does
 * not block the script.
 */
#include "core/recognizer_fake.h"

#include <cmath>
#include <utility>

namespace core {

std::string FakeText(std::span<const float> samples) {
  float peak = 0;
  for (float v : samples) peak = std::max(peak, std::fabs(v));
  if (peak == 0) return "";
  // Loudness ignores sign: a peak of 0.5 or -0.5 gives "a50". A very quiet peak of 0.004 rounds to
  // "a0", which is still distinct from the "" of silence.
  return "a" + std::to_string(static_cast<int>(std::lround(peak * 100)));
}

void FakeSpeech::Hold(const std::string& word) {
  std::lock_guard lock(mu_);
  held_.insert(word);
}

void FakeSpeech::Release(const std::string& word) {
  std::lock_guard lock(mu_);
  held_.erase(word);
  // One condition variable serves held recognitions, WaitBlocked and WaitWords, so everyone is
  // woken and rechecks their own condition.
  cv_.notify_all();
}

void FakeSpeech::WaitBlocked(int n) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return blocked_ >= n; });
}

void FakeSpeech::Map(const std::string& word, std::string text) {
  std::lock_guard lock(mu_);
  map_[word] = std::move(text);
}

void FakeSpeech::SetDelay(base::Sleeper* sleeper, std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  sleeper_ = sleeper;
  delay_ = d;
}

void FakeSpeech::FailNext(base::Error err) {
  std::lock_guard lock(mu_);
  fail_ = std::move(err);
}

void FakeSpeech::WaitWords(size_t n) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return words_.size() >= n; });
}

std::vector<std::string> FakeSpeech::words() {
  std::lock_guard lock(mu_);
  return words_;
}

// `record` decides only whether the word enters words_; holds, delays, failures and mappings apply
// to both entries.
base::Error FakeSpeech::Run(std::span<const float> samples, bool record, std::string* text) {
  const std::string word = FakeText(samples);
  base::Sleeper* sleeper = nullptr;
  std::chrono::milliseconds delay{0};
  {
    std::unique_lock lock(mu_);
    if (held_.count(word) != 0) {
      // Counted and announced before waiting, so WaitBlocked returns while this recognition is
      // still held. The wait gives up mu_, which lets Release in.
      ++blocked_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return held_.count(word) == 0; });
      --blocked_;
    }
    sleeper = sleeper_;
    delay = delay_;
  }
  // Sleeps on copies taken under the lock, with mu_ free, so other recognitions and script changes
  // go on meanwhile.
  if (sleeper != nullptr && delay.count() > 0) sleeper->Sleep(delay);
  std::lock_guard lock(mu_);
  // The exchange clears the error, so just one recognition fails: the first to get here after its
  // hold and delay, a warm-up included. It records no word and leaves `*text` alone.
  if (fail_) return std::exchange(fail_, base::Error());
  if (record) {
    // The word is stored before mapping, so words() shows "a50" even where Map changes the answer.
    words_.push_back(word);
    cv_.notify_all();
  }
  auto mapped = map_.find(word);
  *text = mapped == map_.end() ? word : mapped->second;
  return {};
}

base::Error FakeRecognizer::Transcribe(std::span<const float> samples, std::string* text) {
  return speech_->Run(samples, true, text);
}

base::Error FakeRecognizer::TranscribeWave(std::span<const float> samples, std::string* text) {
  // Not recorded, which keeps the App's warm-up on silence out of words().
  return speech_->Run(samples, false, text);
}

FakeModelLoader::FakeModelLoader() : speech_(std::make_shared<FakeSpeech>()) {}

base::Error FakeModelLoader::LoadRuntime() {
  std::lock_guard lock(mu_);
  return runtime_error_;
}

base::Error FakeModelLoader::LoadRecognizer(const std::string& folder, int threads,
                                            std::shared_ptr<SpeechRecognizer>* out) {
  std::unique_lock lock(mu_);
  ++loads_;
  folder_ = folder;
  threads_ = threads;
  // Announced before the hold is checked, so WaitLoadStarted can return while the load is still
  // held.
  cv_.notify_all();
  cv_.wait(lock, [this] { return !hold_; });
  // Read after the hold, so a test can set it while a load waits. Unlike FailNext's error it
  // stays, failing each load until replaced.
  if (load_error_) return load_error_;
  auto rec = std::make_shared<FakeRecognizer>(speech_);
  // Kept as a weak_ptr so the fake does not prolong the recogniser's life and a test can see it
  // expire after an unload.
  last_ = rec;
  *out = std::move(rec);
  return {};
}

// Ignores HoldLoads and does not count in loads(), but does overwrite the folder and thread count.
base::Error FakeModelLoader::LoadDiarizer(const std::string& folder, int threads,
                                          std::shared_ptr<diarize::Diarizer>* out) {
  std::lock_guard lock(mu_);
  folder_ = folder;
  threads_ = threads;
  if (!diarizer_) return base::Error::New("разметка не загрузилась");
  *out = diarizer_;
  return {};
}

void FakeModelLoader::HoldLoads() {
  std::lock_guard lock(mu_);
  hold_ = true;
}

void FakeModelLoader::ReleaseLoads() {
  std::lock_guard lock(mu_);
  hold_ = false;
  cv_.notify_all();
}

void FakeModelLoader::WaitLoadStarted() {
  std::unique_lock lock(mu_);
  // The count never goes back, so after the first load this returns at once.
  cv_.wait(lock, [this] { return loads_ > 0; });
}

void FakeModelLoader::set_runtime_error(base::Error err) {
  std::lock_guard lock(mu_);
  runtime_error_ = std::move(err);
}

void FakeModelLoader::set_load_error(base::Error err) {
  std::lock_guard lock(mu_);
  load_error_ = std::move(err);
}

void FakeModelLoader::set_diarizer(std::shared_ptr<diarize::Diarizer> d) {
  std::lock_guard lock(mu_);
  diarizer_ = std::move(d);
}

int FakeModelLoader::loads() {
  std::lock_guard lock(mu_);
  return loads_;
}

std::weak_ptr<SpeechRecognizer> FakeModelLoader::last() {
  std::lock_guard lock(mu_);
  return last_;
}

std::string FakeModelLoader::folder() {
  std::lock_guard lock(mu_);
  return folder_;
}

int FakeModelLoader::threads() {
  std::lock_guard lock(mu_);
  return threads_;
}

}  // namespace core
