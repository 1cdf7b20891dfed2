// Media import: any audio or video file becomes a 16 kHz recording.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "asr/resample.h"
#include "asr/wav.h"
#include "base/path.h"
#include "base/utf8.h"
#include "core/jobs.h"
#include "core/records.h"

namespace core {
namespace {

constexpr int kRate = 16000;
constexpr int64_t kNameLength = 60;      // code points
constexpr double kShortestImport = 0.3;  // seconds
constexpr auto kStatusEvery = std::chrono::milliseconds(300);

// Characters no file name may hold on either system, white space and
// control characters: each run becomes one "_".
bool Unsafe(char32_t cp) {
  return std::u32string_view(U"\\/:*?\"<>|").find(cp) != std::u32string_view::npos ||
         base::utf8::IsSpace(cp) || cp < 0x20 || cp == 0x7f;
}

// Feeds decoded blocks through a resampler into the recording.
class Converter {
 public:
  // The pacing starts at construction, so the first progress line comes 300 ms after that at the
  // earliest.
  Converter(const JobContext& ctx, asr::WavWriter* wav, std::string label)
      : ctx_(ctx), wav_(wav), label_(std::move(label)), last_(ctx.clock->Now()) {}

  base::Error Block(std::span<const float> samples, int rate, double progress) {
    // Checked before the samples are used: the block that meets a set stop flag is not written,
    // and the error travels back through the decoder to ConvertMedia.
    if (ctx_.stop != nullptr && ctx_.stop->load() != 0) return base::kErrCancelled;
    if (!resampler_ || rate != rate_) {  // the first block, or the decoder changed its rate
      // The old resampler still holds a tail of the previous stretch; replacing it without this
      // flush would lose that audio. On the first block there is none and Flush does nothing.
      if (base::Error err = Flush()) return err;
      if (base::Error err = asr::NewStreamResampler(rate, kRate, &resampler_)) return err;
      rate_ = rate;
    }
    if (base::Error err = wav_->Write(resampler_->Push(samples))) return err;
    Report(progress);
    return {};
  }

  // The resampler's tail, at the end of the stream.
  base::Error Flush() {
    if (!resampler_) return {};
    base::Error err = wav_->Write(resampler_->Flush());
    // Dropped even when the write failed, so a second Flush writes nothing and the next block has
    // to build a new resampler.
    resampler_.reset();
    return err;
  }

 private:
  void Report(double progress) {
    const auto now = ctx_.clock->Now();
    if (now - last_ < kStatusEvery) return;
    last_ = now;
    char text[64];
    if (progress >= 0) {
      // The cast truncates, so 0.999 shows as 99%, and a fraction above 1 is capped at 100%.
      std::snprintf(text, sizeof text, ": %d%%", static_cast<int>(std::min(progress, 1.0) * 100));
    } else {
      std::snprintf(text, sizeof text, ": %.0f с", wav_->Seconds());
    }
    ctx_.status(label_ + text, KindInfo);
  }

  // Held by reference, and the writer below by plain pointer: both must outlive the converter.
  const JobContext& ctx_;
  asr::WavWriter* wav_;
  const std::string label_;
  std::chrono::steady_clock::time_point last_;
  int rate_ = 0;
  std::unique_ptr<asr::StreamResampler> resampler_;
};

}  // namespace

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ImportName(const std::string& path) {
  std::string name = base::utf8::Sanitize(BaseName(path));
  // Only the last dot counts: "name.with.dots.ogg" keeps "name.with.dots", while ".mp3" becomes
  // empty.
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  std::string out;
  bool run = false;
  for (size_t pos = 0; pos < name.size();) {
    int len = 0;
    const char32_t cp = base::utf8::Decode(name, pos, &len);
    if (Unsafe(cp)) {
      if (!run) out += '_';
      run = true;
    } else {
      out.append(name, pos, static_cast<size_t>(len));
      run = false;
    }
    pos += static_cast<size_t>(len);
  }
  const size_t start = out.find_first_not_of('_');
  if (start == std::string::npos) return {};
  out = out.substr(start, out.find_last_not_of('_') + 1 - start);
  // The limit counts code points, not bytes: 70 two-byte letters are cut to 60, which take 120
  // bytes.
  return std::string(base::utf8::First(out, kNameLength));
}

base::Error ConvertMedia(const JobContext& ctx, const DecodeFn& decode,
                         const std::string& records_dir, const std::string& path,
                         std::string* wav) {
  const std::string file = BaseName(path);
  auto fail = [&](const base::Error& err) {
    ctx.status("Импорт " + file + ": " + err.text(), KindError);
    return err;
  };
  const std::string name = ImportName(path);
  // A name that cleans to nothing leaves the time stamp alone, without a trailing "_".
  const std::string stem = StampName(ctx.clock->WallNow()) + (name.empty() ? "" : "_" + name);
  std::unique_ptr<asr::WavWriter> writer;
  std::string out;
  if (base::Error err = NewRecordWav(records_dir, stem, &writer, &out)) return fail(err);

  const std::string label = "Достаю звук из " + file;
  ctx.status(label + "…", KindInfo);
  Converter converter(ctx, writer.get(), label);
  base::Error err =
      decode(path, [&](std::span<const float> samples, int rate, double progress,
                       double /*duration*/) { return converter.Block(samples, rate, progress); });
  // The tail is written only after a successful decode; after a failure the file is removed
  // anyway.
  if (!err) err = converter.Flush();
  const double seconds = writer->Seconds();
  // Close runs whether or not decoding succeeded, and before the removal below. Its own error is
  // kept only when nothing failed earlier, so the first cause is the one reported.
  if (base::Error closed = writer->Close(); !err) err = closed;
  if (!err && seconds < kShortestImport) err = kErrNoSound;
  if (err) {
    // With an error_code the removal does not throw on failure, and the user still gets the
    // original error.
    std::error_code ec;
    std::filesystem::remove(base::PathFromUtf8(out), ec);
    return fail(err);
  }
  *wav = out;
  return {};
}

}  // namespace core
