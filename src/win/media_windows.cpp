// Media decoding through the Media Foundation source reader. mfplat.dll and
// mfreadwrite.dll are loaded from System32 at run time (every call used
// exists since Windows 7). The file is opened as a local byte stream
// (MFCreateFile), so a name never reaches a network scheme handler. The
// reader decodes the first audio stream to 32-bit floats (else 16-bit PCM);
// when it reports a new current type midway, the type is read again and a
// new rate is brought back to the first one (RateKeeper).
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <algorithm>
#include <vector>

#include "base/utf8.h"
#include "win/com_windows.h"
#include "win/dynlib.h"
#include "win/media.h"

namespace win {
namespace {

const base::Error kErrNoMediaFoundation =
    base::Error::New("в Windows нет Media Foundation (в изданиях N поставьте Media Feature Pack)");
const base::Error kErrBadPath = base::Error::New("неверный путь");

struct MediaFoundation {
  decltype(&::MFStartup) Startup = nullptr;
  decltype(&::MFShutdown) Shutdown = nullptr;
  decltype(&::MFCreateMediaType) CreateMediaType = nullptr;
  decltype(&::MFCreateFile) CreateFile = nullptr;
  decltype(&::MFCreateSourceReaderFromByteStream) CreateReader = nullptr;
};

template <typename F>
bool Find(const DynLib& lib, const char* name, F* fn) {
  void* p = nullptr;
  if (lib.Symbol(name, &p)) return false;
  *fn = reinterpret_cast<F>(p);
  return true;
}

// Null when Media Foundation is missing (the N editions of Windows).
const MediaFoundation* Libraries() {
  static const MediaFoundation* table = []() -> const MediaFoundation* {
    std::unique_ptr<DynLib> plat, readwrite;
    if (DynLib::OpenSystem("mfplat.dll", &plat) ||
        DynLib::OpenSystem("mfreadwrite.dll", &readwrite)) {
      return nullptr;
    }
    static MediaFoundation mf;
    if (!Find(*plat, "MFStartup", &mf.Startup) || !Find(*plat, "MFShutdown", &mf.Shutdown) ||
        !Find(*plat, "MFCreateMediaType", &mf.CreateMediaType) ||
        !Find(*plat, "MFCreateFile", &mf.CreateFile) ||
        !Find(*readwrite, "MFCreateSourceReaderFromByteStream", &mf.CreateReader)) {
      return nullptr;
    }
    plat->Leak();  // the table points into them for the rest of the run
    readwrite->Leak();
    return &mf;
  }();
  return table;
}

constexpr DWORD kAudio = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);

class MfSession {
 public:
  explicit MfSession(const MediaFoundation& mf) : mf_(mf), hr_(mf.Startup(MF_VERSION, 0)) {}
  ~MfSession() {
    if (SUCCEEDED(hr_)) mf_.Shutdown();
  }
  MfSession(const MfSession&) = delete;
  MfSession& operator=(const MfSession&) = delete;
  HRESULT hr() const { return hr_; }

 private:
  const MediaFoundation& mf_;
  HRESULT hr_;
};

// What the reader currently delivers.
struct TrackType {
  int channels = 0;
  int rate = 0;
  SampleFormat format = SampleFormat::kFloat32;
};

base::Error ReadType(IMFSourceReader* reader, TrackType* out) {
  Com<IMFMediaType> type;
  HRESULT hr = reader->GetCurrentMediaType(kAudio, type.Out());
  if (FAILED(hr)) return hrErr("формат дорожки", hr);
  UINT32 channels = 0, rate = 0, bits = 0;
  GUID subtype{};
  type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
  type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
  type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits);
  type->GetGUID(MF_MT_SUBTYPE, &subtype);
  if (channels == 0 || rate == 0) return kErrTrackFormat;
  const bool is_float = IsEqualGUID(subtype, MFAudioFormat_Float);
  if ((is_float && bits != 32) || (!is_float && bits != 16)) {
    return base::Error::New("звук " + std::to_string(bits) + " бит — такое не читаю");
  }
  out->channels = static_cast<int>(channels);
  out->rate = static_cast<int>(rate);
  out->format = is_float ? SampleFormat::kFloat32 : SampleFormat::kInt16;
  return {};
}

