// The App's model lifecycle: readiness, loading and unloading the recogniser
// and the diarization model, and installing their packages.
#include <utility>
#include <vector>

#include "core/app.h"
#include "win/http.h"

namespace core {

bool App::ModelReady() {
  return deps_.installer->RuntimeReady(dir_) && deps_.installer->SpeechReady(dir_);
}

bool App::DiarModelReady() {
  return deps_.installer->RuntimeReady(dir_) && deps_.installer->DiarReady(dir_);
}

base::Error App::loadRuntime() {
  if (base::Error err = deps_.loader->LoadRuntime()) return err.Prefixed("onnxruntime: ");
  return {};
}

base::Error App::EnsureRecognizer(std::shared_ptr<SpeechRecognizer>* out) {
  std::lock_guard lock(rec_mu_);
  if (rec_) {
    *out = rec_;
    return {};
  }
  if (!ModelReady()) return kErrNoModel;
  if (base::Error err = loadRuntime()) return err;
  status("Загружаю модель в память…", KindInfo);
  std::shared_ptr<SpeechRecognizer> rec;
  const int threads = static_cast<int>(cfg_->Snapshot().asr_threads);
  if (base::Error err = deps_.loader->LoadRecognizer(ModelDir(), threads, &rec)) return err;
  // One second of silence through the whole-recording entry makes the first
  // real phrase fast; its result is not used.
  std::string ignored;
  rec->TranscribeWave(std::vector<float>(16000, 0.0f), &ignored).IgnoreError();
  rec_ = rec;
  *out = std::move(rec);
  if (!Recording() && !Busy()) {
    status(kReadyStatus, KindOK);
  }
  changed();
  return {};
}

void App::UnloadRecognizer() {
  std::shared_ptr<SpeechRecognizer> old;
  {
    std::lock_guard lock(rec_mu_);
    old = std::move(rec_);
  }
  // `old` may be the last reference: the networks close here, outside the
  // lock, unless a recognition still holds them.
}

base::Error App::LoadDiarModel(std::shared_ptr<diarize::Diarizer>* out) {
  out->reset();
  if (!DiarModelReady()) return kErrNoDiarModel;
  if (base::Error err = loadRuntime()) return err;
  const int threads = static_cast<int>(cfg_->Snapshot().asr_threads);
  if (base::Error err = deps_.loader->LoadDiarizer(DataLayout(dir_).DiarDir(), threads, out)) {
    out->reset();
    return err;
  }
  return {};
}

base::Error App::recognizeNow(std::span<const float> samples, std::string* text) {
  std::shared_ptr<SpeechRecognizer> rec;
  if (base::Error err = EnsureRecognizer(&rec)) return err;
  return rec->Transcribe(samples, text);
}

base::Error App::Recognize(std::span<const float> samples, std::string* text) {
  base::Error err;
  queue_->Call([&] { err = recognizeNow(samples, text); });
  return err;
}

base::Error App::InstallModel() {
  if (base::Error err = install(false)) return err;
  // Loaded once the install has given the busy flag back, so the load can
  // say "ready".
  spawn([this] {
    std::shared_ptr<SpeechRecognizer> rec;
    if (base::Error err = EnsureRecognizer(&rec)) {
      status("Модель не загрузилась: " + err.text(), KindError);
    }
  });
  return {};
}

base::Error App::InstallDiarModel() { return install(true); }

base::Error App::install(bool diar) {
  BusyGuard guard(flags_, Job::kInstall);
  if (!guard) return kErrInstallRunning;
  // Every exit hides the progress bar and gives the flag back.
  struct Cleanup {
    App* app;
    BusyGuard* guard;
    ~Cleanup() {
      guard->Release();
      app->progress("", 0, 0);
      app->changed();
    }
  } cleanup{this, &guard};
  cancel_.store(0);
  const Config cfg = cfg_->Snapshot();
  Installer& inst = *deps_.installer;
  auto bar = [this](std::string label) {
    return [this, label = std::move(label)](int64_t done, int64_t total, double) {
      progress(label, done, total);
    };
  };
  if (!inst.RuntimeReady(dir_)) {
    std::string label = "Среда onnxruntime";
    if (inst.LegacyRuntime()) label += " (для Windows 7/8)";
    if (base::Error err = inst.InstallRuntime(dir_, cfg, &cancel_, bar(label))) {
      return win::Friendly(err).Prefixed("onnxruntime: ");
    }
  }
  if (diar) {
    if (!inst.DiarReady(dir_)) {
      if (base::Error err =
              inst.InstallDiar(dir_, cfg, &cancel_, bar("Пакет разметки говорящих"))) {
        return win::Friendly(err);
      }
    }
    status("Пакет разметки говорящих готов", KindOK);
    return {};
  }
  if (!inst.SpeechReady(dir_)) {
    if (base::Error err =
            inst.InstallSpeech(dir_, cfg, &cancel_, bar("Пакет распознавания GigaAM"))) {
      return win::Friendly(err);
    }
  }
  status("Пакет распознавания готов", KindOK);
  return {};
}

}  // namespace core
