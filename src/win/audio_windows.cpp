// The sound service on Windows. The microphone is wave-in (winmm, loaded
// from System32 at run time): 16-bit PCM mono at 16000 Hz into four 640-byte
// buffers, CALLBACK_EVENT on an auto-reset event, finished buffers handed
// out and queued again in queue order (QueueOrder). The system sound is Core
// Audio: the default render endpoints of the console and communications
// roles, each opened for shared-mode loopback capture (200 ms buffer) and
// drained packet by packet. Published interfaces as mingw-w64 declares them.
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <mmsystem.h>
#include <objbase.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "win/audio_backend.h"
#include "win/com_windows.h"
#include "win/dynlib.h"

namespace win::audio {
namespace {

// The wave-in calls, found once in winmm.dll.
struct WaveIn {
  decltype(&::waveInGetNumDevs) GetNumDevs = nullptr;
  decltype(&::waveInGetDevCapsW) GetDevCaps = nullptr;
  decltype(&::waveInOpen) Open = nullptr;
  decltype(&::waveInPrepareHeader) Prepare = nullptr;
  decltype(&::waveInUnprepareHeader) Unprepare = nullptr;
  decltype(&::waveInAddBuffer) AddBuffer = nullptr;
  decltype(&::waveInStart) Start = nullptr;
  decltype(&::waveInStop) Stop = nullptr;
  decltype(&::waveInReset) Reset = nullptr;
  decltype(&::waveInClose) Close = nullptr;
};

template <typename F>
bool Find(const DynLib& lib, const char* name, F* fn) {
  void* p = nullptr;
  if (lib.Symbol(name, &p)) return false;
  *fn = reinterpret_cast<F>(p);
  return true;
}

// Null when winmm or one of its calls is missing.
const WaveIn* Winmm() {
  static const WaveIn* table = []() -> const WaveIn* {
    std::unique_ptr<DynLib> lib;
    if (DynLib::OpenSystem("winmm.dll", &lib)) return nullptr;
    static WaveIn w;
    bool ok = Find(*lib, "waveInGetNumDevs", &w.GetNumDevs) &&
              Find(*lib, "waveInGetDevCapsW", &w.GetDevCaps) && Find(*lib, "waveInOpen", &w.Open) &&
              Find(*lib, "waveInPrepareHeader", &w.Prepare) &&
              Find(*lib, "waveInUnprepareHeader", &w.Unprepare) &&
              Find(*lib, "waveInAddBuffer", &w.AddBuffer) && Find(*lib, "waveInStart", &w.Start) &&
              Find(*lib, "waveInStop", &w.Stop) && Find(*lib, "waveInReset", &w.Reset) &&
              Find(*lib, "waveInClose", &w.Close);
    if (!ok) return nullptr;
    lib->Leak();  // the table points into it for the rest of the run
    return &w;
  }();
  return table;
}

std::string FromWide(const wchar_t* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return base::utf8::FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

constexpr int kBuffers = 4;
constexpr DWORD kBufferBytes = 640;  // 320 samples, 20 ms

class WaveInStream : public MicStream {
 public:
  ~WaveInStream() override {
    if (h_ != nullptr) {
      w_->Stop(h_);
      w_->Reset(h_);  // hands every queued buffer back
      for (int i = 0; i < prepared_; ++i) w_->Unprepare(h_, &hdrs_[i], sizeof(WAVEHDR));
      w_->Close(h_);
    }
    if (data_ != nullptr) ::CloseHandle(data_);
    if (wake_ != nullptr) ::CloseHandle(wake_);
  }

  MicResult Open(const WaveIn* w, int index) {
    w_ = w;
    data_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (data_ == nullptr || wake_ == nullptr)
      return {Fault::kOther, static_cast<int>(::GetLastError()), "winmm"};
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 16000;
    format.nAvgBytesPerSec = 32000;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    UINT device = index < 0 ? WAVE_MAPPER : static_cast<UINT>(index);
    MMRESULT rc =
        w_->Open(&h_, device, &format, reinterpret_cast<DWORD_PTR>(data_), 0, CALLBACK_EVENT);
    if (rc != MMSYSERR_NOERROR) {
      h_ = nullptr;
      return MmFault(static_cast<int>(rc));
    }
    for (int i = 0; i < kBuffers; ++i) {
      WAVEHDR& hdr = hdrs_[i];
      hdr = WAVEHDR{};
      hdr.lpData = reinterpret_cast<LPSTR>(bufs_[i].data());
      hdr.dwBufferLength = kBufferBytes;
      rc = w_->Prepare(h_, &hdr, sizeof(WAVEHDR));
      if (rc != MMSYSERR_NOERROR) return MmFault(static_cast<int>(rc));
      ++prepared_;
      rc = w_->AddBuffer(h_, &hdr, sizeof(WAVEHDR));
      if (rc != MMSYSERR_NOERROR) return MmFault(static_cast<int>(rc));
    }
    rc = w_->Start(h_);
    if (rc != MMSYSERR_NOERROR) return MmFault(static_cast<int>(rc));
    return {};
  }

  void Wait(std::chrono::milliseconds timeout,
            const std::function<void(std::span<const uint8_t> block)>& fn) override {
    HANDLE events[2] = {data_, wake_};
    ::WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(timeout.count()));
    // The driver sets WHDR_DONE from its own thread.
    auto done = [this](int i) {
      return (static_cast<volatile DWORD&>(hdrs_[i].dwFlags) & WHDR_DONE) != 0;
    };
    order_.Drain(done, [&](int i) {
      WAVEHDR& hdr = hdrs_[i];
      DWORD n = std::min<DWORD>(hdr.dwBytesRecorded, kBufferBytes);
      if (n >= 2) fn(std::span<const uint8_t>(bufs_[i].data(), n));
      hdr.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
      hdr.dwBytesRecorded = 0;
      // A buffer the driver refuses is simply no longer used.
      return w_->AddBuffer(h_, &hdr, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
    });
  }

  void Wake() override { ::SetEvent(wake_); }

 private:
  const WaveIn* w_ = nullptr;
  HWAVEIN h_ = nullptr;
  HANDLE data_ = nullptr;  // signalled by the driver
  HANDLE wake_ = nullptr;  // signalled by Wake
  std::array<WAVEHDR, kBuffers> hdrs_{};
  std::array<std::array<uint8_t, kBufferBytes>, kBuffers> bufs_{};
  int prepared_ = 0;
  QueueOrder order_{kBuffers};
};

// The float flag, channels, rate and sample width of a mix format.
StreamFormat ReadFormat(const WAVEFORMATEX& f) {
  StreamFormat out;
  out.channels = f.nChannels;
  out.rate = static_cast<int>(f.nSamplesPerSec);
  out.bits = f.wBitsPerSample;
  if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    out.is_float = true;
  } else if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= 22) {
    const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
    out.is_float = (ext.SubFormat.Data1 & 0xFFFF) == WAVE_FORMAT_IEEE_FLOAT;
  }
  return out;
}

class LoopbackStream : public RenderStream {
 public:
  ~LoopbackStream() override {
    capture_.Reset();
    if (client_) {
      if (started_) client_->Stop();
      client_.Reset();
    }
    if (format_ != nullptr) ::CoTaskMemFree(format_);
  }

