#include "win/audio_fake.h"

#include <algorithm>
#include <thread>

namespace win {

// Close one Mic before opening the next: the owner has a single `mic_` pointer and a single queue,
// and the destructor clears both.
class FakeAudio::Mic : public audio::MicStream {
 public:
  explicit Mic(FakeAudio& owner) : owner_(owner) {}
  ~Mic() override {
    std::lock_guard<std::mutex> lock(owner_.mu_);
    owner_.mic_ = nullptr;
    owner_.fed_.clear();
    owner_.logLocked("mic closed");
  }
  void Wait(std::chrono::milliseconds,
            const std::function<void(std::span<const uint8_t>)>& fn) override {
    std::deque<std::vector<uint8_t>> blocks;
    {
      std::unique_lock<std::mutex> lock(owner_.mu_);
      // The condition looks at stored state, so a Feed or Wake that came before this call is not
      // lost.
      owner_.cv_.wait(lock, [&] { return !owner_.fed_.empty() || owner_.woken_; });
      // One Wake ends one Wait. If blocks are queued as well, the same return hands them out.
      owner_.woken_ = false;
      // Taking the whole queue lets `fn` run unlocked, so it may call back into FakeAudio; blocks
      // fed meanwhile are left for the next Wait.
      blocks.swap(owner_.fed_);
    }
    for (const auto& b : blocks) fn(b);
  }
  void Wake() override {
    std::lock_guard<std::mutex> lock(owner_.mu_);
    owner_.woken_ = true;
    owner_.cv_.notify_all();
  }

 private:
  FakeAudio& owner_;
};

class FakeAudio::Stream : public audio::RenderStream {
 public:
  Stream(FakeAudio& owner, std::string id) : owner_(owner), id_(std::move(id)) {}
  ~Stream() override {
    std::lock_guard<std::mutex> lock(owner_.mu_);
    Device& d = owner_.devices_[id_];
    d.open = false;
    // Packets not yet drained are dropped, so a reopened device starts empty.
    d.packets.clear();
    owner_.logLocked("close " + id_);
  }
  bool Drain(const std::function<void(std::span<const uint8_t>, int64_t, bool)>& fn) override {
    std::deque<Device::Packet> packets;
    {
      std::lock_guard<std::mutex> lock(owner_.mu_);
      Device& d = owner_.devices_[id_];
      // Packets queued before the device vanished are not delivered.
      if (d.gone) return false;
      packets.swap(d.packets);
    }
    for (const auto& p : packets) fn(p.bytes, p.frames, p.silent);
    // Logged after the callbacks return, so a test that sees "drained" knows the packets were
    // handled. An empty pass leaves no entry.
    if (!packets.empty()) {
      std::lock_guard<std::mutex> lock(owner_.mu_);
      owner_.logLocked("drained " + id_);
    }
    return true;
  }

 private:
  FakeAudio& owner_;
  std::string id_;
};

class FakeAudio::Session : public audio::RenderSession {
 public:
  explicit Session(FakeAudio& owner) : owner_(owner) {}
  ~Session() override {
    std::lock_guard<std::mutex> lock(owner_.mu_);
    owner_.logLocked("release");
  }
  audio::RenderIds DefaultRenderIds() override {
    std::lock_guard<std::mutex> lock(owner_.mu_);
    owner_.logLocked("ids");
    return owner_.defaults_;
  }
  audio::LoopFault OpenStream(const std::string& id, std::unique_ptr<audio::RenderStream>* out,
                              audio::StreamFormat* format) override {
    // `*out` must not already hold a Stream: replacing it here would run a destructor that takes
    // this same non-recursive mutex.
    std::lock_guard<std::mutex> lock(owner_.mu_);
    auto it = owner_.devices_.find(id);
    // Refused opens return before the log call, so "open" entries stand for successful ones.
    if (it == owner_.devices_.end() || it->second.gone) return audio::LoopFault::kActivate;
    if (it->second.open_fault != audio::LoopFault::kNone) return it->second.open_fault;
    it->second.open = true;
    *format = it->second.format;
    *out = std::make_unique<Stream>(owner_, id);
    owner_.logLocked("open " + id);
    return audio::LoopFault::kNone;
  }

 private:
  FakeAudio& owner_;
};

FakeAudio::~FakeAudio() = default;

// The caller holds `mu_`. The condition variable is shared with Mic::Wait, which checks its own
// condition again and sleeps on; notify_all is needed because the waiters want different things.
void FakeAudio::logLocked(std::string entry) {
  log_.push_back(std::move(entry));
  cv_.notify_all();
}

void FakeAudio::SetMicNames(std::vector<std::string> names) {
  std::lock_guard<std::mutex> lock(mu_);
  names_ = std::move(names);
}

void FakeAudio::SetMicResult(int index, audio::MicResult result) {
  std::lock_guard<std::mutex> lock(mu_);
  // A result whose fault is kNone makes the index open normally again.
  mic_results_[index] = result;
}

void FakeAudio::Feed(std::vector<uint8_t> block) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!mic_) return;
  fed_.push_back(std::move(block));
  cv_.notify_all();
}

