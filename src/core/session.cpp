#include "core/session.h"

#include <utility>

#include "base/utf8.h"
#include "core/jobs.h"
#include "core/records.h"

namespace core {

Session::Session(Options o)
    : target_(std::move(o.target)),
      cmd_sel_(std::move(o.cmd_sel)),
      sel_known_(!o.selection_later),
      on_finished_(std::move(o.on_finished)),
      dictaphone_(o.dictaphone),
      live_(o.live),
      source_(o.source),
      chunker_(asr::NewLiveChunker(win::kCaptureRate, o.dictaphone ? 1.0 : 0.7, 0.4, 20)) {}

Session::~Session() { StopCapture(); }

const std::string& Session::cmd_sel() {
  std::unique_lock lock(sel_mu_);
  sel_cv_.wait(lock, [this] { return sel_known_; });
  return cmd_sel_;
}

void Session::SetCmdSel(std::string selection) {
  std::lock_guard lock(sel_mu_);
  if (sel_known_) return;
  cmd_sel_ = std::move(selection);
  sel_known_ = true;
  sel_cv_.notify_all();
}

void Session::Finished() {
  if (finished_.exchange(true) || !on_finished_) return;
  on_finished_(Text(), Parts());
}

void Session::Append(const std::string& text, bool paragraph, bool phrase,
                     const std::function<void(const std::string&)>& live) {
  const bool to_target = base::utf8::Trim(cmd_sel()).empty() && target_;
  std::lock_guard lock(mu_);
  const std::string piece = JoinPhrase(&text_, text, paragraph);
  if (phrase) ++parts_;
  if (live) live(text_);
  if (to_target) target_->Insert(piece);
}

std::string Session::Text() {
  std::lock_guard lock(mu_);
  return text_;
}

int Session::Parts() {
  std::lock_guard lock(mu_);
  return parts_;
}

void Session::JobStarted() {
  std::lock_guard lock(jobs_mu_);
  ++jobs_;
}

void Session::JobDone() {
  std::lock_guard lock(jobs_mu_);
  if (--jobs_ == 0) jobs_cv_.notify_all();
}

void Session::WaitJobs() {
  std::unique_lock lock(jobs_mu_);
  jobs_cv_.wait(lock, [this] { return jobs_ == 0; });
}

base::Error Session::OpenWav(const std::string& folder, const std::string& stem) {
  return NewRecordWav(folder, stem, &wav_, &wav_path_);
}

base::Error Session::StartCapture() {
  if (!capture_) return base::Error::New("запись звука недоступна");
  return capture_->Start();
}

void Session::StopCapture() {
  if (capture_) capture_->Stop();
}

std::vector<float> Session::Take(std::span<const float> block, base::Error* wav_err) {
  if (wav_) {
    base::Error err = wav_->Write(block);
    if (err && !wav_failed_) {
      wav_failed_ = true;
      *wav_err = err;
    }
    if (!err) {
      written_.fetch_add(static_cast<int64_t>(block.size()));
      unflushed_ += static_cast<int64_t>(block.size());
      if (unflushed_ >= kHeaderFlushSamples) {
        wav_->FlushHeader();
        unflushed_ = 0;
      }
    }
  }
  return chunker_.Push(block);
}

bool Session::Paragraph(std::span<const float> phrase) {
  const bool paragraph = dictaphone_ && asr::LeadingQuiet(phrase) + tail_ > kParagraphQuiet;
  tail_ = asr::TrailingQuiet(phrase);
  return paragraph;
}

bool Session::CloseWav() {
  if (!wav_) return false;
  wav_->Close().IgnoreError();  // a failed close leaves what was written; the header was flushed
  wav_.reset();
  return true;
}

void Session::Hold(std::vector<float> phrase) {
  std::lock_guard lock(held_mu_);
  held_.push_back(std::move(phrase));
}

std::vector<std::vector<float>> Session::TakeHeld() {
  std::lock_guard lock(held_mu_);
  return std::exchange(held_, {});
}

}  // namespace core