  LoopFault Open(IMMDevice* device, StreamFormat* format) {
    if (FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.OutVoid()))) {
      return LoopFault::kActivate;
    }
    if (FAILED(client_->GetMixFormat(&format_)) || format_ == nullptr) {
      return LoopFault::kMixFormat;
    }
    *format = ReadFormat(*format_);
    // The sources refuse it and close the stream.
    if (!FormatAccepted(*format)) return LoopFault::kNone;
    block_ = format_->nBlockAlign;
    constexpr REFERENCE_TIME kBuffer = 2000000;  // 200 ms in 100 ns units
    if (FAILED(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, kBuffer,
                                   0, format_, nullptr))) {
      return LoopFault::kInitialize;
    }
    if (FAILED(client_->GetService(__uuidof(IAudioCaptureClient), capture_.OutVoid()))) {
      return LoopFault::kService;
    }
    if (FAILED(client_->Start())) return LoopFault::kStart;
    started_ = true;
    return LoopFault::kNone;
  }

  bool Drain(const std::function<void(std::span<const uint8_t> bytes, int64_t frames, bool silent)>&
                 fn) override {
    if (!capture_) return false;
    for (;;) {
      UINT32 packet = 0;
      if (FAILED(capture_->GetNextPacketSize(&packet))) return false;
      if (packet == 0) return true;
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      if (FAILED(capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) return false;
      std::span<const uint8_t> bytes;
      if (data != nullptr) bytes = {data, static_cast<size_t>(frames) * block_};
      fn(bytes, frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0);
      capture_->ReleaseBuffer(frames);
    }
  }

 private:
  Com<IAudioClient> client_;
  Com<IAudioCaptureClient> capture_;
  WAVEFORMATEX* format_ = nullptr;
  size_t block_ = 0;  // bytes per frame
  bool started_ = false;
};

