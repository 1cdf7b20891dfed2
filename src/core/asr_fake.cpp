/*
 * Lets the app run dictation without a microphone or a model: generated noise drives the usual
 * capture path, and each recognised piece of it yields the next line of a prepared list, whatever
 * the sound was. ApplyFakeAsr reads the list from the file named in an environment variable and
 * passes it to ApplyFakeAsrLines, which puts the fakes into the app's dependencies. The list is
 * shared and constant, while each recogniser keeps its own place in it. Diarization is reported as
 * not installed throughout.
 */
#include "core/asr_fake.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "win/files.h"
#include "win/system.h"

namespace core {
namespace {

// Goes round the list: with lines a, b, c the fourth call gives a again. An empty list gives empty
// text, which also avoids a division by zero.
class LineRecognizer : public SpeechRecognizer {
 public:
  explicit LineRecognizer(std::shared_ptr<const std::vector<std::string>> lines)
      : lines_(std::move(lines)) {}

  base::Error Transcribe(std::span<const float>, std::string* text) override {
    // Taking a line and moving on is one step under the lock, so calls from two threads do not get
    // the same position.
    std::lock_guard lock(mu_);
    *text = lines_->empty() ? std::string() : (*lines_)[next_++ % lines_->size()];
    return {};
  }
  // Gives no text and leaves the place in the list alone, so it does not use up a line.
  base::Error TranscribeWave(std::span<const float>, std::string* text) override {
    text->clear();
    return {};
  }

 private:
  const std::shared_ptr<const std::vector<std::string>> lines_;
  std::mutex mu_;
  size_t next_ = 0;  // guarded by mu_
};

// Each load makes a new recogniser, which starts again from the first line.
class LineLoader : public ModelLoader {
 public:
  explicit LineLoader(std::vector<std::string> lines)
      : lines_(std::make_shared<const std::vector<std::string>>(std::move(lines))) {}
  base::Error LoadRuntime() override { return {}; }
  base::Error LoadRecognizer(const std::string&, int,
                             std::shared_ptr<SpeechRecognizer>* out) override {
    *out = std::make_shared<LineRecognizer>(lines_);
    return {};
  }
  base::Error LoadDiarizer(const std::string&, int, std::shared_ptr<diarize::Diarizer>*) override {
    // The out pointer is left untouched, and the error agrees with DiarReady and InstallDiar
    // below.
    return kErrNoDiarModel;
  }

 private:
  const std::shared_ptr<const std::vector<std::string>> lines_;
};

class InstalledEverything : public Installer {
 public:
  bool RuntimeReady(const std::string&) override { return true; }
  bool SpeechReady(const std::string&) override { return true; }
  bool DiarReady(const std::string&) override { return false; }
  bool LegacyRuntime() override { return false; }
  base::Error InstallRuntime(const std::string&, const Config&, setup::Cancel,
                             const setup::Progress&) override {
    return {};
  }
  base::Error InstallSpeech(const std::string&, const Config&, setup::Cancel,
                            const setup::Progress&) override {
    return {};
  }
  base::Error InstallDiar(const std::string&, const Config&, setup::Cancel,
                          const setup::Progress&) override {
    return kErrNoDiarModel;
  }
};

// Noise bursts and pauses in real time, 100 ms a block.
class NoiseSource : public win::AudioIn {
 public:
  explicit NoiseSource(win::AudioHandler handler) : handler_(std::move(handler)) {}
  // The thread uses this object's members and must end before they go; destroying a joinable
  // std::thread would also end the process.
  ~NoiseSource() override { Stop(); }

  base::Error Start() override {
    // Cleared so that a source can be started again after Stop. Stop must come first: assigning
    // over a running thread ends the process.
    stop_.store(0);
    worker_ = std::thread([this] { base::RunGuarded([this] { Run(); }, nullptr); });
    return {};
  }
  void Stop() override {
    // The flag goes up before the join, or Run would not end. The handler runs on this thread, so
    // it must not call Stop, which would wait for itself.
    stop_.store(1);
    if (worker_.joinable()) worker_.join();
  }

 private:
  void Run() {
    // A tenth of a second of samples. The two factors of 10 and the 100 ms sleep below rest on the
    // same length and must change with it.
    constexpr int64_t kBlock = win::kCaptureRate / 10;
    // The fixed seed makes each start produce the same noise.
    std::minstd_rand rng(7);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<float> block(kBlock);
    for (int64_t burst = 0; stop_.load() == 0; ++burst) {
      // Bursts 2, 5, 8 and so on are followed by the long pause, the others by the short one.
      const double pause = burst % 3 == 2 ? kFakeLongPauseSeconds : kFakePauseSeconds;
      // Seconds become whole blocks and the rest is cut off: 0.25 s would be 2 blocks.
      const int64_t loud = static_cast<int64_t>(kFakeBurstSeconds * 10);
      const int64_t total = loud + static_cast<int64_t>(pause * 10);
      for (int64_t i = 0; i < total && stop_.load() == 0; ++i) {
        for (float& v : block) v = i < loud ? noise(rng) : 0.0f;
        // Waiting before the handover delivers a block once its time has passed, as a real device
        // does. The stop flag is passed in so that the wait can end early, and then the block is
        // dropped.
        if (!base::SystemSleeper().Sleep(std::chrono::milliseconds(100), &stop_)) return;
        handler_(block);
      }
    }
  }

  win::AudioHandler handler_;
  std::atomic<int32_t> stop_{0};
  std::thread worker_;
};

}  // namespace

// Source and device name are ignored: any choice in the settings gets the same noise.
void ApplyFakeAsrLines(App::Deps* deps, std::vector<std::string> lines) {
  deps->loader = std::make_shared<LineLoader>(std::move(lines));
  deps->installer = std::make_shared<InstalledEverything>();
  deps->capture = [](CaptureSource, const std::string&, win::AudioHandler handler) {
    return std::unique_ptr<win::AudioIn>(std::make_unique<NoiseSource>(std::move(handler)));
  };
  deps->mic_devices = [] { return std::vector<std::string>{"Шум (проверка)"}; };
}

// Without the variable nothing in deps changes and the result is false. With it the fakes go in
// even if the file can't be read.
bool ApplyFakeAsr(App::Deps* deps) {
  std::optional<std::string> path = win::GetEnv("SLOGAR_FAKE_ASR");
  if (!path) return false;
  std::string bytes;
  std::vector<std::string> lines;
  if (base::Error err = win::ReadFile(*path, &bytes)) {
    // The error becomes the only line, so it shows up as the dictated text.
    lines.push_back(err.text());
  } else {
    size_t start = 0;
    while (start < bytes.size()) {
      size_t end = bytes.find('\n', start);
      // The last line counts even without a line feed at its end.
      if (end == std::string::npos) end = bytes.size();
      std::string line = bytes.substr(start, end - start);
      // The CR goes before the check for emptiness, so a blank CRLF line is skipped: "a\r\n\r\nb"
      // gives a and b.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(std::move(line));
      start = end + 1;
    }
  }
  ApplyFakeAsrLines(deps, std::move(lines));
  return true;
}

}  // namespace core
