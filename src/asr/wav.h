// WAV files: 16-bit PCM mono recordings written and read back.
//
// WavWriter writes the dictaphone's records and the WAV copies of imported
// media. The file is created exclusively (an existing file is never
// overwritten) and private to its owner. It starts with a valid header whose
// sizes say "to the end of the file", so a file cut off by a crash or a kill
// reads whole; FlushHeader and Close write the true sizes. RepairWavHeader
// gives such a cut-off file the sizes its length says.
// ReadWav takes the bytes of any PCM WAV file and returns its first channel
// as floats in [-1, 1) with the file's sample rate.
//
// Thread rule: a WavWriter is thread-compatible (one task at a time; the
// capture task writes, the stop path closes after it ended). ReadWav is
// thread-safe.
//
//   std::unique_ptr<asr::WavWriter> w;
//   if (auto err = asr::NewWavWriter(path, 16000, &w)) return err;
//   auto err = w->Write(block);   // every captured block, in order
//   err = w->Close();
//
//   std::vector<float> samples;
//   int rate = 0;
//   if (auto err = asr::ReadWav(bytes, &samples, &rate)) return err.Prefixed(name + ": ");
#ifndef SLOGAR_ASR_WAV_H_
#define SLOGAR_ASR_WAV_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "win/rw_file.h"

namespace asr {

inline const base::Error kErrNotWav = base::Error::New("это не wav");
inline const base::Error kErrNoWavData = base::Error::New("в wav нет данных");
inline const base::Error kErrNot16Bit = base::Error::New("нужен 16-битный wav");
inline const base::Error kErrBadWavRate = base::Error::New("неверная частота в wav");
// Rates outside kMinRate…kMaxRate Hz are refused by the reader (kErrBadWavRate),
// the writer and the resamplers (kErrBadRate). Below 1000 Hz a file is no
// speech, and converting it to 16 kHz would multiply it many times over.
inline const base::Error kErrBadRate = base::Error::New("неверная частота звука");
inline constexpr int kMinRate = 1000;
inline constexpr int kMaxRate = 768000;
// Write after Close.
inline const base::Error kErrClosed = base::Error::New("файл записи уже закрыт");

// Decodes a WAV file: the first channel as floats (sample ÷ 32768) and the
// sample rate in Hz. Only 16-bit samples are accepted; a data chunk that is
// shorter than its size field says gives the samples that are present; a
// rate outside kMinRate…kMaxRate gives kErrBadWavRate.
base::Error ReadWav(std::string_view bytes, std::vector<float>* samples, int* rate);

// The 44-byte header of a 16-bit mono file holding `sample_bytes` bytes of
// samples at `rate` Hz. Sizes past 4 GiB are written as 0xFFFFFFFF, which
// ReadWav takes as "to the end of the file".
std::string WavHeader(int64_t sample_bytes, int rate);

class WavWriter {
 public:
  // Writes to `file` (already created, empty) at `rate` Hz, which must be in
  // kMinRate…kMaxRate, and writes a header whose sizes are 0xFFFFFFFF ("to the end
  // of the file"). Tests hand in a file that fails; NewWavWriter is the
  // usual way.
  WavWriter(std::unique_ptr<win::RwFile> file, int rate);
  ~WavWriter();  // closes the file (with its header) if Close was not called
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Appends the samples as 16-bit values (clamped to [-1, 1], × 32767,
  // truncated; NaN stores 0). After the first failed write every later
  // Write returns that error and writes nothing, so the file keeps whole
  // samples only and stays readable.
  base::Error Write(std::span<const float> samples);
  // Duration written so far in seconds.
  double Seconds() const;
  // Rewrites the header from the samples written so far (errors ignored:
  // the next header write repairs it).
  void FlushHeader();
  // Writes the header and closes the file; the close error. Calls after the
  // first one return success and do nothing.
  base::Error Close();

  int rate() const { return rate_; }

 private:
  std::unique_ptr<win::RwFile> f_;
  int64_t bytes_ = 0;  // sample bytes that reached the file (2 per sample)
  int rate_;
  base::Error failed_;  // the first write error
};

// Creates `path` (mode 0600: recordings are private speech; never
// overwriting an existing file) and a writer at `rate` Hz; kErrBadRate for a
// rate outside kMinRate…kMaxRate.
base::Error NewWavWriter(const std::string& path, int rate, std::unique_ptr<WavWriter>* out);

// Rewrites the header of a file that WavWriter made when its sizes disagree
// with the file's length (a writer that was killed, or an older version's
// zero header, taken as 16000 Hz). `*repaired` tells whether it was written.
// Files of any other layout are left alone. Must not run while a writer has
// the file open.
base::Error RepairWavHeader(const std::string& path, bool* repaired);

}  // namespace asr

#endif  // SLOGAR_ASR_WAV_H_
