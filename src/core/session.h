// Session: one recording, or one transcription job: its text, its target,
// the phrases it holds back, its WAV file and its running recognitions.
//
// Every task that works for a session holds the session itself (a
// shared_ptr), never "the App's current one", so a recording that is still
// finishing keeps its text and target apart from the next one. The App
// makes a new session at each start and only then changes its current one.
//
//   auto s = std::make_shared<core::Session>(core::Session::Options{.target = field});
//   std::vector<float> phrase = s->Take(block, &wav_err);  // capture worker
//   s->Append("текст", false, true, live);               // recognition task
//
// Thread rule: the text side (Append, Text, Parts) and the job counter are
// thread-safe; the capture side (Take, Paragraph, FlushChunker, CloseWav) is
// used by the capture worker, then by the stop path after the worker ended;
// Hold and TakeHeld share a lock of their own.
#ifndef SLOGAR_CORE_SESSION_H_
#define SLOGAR_CORE_SESSION_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "asr/chunker.h"
#include "asr/wav.h"
#include "base/error.h"
#include "core/config.h"
#include "core/target.h"
#include "win/capture.h"

namespace core {

// Quiet between two dictaphone phrases (trailing + leading, in samples) above
// which the second begins a new paragraph: 2.5 s at 16 kHz.
inline constexpr int64_t kParagraphQuiet = 39999;
// The dictaphone's WAV header is rewritten after every this many samples (a
// second), so a file cut off by a crash says how long it is to within that
// second; the repair at the next start makes it exact.
inline constexpr int64_t kHeaderFlushSamples = win::kCaptureRate;

class Session : public std::enable_shared_from_this<Session> {
 public:
  struct Options {
    std::shared_ptr<Target> target{};
    std::string cmd_sel{};         // the selection a command is spoken over; empty when none
    bool selection_later = false;  // cmd_sel comes later, through SetCmdSel
    bool dictaphone = false;       // chunker pause 1.0 s instead of 0.7 s; paragraphs
    bool live = true;              // insert each phrase at once, else hold back until stop
    CaptureSource source = CaptureSource::kMic;
    std::function<void(const std::string& text, int parts)> on_finished{};
  };

  explicit Session(Options o);
  // Stops the capture source if it still runs.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::shared_ptr<Target>& target() const { return target_; }
  // The selection; with `selection_later`, waits until SetCmdSel gave it.
  const std::string& cmd_sel();
  // Gives the selection asked after the start (once).
  void SetCmdSel(std::string selection);
  bool dictaphone() const { return dictaphone_; }
  bool live() const { return live_; }
  CaptureSource source() const { return source_; }

  // --- Text side (any thread) ---

  // Appends a phrase: no separator before the first, CR LF twice before a
  // paragraph, else a blank; `live` gets the whole text; the target gets
  // separator + text unless a command is spoken over a selection. `phrase`
  // counts it as a recognised phrase of a recording.
  void Append(const std::string& text, bool paragraph, bool phrase,
              const std::function<void(const std::string&)>& live);
  std::string Text();
  int Parts();

  // Runs `on_finished` with the text and the phrase count; only the first
  // call does anything.
  void Finished();

  // --- Recognition jobs ---
  void JobStarted();
  void JobDone();
  // Waits until none of this session's recognitions runs.
  void WaitJobs();

  // --- Capture side ---

  // Creates the dictaphone file (records/<stem>.wav, "-2" … on a clash).
  base::Error OpenWav(const std::string& folder, const std::string& stem);
  const std::string& wav_path() const { return wav_path_; }
  // Owns the source that feeds Take; stopped by StopCapture or the destructor.
  void SetCapture(std::unique_ptr<win::AudioIn> capture) { capture_ = std::move(capture); }
  // Starts the source set by SetCapture.
  base::Error StartCapture();
  // Stops the source; returns after its worker has ended.
  void StopCapture();
  // The sample handler: writes the block to the WAV file (if open) and
  // pushes it through the chunker; returns a finished phrase or nothing.
  // The first write failure is put into *wav_err (once).
  std::vector<float> Take(std::span<const float> block, base::Error* wav_err);
  // The paragraph rule for the next phrase handed to recognition, then
  // remembers its trailing quiet.
  bool Paragraph(std::span<const float> phrase);
  std::vector<float> FlushChunker() { return chunker_.Flush(); }
  // Closes the WAV file; true when one was open.
  bool CloseWav();
  bool has_wav() const { return wav_ != nullptr; }
  // Seconds written to the WAV file so far.
  double Seconds() const { return static_cast<double>(written_.load()) / win::kCaptureRate; }

  // Phrases held back until stop (not live).
  void Hold(std::vector<float> phrase);
  std::vector<std::vector<float>> TakeHeld();

  // Set from start until stop or cancel.
  std::atomic<int32_t> capturing{0};

 private:
  const std::shared_ptr<Target> target_;
  std::mutex sel_mu_;
  std::condition_variable sel_cv_;
  std::string cmd_sel_;     // guarded by sel_mu_ until sel_known_, then fixed
  bool sel_known_ = false;  // guarded by sel_mu_
  std::function<void(const std::string&, int)> on_finished_;
  std::atomic<bool> finished_{false};
  const bool dictaphone_;
  const bool live_;
  const CaptureSource source_;

  std::mutex mu_;     // the session lock: text_, parts_ and Insert
  std::string text_;  // guarded by mu_
  int parts_ = 0;     // guarded by mu_

  std::mutex jobs_mu_;
  std::condition_variable jobs_cv_;
  int jobs_ = 0;  // guarded by jobs_mu_

  // Capture side.
  asr::LiveChunker chunker_;
  std::unique_ptr<asr::WavWriter> wav_;
  std::string wav_path_;
  int64_t tail_ = 0;                 // trailing quiet of the last phrase handed over
  int64_t unflushed_ = 0;            // samples written since the last header flush
  std::atomic<int64_t> written_{0};  // samples in the WAV file
  bool wav_failed_ = false;

  std::mutex held_mu_;
  std::vector<std::vector<float>> held_;  // guarded by held_mu_

  std::unique_ptr<win::AudioIn> capture_;
};

}  // namespace core

#endif  // SLOGAR_CORE_SESSION_H_
