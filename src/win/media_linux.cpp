// Media decoding through FFmpeg: libavformat opens and demuxes, libavcodec
// decodes, libswresample turns every block into interleaved floats at the
// first block's rate, and downmix averages the channels.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "win/media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace win {
namespace {

struct FormatClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

// "<context>: ошибка <code>" with FFmpeg's (negative) error code.
base::Error AvError(std::string_view context, int code) {
  return base::Error::New(std::string(context) + ": ошибка " + std::to_string(code));
}

// Opening or probing failed: a missing file, a format the libraries do not
// read (random bytes give AVERROR_INVALIDDATA or EINVAL), or something else.
base::Error OpenError(std::string_view context, int code) {
  if (code == AVERROR(ENOENT)) return kErrMediaNotFound;
  if (code == AVERROR_INVALIDDATA || code == AVERROR(EINVAL) || code == AVERROR_DECODER_NOT_FOUND ||
      code == AVERROR_DEMUXER_NOT_FOUND) {
    return kErrMediaFormat;
  }
  return AvError(context, code);
}

// FFmpeg logs to standard error by default; its texts never reach the user,
// and the working process's standard error is the crash log.
void SilenceLibraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Failed frames in a row after which a decoder counts as stuck.
constexpr int kMaxFailures = 1000;

// Decodes one opened audio stream and hands the blocks to the handler.
class Decoder {
 public:
  Decoder(AVCodecContext* codec, const MediaHandler& handler, double duration, int64_t start,
          AVRational time_base)
      : codec_(codec),
        handler_(handler),
        duration_(duration),
        start_(start),
        time_base_(time_base),
        frame_(av_frame_alloc()),
        progress_(duration > 0 ? 0 : -1) {}
  ~Decoder() { av_channel_layout_uninit(&in_layout_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Sends one packet (nullptr: the end of the stream) and hands on every
  // frame that comes out. A packet the decoder refuses is skipped, as players
  // do: one damaged spot must not cost the rest of a long recording.
  base::Error Feed(const AVPacket* packet) {
    if (!frame_) return AvError("память", AVERROR(ENOMEM));
    int rc = avcodec_send_packet(codec_, packet);
    if (rc == AVERROR(ENOMEM)) return AvError("декодер звука", rc);
    if (rc < 0 && rc != AVERROR_EOF) {
      ++damaged_;
      return {};
    }
    for (int failures = 0;;) {
      rc = avcodec_receive_frame(codec_, frame_.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc == AVERROR(ENOMEM) || (rc < 0 && ++failures > kMaxFailures)) {
        return AvError("декодер звука", rc);
      }
      if (rc < 0) {
        ++damaged_;
        continue;
      }
      base::Error err = Frame(frame_.get());
      av_frame_unref(frame_.get());
      if (err) return err;
    }
  }

  // Hands on what the resampler still holds. After the last Feed.
  base::Error Finish() {
    if (base::Error err = Drain()) return err;
    // Every packet was refused: the file only looks like this format.
    if (!decoded_ && damaged_ > 0) return kErrMediaFormat;
    return {};
  }

 private:
  base::Error Frame(const AVFrame* f) {
    if (f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return kErrTrackFormat;
    decoded_ = true;
    if (rate_ == 0) rate_ = f->sample_rate;
    if (!swr_ || f->format != in_format_ || f->sample_rate != in_rate_ ||
        av_channel_layout_compare(&f->ch_layout, &in_layout_) != 0) {
      if (base::Error err = Drain()) return err;
      if (base::Error err = Configure(f)) return err;
    }
    Advance(f->best_effort_timestamp);
    const int capacity = swr_get_out_samples(swr_.get(), f->nb_samples);
    if (capacity < 0) return AvError("преобразование звука", capacity);
    return Convert(const_cast<const uint8_t**>(f->extended_data), f->nb_samples, capacity);
  }

  // A converter from the frame's format, rate and channels to interleaved
  // floats at the first rate, keeping the channels (downmix averages them).
  base::Error Configure(const AVFrame* f) {
    // An unspecified channel order gets the default one of its count; the
    // channels stay as they are either way.
    AVChannelLayout layout{};
    int rc = f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC
                 ? (av_channel_layout_default(&layout, f->ch_layout.nb_channels), 0)
                 : av_channel_layout_copy(&layout, &f->ch_layout);
    SwrContext* raw = nullptr;
    if (rc >= 0) {
      rc = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLT, rate_, &layout,
                               static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    }
    av_channel_layout_uninit(&layout);
    swr_.reset(raw);
    if (rc >= 0) rc = swr_init(swr_.get());
    av_channel_layout_uninit(&in_layout_);
    if (rc >= 0) rc = av_channel_layout_copy(&in_layout_, &f->ch_layout);
    if (rc < 0) {
      swr_.reset();
      return AvError("преобразование звука", rc);
    }
    in_format_ = f->format;
    in_rate_ = f->sample_rate;
    channels_ = f->ch_layout.nb_channels;
    return {};
  }

  // What a resampling converter still holds at a change or at the end.
  base::Error Drain() {
    if (!swr_ || in_rate_ == rate_) return {};
    const int capacity = swr_get_out_samples(swr_.get(), 0);
    if (capacity <= 0) return {};
    return Convert(nullptr, 0, capacity);
  }

  base::Error Convert(const uint8_t** in, int count, int capacity) {
    const size_t bytes = static_cast<size_t>(capacity) * static_cast<size_t>(channels_) * 4;
    if (interleaved_.size() < bytes) interleaved_.resize(bytes);
    uint8_t* out = interleaved_.data();
    const int n = swr_convert(swr_.get(), &out, capacity, in, count);
    if (n < 0) return AvError("преобразование звука", n);
    downmix(std::as_bytes(std::span(interleaved_.data(),
                                    static_cast<size_t>(n) * static_cast<size_t>(channels_) * 4)),
            channels_, SampleFormat::kFloat32, &mono_);
    if (mono_.empty()) return {};
    return handler_(mono_, rate_, progress_, duration_);
  }

  // Progress at a block's time stamp: clamped to 0…1 and never going back
  // (chained or damaged streams restart their time stamps); −1 throughout
  // without a duration.
  void Advance(int64_t pts) {
    if (duration_ <= 0 || pts == AV_NOPTS_VALUE) return;
    const double seconds = static_cast<double>(pts - start_) * av_q2d(time_base_);
    progress_ = std::max(progress_, std::clamp(seconds / duration_, 0.0, 1.0));
  }

  AVCodecContext* codec_;
  const MediaHandler& handler_;
  const double duration_;
  const int64_t start_;
  const AVRational time_base_;
  std::unique_ptr<AVFrame, FrameFree> frame_;
  std::unique_ptr<SwrContext, SwrFree> swr_;
  AVChannelLayout in_layout_{};
  int in_format_ = -1;
  int in_rate_ = 0;
  int channels_ = 0;
  int rate_ = 0;  // the first block's, for the whole call
  double progress_;
  bool decoded_ = false;
  int64_t damaged_ = 0;
  std::vector<uint8_t> interleaved_;
  std::vector<float> mono_;
};

}  // namespace

base::Error DecodeAudio(const std::string& path, const MediaHandler& handler) {
  SilenceLibraries();

  // The name is always a local file: "file:" keeps a name such as
  // "http:…" or "concat:…" from choosing a protocol, and the whitelist keeps
  // playlists and references inside a file from reaching anything else.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* raw_format = nullptr;
  int rc = avformat_open_input(&raw_format, ("file:" + path).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return OpenError("не открылся файл", rc);
  std::unique_ptr<AVFormatContext, FormatClose> format(raw_format);

  rc = avformat_find_stream_info(format.get(), nullptr);
  if (rc < 0) return OpenError("формат файла", rc);

  // The first audio stream; av_find_best_stream would prefer a later one
  // flagged as the default.
  AVStream* stream = nullptr;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* s = format->streams[i];
    if (!stream && s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      stream = s;
    } else {
      s->discard = AVDISCARD_ALL;
    }
  }
  if (!stream) return kErrNoAudioTrack;
  const AVCodecParameters* par = stream->codecpar;
  if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) return kErrTrackFormat;

  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return kErrMediaFormat;
  std::unique_ptr<AVCodecContext, CodecFree> context(avcodec_alloc_context3(codec));
  if (!context) return AvError("декодер звука", AVERROR(ENOMEM));
  rc = avcodec_parameters_to_context(context.get(), par);
  if (rc < 0) return AvError("декодер звука", rc);
  context->pkt_timebase = stream->time_base;
  rc = avcodec_open2(context.get(), codec, nullptr);
  if (rc < 0) return OpenError("декодер звука", rc);

  double duration = 0;
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    duration = static_cast<double>(format->duration) / AV_TIME_BASE;
  } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  }
  const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;

  Decoder decoder(context.get(), handler, duration, start, stream->time_base);
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!packet) return AvError("память", AVERROR(ENOMEM));
  while ((rc = av_read_frame(format.get(), packet.get())) >= 0) {
    base::Error err;
    if (packet->stream_index == stream->index) err = decoder.Feed(packet.get());
    av_packet_unref(packet.get());
    if (err) return err;
  }
  if (rc != AVERROR_EOF) return AvError("чтение файла", rc);
  if (base::Error err = decoder.Feed(nullptr)) return err;
  return decoder.Finish();
}

}  // namespace win
