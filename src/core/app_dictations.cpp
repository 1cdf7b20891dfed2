// The App's kept dictations: the audio written while a dictation runs, its
// text at the end, and the history's operations.
#include <cstdio>
#include <utility>

#include "base/utf8.h"
#include "core/app.h"
#include "core/records.h"
#include "core/words.h"

namespace core {

// Keeps a dictation as a WAV opened when it starts and an entry saved under the same id when it
// ends, or deletes the WAV if the take is not worth keeping. Trouble with the history is logged
// and does not stop the dictation. Redictate later recognises the kept WAV again on a background
// task, holding the busy guard, and adds the second text to the same entry.
void App::keepDictation(Session& s) {
  const Dictations kept = dictations();
  const Config cfg = cfg_->Snapshot();
  base::Error err = kept.Prepare();
  if (!err) {
    kept.Prune(clock_->WallNow(), cfg.dictations_days, cfg.dictations_max);
    err = s.OpenWav(kept.folder(), StampName(clock_->WallNow()));
  }
  if (err) events_->Log("история диктовок: " + err.text());
}

void App::endDictation(Session& s, bool cancelled, const std::string& brain_text) {
  if (s.dictaphone() || s.wav_path().empty()) return;
  const Dictations kept = dictations();
  const std::string name = BaseName(s.wav_path());
  const std::string id = name.substr(0, name.size() - 4);  // without ".wav"
  const std::string text = s.Text();
  // A phrase the recogniser failed on counts as heard, so its audio is kept even when there is no
  // text.
  const bool heard = !base::utf8::Trim(text).empty() || s.unrecognised.load() != 0;
  if (cancelled || s.Seconds() < kMinKeptSeconds || !heard) {
    kept.Delete(id).IgnoreError();
    return;
  }
  DictationEntry e;
  if (!base::utf8::Trim(text).empty()) {
    // The whole text is one segment from 0 to the length of the take, so 2.5 s of speech gives a
    // segment of 0 to 2.5.
    e.transcript.segments.push_back({0, s.Seconds(), 0, true, text});
  }
  e.target = s.target() ? s.target()->Name() : "";
  e.brain = brain_text;
  if (base::Error err = kept.Save(id, e)) events_->Log("история диктовок: " + err.text());
  const Config cfg = cfg_->Snapshot();
  kept.Prune(clock_->WallNow(), cfg.dictations_days, cfg.dictations_max);
}

std::vector<Dictation> App::ListDictations() { return dictations().List(); }

base::Error App::DeleteDictation(const std::string& id) {
  base::Error err = dictations().Delete(id);
  if (!err) changed();
  return err;
}

int App::DeleteAllDictations() {
  const int n = dictations().DeleteAll();
  changed();
  return n;
}

base::Error App::Redictate(const std::string& id) {
  const Dictations kept = dictations();
  std::string wav;
  // An unknown id is refused before the busy guard is taken, so it leaves no job to give back.
  if (base::Error err = kept.Find(id, &wav)) return err;
  std::shared_ptr<BusyGuard> guard = TakeJob(Job::kTranscribe);
  // An empty error also covers a job that did not start because the App was busy or recording.
  if (!guard) return {};
  changed();
  JobContext ctx = BeginJob(nullptr);
  spawn([this, ctx, kept, id, wav, guard] {
    Transcript again;
    if (!TranscribeFile(ctx, wav, &again)) {  // a failure is on the status line already
      DictationEntry e;
      // Loaded first so that the original transcript, target and brain text are saved again along
      // with the new one.
      kept.Load(id, &e).IgnoreError();  // a lost or broken text: the new one stands alone
      e.again = std::move(again);
      e.has_again = true;
      if (base::Error err = kept.Save(id, e)) {
        status("Не сохранил текст: " + err.text(), KindError);
      } else {
        char line[128];
        std::snprintf(line, sizeof line, "Распознано заново (%d сл.)",
                      CountWords(TranscriptText(e.again)));
        status(line, KindOK);
      }
    }
    guard->Release();
    changed();
  });
  return {};
}

}  // namespace core
