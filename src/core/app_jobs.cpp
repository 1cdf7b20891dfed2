// The App's long jobs that are not a live recording: transcribing a
// recording and importing a media file. Each takes the busy guard at once,
// keeps it until the transcript is done, and runs its body on a background
// task. A finished transcript is kept beside its recording.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "base/path.h"
#include "core/app.h"
#include "core/jobs.h"
#include "core/records.h"

namespace core {
namespace {

// Transcribes the recording `wav` and keeps the transcript beside it when the
// job finished: a failed or stopped one leaves the last whole one in place,
// and a recording deleted meanwhile gets none.
void TranscribeRecording(const Events& events, const JobContext& ctx, const std::string& wav) {
  Transcript transcript;
  if (TranscribeFile(ctx, wav, &transcript)) return;  // the status line has said it
  std::error_code ec;
  if (!std::filesystem::exists(base::PathFromUtf8(wav), ec)) return;
  if (base::Error err = SaveTranscript(wav, transcript)) events.Log(err.text());
}

}  // namespace

// The guard is taken before the recording flag is read: a start sets that
// flag before it reads `busy`, so of a start and a job racing one always sees
// the other.
std::shared_ptr<BusyGuard> App::TakeJob(Job job) {
  std::shared_ptr<BusyGuard> guard = TakeShared(flags_, job);
  if (!guard || !Recording()) return guard;
  guard->Release();
  status("Сначала остановите запись", KindWarn);
  return nullptr;
}

void App::TranscribeRecord(const std::string& path, std::shared_ptr<Target> target) {
  std::shared_ptr<BusyGuard> guard = TakeJob(Job::kTranscribe);
  if (!guard) return;
  changed();
  JobContext ctx = BeginJob(std::move(target));
  spawn([this, ctx, path, guard] {
    TranscribeRecording(*events_, ctx, path);
    guard->Release();
    changed();
  });
}

void App::ImportMedia(const std::string& path, std::shared_ptr<Target> target) {
  std::shared_ptr<BusyGuard> guard = TakeJob(Job::kImport);
  if (!guard) return;
  changed();
  JobContext ctx = BeginJob(std::move(target));
  spawn([this, ctx, path, guard] {
    std::string wav;
    if (!ConvertMedia(ctx, deps_.decode, DataLayout(dir_).RecordsDir(), path, &wav)) {
      changed();  // the new recording is in the list
      TranscribeRecording(*events_, ctx, wav);
    }
    guard->Release();
    changed();
  });
}

int App::Parts() {
  auto s = current();
  return s ? s->Parts() : 0;
}

}  // namespace core
