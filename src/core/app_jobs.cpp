// The App's long jobs that are not a live recording: transcribing a
// recording and importing a media file. Each takes the busy guard at once,
// keeps it until the transcript is done, and runs its body on a background
// task.
#include <memory>
#include <utility>

#include "core/app.h"
#include "core/jobs.h"

namespace core {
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
    TranscribeFile(ctx, path).IgnoreError();  // the status line has said it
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
    if (!ConvertMedia(ctx, deps_.decode, dir_ + "/records", path, &wav)) {
      changed();  // the new recording is in the list
      TranscribeFile(ctx, wav).IgnoreError();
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