// Float output, else 16-bit PCM; channels and rate stay the decoder's.
base::Error ChooseOutput(const MediaFoundation& mf, IMFSourceReader* reader) {
  HRESULT hr = S_OK;
  for (const GUID& subtype : {MFAudioFormat_Float, MFAudioFormat_PCM}) {
    Com<IMFMediaType> type;
    hr = mf.CreateMediaType(type.Out());
    if (FAILED(hr)) return hrErr("тип звука", hr);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    hr = reader->SetCurrentMediaType(kAudio, nullptr, type.get());
    if (SUCCEEDED(hr)) return {};
  }
  return hrErr("декодер звука", hr);
}

double Duration(IMFSourceReader* reader) {
  PROPVARIANT v;
  PropVariantInit(&v);
  double seconds = 0;
  if (SUCCEEDED(reader->GetPresentationAttribute(static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE),
                                                 MF_PD_DURATION, &v)) &&
      v.vt == VT_UI8) {
    seconds = static_cast<double>(v.uhVal.QuadPart) / 1e7;
  }
  PropVariantClear(&v);
  return seconds;
}

base::Error Decode(const MediaFoundation& mf, const std::u16string& path,
                   const MediaHandler& handler) {
  Com<IMFByteStream> file;
  HRESULT hr = mf.CreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE,
                             reinterpret_cast<LPCWSTR>(path.c_str()), file.Out());
  if (FAILED(hr)) return hrErr("не открылся файл", hr);
  Com<IMFSourceReader> reader;
  hr = mf.CreateReader(file.get(), nullptr, reader.Out());
  if (FAILED(hr)) return hrErr("не открылся файл", hr);

  reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE);
  hr = reader->SetStreamSelection(kAudio, TRUE);
  if (FAILED(hr)) return hrErr("звуковая дорожка", hr);
  if (base::Error err = ChooseOutput(mf, reader.get())) return err;
  TrackType type;
  if (base::Error err = ReadType(reader.get(), &type)) return err;
  const double duration = Duration(reader.get());

  RateKeeper keeper;
  std::vector<float> mono;
  double progress = duration > 0 ? 0 : -1;
  for (;;) {
    DWORD flags = 0;
    LONGLONG stamp = 0;
    Com<IMFSample> sample;
    hr = reader->ReadSample(kAudio, 0, nullptr, &flags, &stamp, sample.Out());
    if (FAILED(hr)) return hrErr("чтение звука", hr);
    if (flags & MF_SOURCE_READERF_ERROR) return hrErr("чтение звука", E_FAIL);
    // The sample (if any) is already in the new type.
    if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
      if (base::Error err = ReadType(reader.get(), &type)) return err;
    }
    if (sample) {
      Com<IMFMediaBuffer> buffer;
      hr = sample->ConvertToContiguousBuffer(buffer.Out());
      if (FAILED(hr)) return hrErr("буфер звука", hr);
      sample.Reset();
      BYTE* data = nullptr;
      DWORD length = 0;
      hr = buffer->Lock(&data, nullptr, &length);
      if (FAILED(hr)) return hrErr("буфер звука", hr);
      downmix(std::as_bytes(std::span(data, length)), type.channels, type.format, &mono);
      buffer->Unlock();
      if (duration > 0) {
        progress =
            std::max(progress, std::clamp(static_cast<double>(stamp) / 1e7 / duration, 0.0, 1.0));
      }
      if (!mono.empty()) {
        std::span<const float> block = keeper.Convert(mono, type.rate);
        if (!block.empty()) {
          if (base::Error err = handler(block, keeper.rate(), progress, duration)) return err;
        }
      }
    }
    if (flags & MF_SOURCE_READERF_ENDOFSTREAM) return {};
  }
}

}  // namespace

base::Error DecodeAudio(const std::string& path, const MediaHandler& handler) {
  // Windows would cut the name at the zero and open another file.
  if (path.find('\0') != std::string::npos) return kErrBadPath;
  const MediaFoundation* mf = Libraries();
  if (mf == nullptr) return kErrNoMediaFoundation;
  ComApartment com(COINIT_MULTITHREADED);
  if (HRESULT hr = com.Failure(); FAILED(hr)) return hrErr("COM", hr);
  MfSession session(*mf);
  if (FAILED(session.hr())) return hrErr("Media Foundation", session.hr());
  return Decode(*mf, base::utf8::ToUtf16(path), handler);
}

}  // namespace win