class CoreAudioSession : public RenderSession {
 public:
  explicit CoreAudioSession(Com<IMMDeviceEnumerator> devices) : devices_(std::move(devices)) {}

  RenderIds DefaultRenderIds() override {
    return {DefaultId(eConsole), DefaultId(eCommunications)};
  }

  LoopFault OpenStream(const std::string& id, std::unique_ptr<RenderStream>* out,
                       StreamFormat* format) override {
    out->reset();
    std::u16string wide = base::utf8::ToUtf16(id);
    Com<IMMDevice> device;
    if (FAILED(devices_->GetDevice(reinterpret_cast<LPCWSTR>(wide.c_str()), device.Out()))) {
      return LoopFault::kActivate;
    }
    auto stream = std::make_unique<LoopbackStream>();
    LoopFault fault = stream->Open(device.get(), format);
    if (fault == LoopFault::kNone) *out = std::move(stream);
    return fault;
  }

 private:
  std::string DefaultId(ERole role) {
    Com<IMMDevice> device;
    if (FAILED(devices_->GetDefaultAudioEndpoint(eRender, role, device.Out()))) return "";
    LPWSTR id = nullptr;
    if (FAILED(device->GetId(&id)) || id == nullptr) return "";
    std::string out = FromWide(id, static_cast<size_t>(-1));
    ::CoTaskMemFree(id);
    return out;
  }

  Com<IMMDeviceEnumerator> devices_;
};

class WindowsBackend : public Backend {
 public:
  std::vector<std::string> MicNames() override {
    const WaveIn* w = Winmm();
    if (w == nullptr) return {};
    UINT n = w->GetNumDevs();
    std::vector<std::string> out;
    for (UINT i = 0; i < n; ++i) {
      WAVEINCAPSW caps{};
      if (w->GetDevCaps(i, &caps, sizeof caps) != MMSYSERR_NOERROR) {
        out.emplace_back();
      } else {
        out.push_back(FromWide(caps.szPname, MAXPNAMELEN));
      }
    }
    return out;
  }

  MicResult OpenMic(int index, std::unique_ptr<MicStream>* out) override {
    out->reset();
    const WaveIn* w = Winmm();
    if (w == nullptr) return {Fault::kOther, ERROR_MOD_NOT_FOUND, "winmm"};
    auto stream = std::make_unique<WaveInStream>();
    MicResult r = stream->Open(w, index);
    if (r.fault == Fault::kNone) *out = std::move(stream);
    return r;
  }

  void ThreadEnter() override { apartment_ = std::make_unique<ComApartment>(COINIT_MULTITHREADED); }
  void ThreadExit() override { apartment_.reset(); }

  LoopFault OpenRender(std::unique_ptr<RenderSession>* out) override {
    out->reset();
    Com<IMMDeviceEnumerator> devices;
    if (FAILED(::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                  __uuidof(IMMDeviceEnumerator), devices.OutVoid()))) {
      return LoopFault::kNoAccess;
    }
    *out = std::make_unique<CoreAudioSession>(std::move(devices));
    return LoopFault::kNone;
  }

 private:
  // The loopback worker's apartment, entered and left on that thread.
  static thread_local std::unique_ptr<ComApartment> apartment_;
};

thread_local std::unique_ptr<ComApartment> WindowsBackend::apartment_;

}  // namespace

Backend& SystemBackend() {
  static WindowsBackend backend;
  return backend;
}

}  // namespace win::audio
