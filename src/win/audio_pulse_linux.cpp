// The sound service on Linux: PulseAudio, or PipeWire through its pulse
// server. Every source has a connection of its own (a threaded main loop and
// a context); the main loop's callbacks only copy audio into a bounded queue,
// and the portable workers take it from there, never under the Pulse lock.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "win/audio_backend.h"
#include "win/capture.h"
#include "win/sound.h"

namespace win::audio {
namespace {

constexpr std::chrono::milliseconds kOpenLimit{5000};
constexpr std::chrono::milliseconds kListLimit{1000};
constexpr int64_t kMicBlock = 640;  // bytes: 320 samples, 20 ms

std::chrono::steady_clock::time_point After(std::chrono::milliseconds d) {
  return std::chrono::steady_clock::now() + d;
}

// A threaded main loop with one context. Calls marked "locked" need the main
// loop's lock held (Lock below).
class Connection {
 public:
  Connection() : loop_(pa_threaded_mainloop_new()) {}
  ~Connection() {
    if (!loop_) return;
    if (ctx_) {
      pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      pa_threaded_mainloop_unlock(loop_);
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  class Lock {
   public:
    explicit Lock(Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Connects by the deadline, without starting a server. False when no
  // server answers.
  bool Open(std::chrono::steady_clock::time_point deadline) {
    if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) return false;
    Lock lock(*this);
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Slogar");
    if (!ctx_) return false;
    pa_context_set_state_callback(ctx_, &Connection::OnState, this);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    WaitUntil(deadline, [&] {
      return pa_context_get_state(ctx_) != PA_CONTEXT_CONNECTING &&
             pa_context_get_state(ctx_) != PA_CONTEXT_AUTHORIZING &&
             pa_context_get_state(ctx_) != PA_CONTEXT_SETTING_NAME &&
             pa_context_get_state(ctx_) != PA_CONTEXT_UNCONNECTED;
    });
    return pa_context_get_state(ctx_) == PA_CONTEXT_READY;
  }

  // Locked. True while the connection works.
  bool Good() { return ctx_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY; }
  pa_context* ctx() { return ctx_; }
  int Errno() { return ctx_ ? pa_context_errno(ctx_) : PA_ERR_CONNECTIONREFUSED; }

  // Locked. Waits for `done`, the deadline, or the end of the connection.
  template <typename Done>
  void WaitUntil(std::chrono::steady_clock::time_point deadline, Done done) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    timed_out_ = false;
    pa_time_event* timer = pa_context_rttime_new(
        ctx_, pa_rtclock_now() + static_cast<pa_usec_t>(left.count()), &Connection::OnTimer, this);
    while (!done() && !timed_out_) {
      auto state = pa_context_get_state(ctx_);
      if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
      pa_threaded_mainloop_wait(loop_);
    }
    if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  }

  // Locked. Runs an operation to its end (or the deadline); false when it
  // did not complete.
  bool Finish(pa_operation* op, std::chrono::steady_clock::time_point deadline) {
    if (!op) return false;
    WaitUntil(deadline, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

  // Callbacks' way to wake a waiter.
  void Signal() { pa_threaded_mainloop_signal(loop_, 0); }

 private:
  static void OnState(pa_context*, void* self) { static_cast<Connection*>(self)->Signal(); }
  static void OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* c = static_cast<Connection*>(self);
    c->timed_out_ = true;
    c->Signal();
  }

  pa_threaded_mainloop* loop_;
  pa_context* ctx_ = nullptr;
  bool timed_out_ = false;  // under the main loop's lock
};

struct SourceInfo {
  std::string name;
  std::string description;
  bool monitor = false;
  int rate = 0;
  int channels = 0;
};

// Locked. The sources in the server's order; false when the list failed.
bool ListSources(Connection& c, std::chrono::steady_clock::time_point deadline,
                 std::vector<SourceInfo>* out) {
  struct Ctx {
    Connection* c;
    std::vector<SourceInfo>* out;
  } ctx{&c, out};
  auto cb = [](pa_context*, const pa_source_info* i, int eol, void* p) {
    auto* x = static_cast<Ctx*>(p);
    if (eol == 0 && i) {
      x->out->push_back({i->name ? i->name : "", i->description ? i->description : "",
                         i->monitor_of_sink != PA_INVALID_INDEX,
                         static_cast<int>(i->sample_spec.rate), i->sample_spec.channels});
    }
    x->c->Signal();
  };
  return c.Finish(pa_context_get_source_info_list(c.ctx(), cb, &ctx), deadline);
}

// Locked. The default sink's and source's names.
bool ServerDefaults(Connection& c, std::chrono::steady_clock::time_point deadline,
                    std::string* sink, std::string* source) {
  struct Ctx {
    Connection* c;
    std::string* sink;
    std::string* source;
  } ctx{&c, sink, source};
  auto cb = [](pa_context*, const pa_server_info* i, void* p) {
    auto* x = static_cast<Ctx*>(p);
    if (i) {
      *x->sink = i->default_sink_name ? i->default_sink_name : "";
      *x->source = i->default_source_name ? i->default_source_name : "";
    }
    x->c->Signal();
  };
  return c.Finish(pa_context_get_server_info(c.ctx(), cb, &ctx), deadline);
}

// Recorded bytes between the main loop and a worker: a fixed ring that keeps
// the newest `capacity` bytes. Thread-safe.
class ByteQueue {
 public:
  ByteQueue(int64_t capacity, int64_t unit) : ring_(static_cast<size_t>(capacity)), unit_(unit) {}

  // `data` null: a hole of `n` bytes, queued as zeros.
  void Append(const void* data, int64_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    const auto cap = static_cast<int64_t>(ring_.size());
    const auto* src = static_cast<const uint8_t*>(data);
    if (n > cap) {
      if (src) src += n - cap;
      n = cap;
    }
    int64_t over = size_ + n - cap;
    if (over > 0) {
      over = (over + unit_ - 1) / unit_ * unit_;  // drop whole frames
      over = std::min(over, size_);
      head_ = (head_ + over) % cap;
      size_ -= over;
    }
    int64_t at = (head_ + size_) % cap;
    for (int64_t i = 0; i < n; ++i) {
      ring_[static_cast<size_t>(at)] = src ? src[i] : 0;
      at = at + 1 == cap ? 0 : at + 1;
    }
    size_ += n;
    // A source may post several packets per block the waiter takes; only the
    // one that completes its block wakes it.
    const bool enough = size_ >= want_;
    lock.unlock();
    if (enough) cv_.notify_all();
  }

  // Waits until `min` bytes are queued, the timeout passes or Wake.
  void Await(std::chrono::milliseconds timeout, int64_t min) {
    std::unique_lock<std::mutex> lock(mu_);
    want_ = min;
    cv_.wait_for(lock, timeout, [&] { return size_ >= min || woken_; });
    woken_ = false;
  }

  void Wake() {
    std::lock_guard<std::mutex> lock(mu_);
    woken_ = true;
    cv_.notify_all();
  }

  // Moves up to out->size() bytes, whole units only, into *out; how many.
  int64_t Take(std::vector<uint8_t>* out) {
    std::lock_guard<std::mutex> lock(mu_);
    const auto cap = static_cast<int64_t>(ring_.size());
    int64_t n = std::min(size_, static_cast<int64_t>(out->size()));
    n -= n % unit_;
    for (int64_t i = 0; i < n; ++i) {
      (*out)[static_cast<size_t>(i)] = ring_[static_cast<size_t>(head_)];
      head_ = head_ + 1 == cap ? 0 : head_ + 1;
    }
    size_ -= n;
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<uint8_t> ring_;  // guarded by mu_
  int64_t head_ = 0;           // guarded by mu_
  int64_t size_ = 0;           // guarded by mu_
  bool woken_ = false;         // guarded by mu_
  int64_t want_ = 1;           // guarded by mu_; the waiter's last `min`
  const int64_t unit_;
};

// A record stream on a connection, feeding a ByteQueue.
class Recorder {
 public:
  Recorder(Connection& c, int64_t capacity, int64_t unit) : c_(c), queue_(capacity, unit) {}
  ~Recorder() {
    if (!stream_) return;
    Connection::Lock lock(c_);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Locked. Records `source` in `spec`; the Pulse error code, or 0.
  int Connect(const std::string& source, const pa_sample_spec& spec, uint32_t fragsize,
              std::chrono::steady_clock::time_point deadline) {
    stream_ = pa_stream_new(c_.ctx(), "Slogar", &spec, nullptr);
    if (!stream_) return c_.Errno();
    pa_stream_set_state_callback(stream_, &Recorder::OnState, this);
    pa_stream_set_read_callback(stream_, &Recorder::OnRead, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = fragsize;
    // Never moved: a stream whose device goes away must die, not slide over
    // to another source (such as the microphone).
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return c_.Errno();
    c_.WaitUntil(deadline, [&] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; });
    if (pa_stream_get_state(stream_) == PA_STREAM_READY) return 0;
    int err = c_.Errno();
    return err != 0 ? err : PA_ERR_TIMEOUT;
  }

  // Locked. True while the stream records.
  bool Alive() { return c_.Good() && stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY; }
  ByteQueue& queue() { return queue_; }

 private:
  static void OnState(pa_stream*, void* self) { static_cast<Recorder*>(self)->c_.Signal(); }
  static void OnRead(pa_stream* s, size_t, void* self) {
    auto* r = static_cast<Recorder*>(self);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;  // nothing to drop at size 0
      r->queue_.Append(data, static_cast<int64_t>(n));         // null data: a hole, zeros
      pa_stream_drop(s);
    }
    r->c_.Signal();
  }

  Connection& c_;
  pa_stream* stream_ = nullptr;
  ByteQueue queue_;
};

MicResult PulseFault(int err) {
  switch (err) {
    case PA_ERR_NOENTITY:
      return {Fault::kNotFound, err, "pulse"};
    case PA_ERR_BUSY:
      return {Fault::kBusy, err, "pulse"};
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
      return {Fault::kNoServer, err, "pulse"};
    default:
      return {Fault::kOther, err, "pulse"};
  }
}

class PulseMic : public MicStream {
 public:
  PulseMic() : recorder_(conn_, 32000, 2), block_(kMicBlock) {}

  MicResult Open(int index) {
    auto deadline = After(kOpenLimit);
    if (!conn_.Open(deadline)) return {Fault::kNoServer, PA_ERR_CONNECTIONREFUSED, "pulse"};
    Connection::Lock lock(conn_);
    std::vector<SourceInfo> sources;
    if (!ListSources(conn_, deadline, &sources)) return PulseFault(conn_.Errno());
    std::string name;
    if (index >= 0) {
      std::vector<SourceInfo> mics;
      for (auto& s : sources) {
        if (!s.monitor) mics.push_back(s);
      }
      if (index >= static_cast<int>(mics.size()))
        return {Fault::kNotFound, PA_ERR_NOENTITY, "pulse"};
      name = mics[static_cast<size_t>(index)].name;
    } else {
      std::string sink;
      if (!ServerDefaults(conn_, deadline, &sink, &name)) return PulseFault(conn_.Errno());
      auto it = std::find_if(sources.begin(), sources.end(),
                             [&](const SourceInfo& s) { return s.name == name; });
      // The default input may be the speakers' monitor: never record that.
      if (it == sources.end() || it->monitor) return {Fault::kNotFound, PA_ERR_NOENTITY, "pulse"};
    }
    pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    if (int err = recorder_.Connect(name, spec, kMicBlock, deadline)) return PulseFault(err);
    return {};
  }

  void Wait(std::chrono::milliseconds timeout,
            const std::function<void(std::span<const uint8_t>)>& fn) override {
    recorder_.queue().Await(timeout, kMicBlock);
    while (recorder_.queue().Take(&block_) == kMicBlock) fn(block_);
  }

  void Wake() override { recorder_.queue().Wake(); }

 private:
  Connection conn_;  // outlives the recorder
  Recorder recorder_;
  std::vector<uint8_t> block_;  // whole 20 ms blocks; a remainder waits in the queue
};

class PulseStream : public RenderStream {
 public:
  PulseStream(Connection& c, int64_t frame_bytes, int rate)
      : recorder_(c, frame_bytes * rate, frame_bytes),
        conn_(c),
        frame_bytes_(frame_bytes),
        chunk_(static_cast<size_t>(frame_bytes * 1024)) {}

  Recorder& recorder() { return recorder_; }

  bool Drain(const std::function<void(std::span<const uint8_t>, int64_t, bool)>& fn) override {
    {
      Connection::Lock lock(conn_);
      if (!recorder_.Alive()) return false;
    }
    for (;;) {
      int64_t n = recorder_.queue().Take(&chunk_);
      if (n == 0) return true;
      fn(std::span<const uint8_t>(chunk_.data(), static_cast<size_t>(n)), n / frame_bytes_, false);
    }
  }

 private:
  Recorder recorder_;
  Connection& conn_;
  const int64_t frame_bytes_;
  std::vector<uint8_t> chunk_;  // reused for every packet
};

class PulseSession : public RenderSession {
 public:
  LoopFault Open() {
    return conn_.Open(After(kOpenLimit)) ? LoopFault::kNone : LoopFault::kNoServer;
  }

  // The default sink plays for every role.
  RenderIds DefaultRenderIds() override {
    Connection::Lock lock(conn_);
    std::string sink, source;
    if (!ServerDefaults(conn_, After(kOpenLimit), &sink, &source)) return {};
    return {sink, sink};
  }

  LoopFault OpenStream(const std::string& id, std::unique_ptr<RenderStream>* out,
                       StreamFormat* format) override {
    auto deadline = After(kOpenLimit);
    Connection::Lock lock(conn_);
    struct Ctx {
      Connection* c;
      std::string monitor;
    } ctx{&conn_, ""};
    auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* p) {
      auto* x = static_cast<Ctx*>(p);
      if (eol == 0 && i && i->monitor_source_name) x->monitor = i->monitor_source_name;
      x->c->Signal();
    };
    if (!conn_.Finish(pa_context_get_sink_info_by_name(conn_.ctx(), id.c_str(), cb, &ctx),
                      deadline) ||
        ctx.monitor.empty()) {
      return LoopFault::kActivate;
    }
    std::vector<SourceInfo> sources;
    if (!ListSources(conn_, deadline, &sources)) return LoopFault::kMixFormat;
    auto it = std::find_if(sources.begin(), sources.end(),
                           [&](const SourceInfo& s) { return s.name == ctx.monitor; });
    if (it == sources.end()) return LoopFault::kMixFormat;
    // The monitor's own rate and channels, as 32-bit floats: nothing is
    // converted by the server.
    *format = {it->channels, it->rate, 32, true};
    const int64_t frame_bytes = 4 * static_cast<int64_t>(std::max(it->channels, 1));
    auto stream = std::make_unique<PulseStream>(conn_, frame_bytes, std::max(it->rate, 1));
    if (!FormatAccepted(*format)) {
      // Left unconnected: the sources refuse the format and close it.
      *out = std::move(stream);
      return LoopFault::kNone;
    }
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(it->rate),
                        static_cast<uint8_t>(it->channels)};
    const auto fragsize = static_cast<uint32_t>(frame_bytes * it->rate / 50);  // 20 ms
    if (stream->recorder().Connect(ctx.monitor, spec, fragsize, deadline) != 0)
      return LoopFault::kStart;
    *out = std::move(stream);
    return LoopFault::kNone;
  }

 private:
  Connection conn_;
};

class PulseBackend : public Backend {
 public:
  std::vector<std::string> MicNames() override {
    auto deadline = After(kListLimit);
    Connection conn;
    if (!conn.Open(deadline)) return {};
    Connection::Lock lock(conn);
    std::vector<SourceInfo> sources;
    if (!ListSources(conn, deadline, &sources)) return {};
    std::vector<std::string> names;
    for (auto& s : sources) {
      if (!s.monitor) names.push_back(s.description);
    }
    return names;
  }

  MicResult OpenMic(int index, std::unique_ptr<MicStream>* out) override {
    auto mic = std::make_unique<PulseMic>();
    MicResult r = mic->Open(index);
    if (r.fault == Fault::kNone) *out = std::move(mic);
    return r;
  }

  void ThreadEnter() override {}
  void ThreadExit() override {}

  LoopFault OpenRender(std::unique_ptr<RenderSession>* out) override {
    auto session = std::make_unique<PulseSession>();
    LoopFault f = session->Open();
    if (f == LoopFault::kNone) *out = std::move(session);
    return f;
  }
};

// Plays each sound on a fresh playback stream of one connection, kept while
// it works, and waits for the server to have played it.
class PulseSpeaker : public Speaker {
  static constexpr int64_t kLeadMs = 50;

 public:
  base::Error Play(const Pcm& pcm) override {
    if (conn_) {
      Connection::Lock lock(*conn_);
      if (!conn_->Good()) conn_.reset();  // the server went away: connect again
    }
    if (!conn_) {
      auto conn = std::make_unique<Connection>();
      if (!conn->Open(After(kOpenLimit))) return kErrNoSoundServer;
      conn_ = std::move(conn);
    }
    Connection::Lock lock(*conn_);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(kSoundRate), 1};
    pa_stream* stream = pa_stream_new(conn_->ctx(), "Slogar", &spec, nullptr);
    if (!stream) return Failed();
    auto signal = [](pa_stream*, void* c) { static_cast<Connection*>(c)->Signal(); };
    pa_stream_set_state_callback(stream, signal, conn_.get());
    base::Error err = Write(stream, *pcm);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    return err;
  }

 private:
  // Locked.
  base::Error Write(pa_stream* stream, const std::vector<float>& pcm) {
    // A short buffer: the drain below then waits for the sound, not for
    // the server's default two seconds of latency.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(kSoundRate * sizeof(float) * 3 / 10);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) <
        0) {
      return Failed();
    }
    conn_->WaitUntil(After(kOpenLimit),
                     [&] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; });
    if (pa_stream_get_state(stream) != PA_STREAM_READY) return Failed();
    // A device that wakes for the stream (or a sink that rewinds to mix it
    // in) may swallow its first milliseconds: a little silence goes first.
    const std::vector<float> lead(static_cast<size_t>(kSoundRate * kLeadMs / 1000), 0.0f);
    for (const std::vector<float>* part : {&lead, &pcm}) {
      if (pa_stream_write(stream, part->data(), part->size() * sizeof(float), nullptr, 0,
                          PA_SEEK_RELATIVE) < 0) {
        return Failed();
      }
    }
    // A sound shorter than the prebuffer starts only when asked to.
    auto done = [](pa_stream*, int, void* c) { static_cast<Connection*>(c)->Signal(); };
    conn_->Finish(pa_stream_trigger(stream, done, conn_.get()), After(kOpenLimit));
    const auto length =
        std::chrono::milliseconds(kLeadMs + static_cast<int64_t>(pcm.size()) * 1000 / kSoundRate);
    if (!conn_->Finish(pa_stream_drain(stream, done, conn_.get()), After(length + kOpenLimit)))
      return Failed();
    return {};
  }

  // Locked.
  base::Error Failed() {
    return base::Error::New("звук не воспроизводится (pulse " + std::to_string(conn_->Errno()) +
                            ")");
  }

  std::unique_ptr<Connection> conn_;
};

}  // namespace

Backend& SystemBackend() {
  static PulseBackend backend;
  return backend;
}

}  // namespace win::audio

namespace win {

std::unique_ptr<Speaker> NewSystemSpeaker() { return std::make_unique<audio::PulseSpeaker>(); }

}  // namespace win