bool FakeAudio::MicOpen() {
  std::lock_guard<std::mutex> lock(mu_);
  return mic_ != nullptr;
}

void FakeAudio::SetRenderFault(audio::LoopFault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  render_fault_ = fault;
}

void FakeAudio::AddDevice(const std::string& id, audio::StreamFormat format,
                          audio::LoopFault open_fault) {
  std::lock_guard<std::mutex> lock(mu_);
  // Adding a known id again brings back a vanished device with the new format; its open flag and
  // queued packets stay as they are.
  Device& d = devices_[id];
  d.format = format;
  d.open_fault = open_fault;
  d.gone = false;
}

void FakeAudio::SetDefaults(audio::RenderIds ids) {
  std::lock_guard<std::mutex> lock(mu_);
  defaults_ = std::move(ids);
}

void FakeAudio::Play(const std::string& id, std::vector<uint8_t> bytes, int64_t frames,
                     bool silent) {
  std::lock_guard<std::mutex> lock(mu_);
  Device& d = devices_[id];
  if (!d.open) return;
  d.packets.push_back({std::move(bytes), frames, silent});
}

void FakeAudio::Vanish(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only marks the device: OpenStreams still counts it until its Stream is destroyed.
  devices_[id].gone = true;
}

int FakeAudio::OpenStreams() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(
      std::count_if(devices_.begin(), devices_.end(), [](const auto& d) { return d.second.open; }));
}

std::vector<std::string> FakeAudio::Log() {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

int FakeAudio::Count(const std::string& entry) {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(std::count(log_.begin(), log_.end(), entry));
}

bool FakeAudio::WaitFor(const std::string& entry, int times) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(20),
                      [&] { return std::count(log_.begin(), log_.end(), entry) >= times; });
}

std::vector<std::string> FakeAudio::MicNames() {
  std::lock_guard<std::mutex> lock(mu_);
  return names_;
}

audio::MicResult FakeAudio::OpenMic(int index, std::unique_ptr<audio::MicStream>* out) {
  std::lock_guard<std::mutex> lock(mu_);
  // Logged before the outcome is known, so failed attempts show up too.
  logLocked("mic " + std::to_string(index));
  auto it = mic_results_.find(index);
  if (it != mic_results_.end() && it->second.fault != audio::Fault::kNone) return it->second;
  auto mic = std::make_unique<Mic>(*this);
  mic_ = mic.get();
  // A Wake left over from an earlier microphone must not end the new one's first Wait.
  woken_ = false;
  *out = std::move(mic);
  return {};
}

void FakeAudio::ThreadEnter() {
  std::lock_guard<std::mutex> lock(mu_);
  logLocked("enter");
}

void FakeAudio::ThreadExit() {
  std::lock_guard<std::mutex> lock(mu_);
  logLocked("exit");
}

audio::LoopFault FakeAudio::OpenRender(std::unique_ptr<audio::RenderSession>* out) {
  std::lock_guard<std::mutex> lock(mu_);
  logLocked("render");
  if (render_fault_ != audio::LoopFault::kNone) return render_fault_;
  *out = std::make_unique<Session>(*this);
  return audio::LoopFault::kNone;
}

AudioHandler SampleSink::Handler() {
  // The handler keeps a pointer to the sink, which must outlive it. Samples are copied because a
  // span only borrows the caller's memory.
  return [this](std::span<const float> block) {
    std::lock_guard<std::mutex> lock(mu_);
    blocks_.emplace_back(block.begin(), block.end());
    cv_.notify_all();
  };
}

bool SampleSink::WaitBlocks(size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return blocks_.size() >= n; });
}

std::vector<std::vector<float>> SampleSink::Blocks() {
  std::lock_guard<std::mutex> lock(mu_);
  return blocks_;
}

std::vector<float> SampleSink::Samples() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<float> all;
  for (const auto& b : blocks_) all.insert(all.end(), b.begin(), b.end());
  return all;
}

std::vector<uint8_t> Pcm16(std::initializer_list<int> samples) {
  std::vector<uint8_t> b;
  for (int x : samples) {
    // The unsigned step keeps the sign out of the shift: −2 becomes 0xfffe and is stored as fe,
    // ff.
    auto u = static_cast<uint16_t>(static_cast<int16_t>(x));
    b.push_back(static_cast<uint8_t>(u & 0xff));
    b.push_back(static_cast<uint8_t>(u >> 8));
  }
  return b;
}

bool AdvanceUntil(base::FakeClock& clock, const std::function<bool()>& done) {
  // The limit is 200 s of fake time and at least 20 s of real sleep. `done` is tested before each
  // step, so a condition that already holds leaves the clock alone.
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    clock.Advance(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace win
