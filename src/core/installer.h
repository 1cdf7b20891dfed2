// What the core asks of the package installers: is a package in the data
// directory, and install it. NewInstaller is the real one over setup's
// downloads; tests script a fake.
//
//   std::shared_ptr<core::Installer> inst = core::NewInstaller(http.get(), &clock, &sleeper);
//   if (!inst->RuntimeReady(dir)) err = inst->InstallRuntime(dir, cfg, &cancel, progress);
//
// Thread rule: thread-safe; the installs run on the caller's background task,
// one at a time (the App's busy guard sees to that).
#ifndef SLOGAR_CORE_INSTALLER_H_
#define SLOGAR_CORE_INSTALLER_H_

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "core/config.h"
#include "setup/download.h"
#include "win/http.h"

namespace core {

class Installer {
 public:
  virtual ~Installer() = default;
  // The ONNX Runtime library is in `dir`/ort.
  virtual bool RuntimeReady(const std::string& dir) = 0;
  // The speech-model package in `dir`/gigaam is complete.
  virtual bool SpeechReady(const std::string& dir) = 0;
  // The diarization package in `dir`/diar is complete.
  virtual bool DiarReady(const std::string& dir) = 0;
  // The runtime to install is the build for older Windows (7 and 8).
  virtual bool LegacyRuntime() = 0;
  // Installs from the download bases of `cfg`; `cancel` stops at the next
  // check with base::kErrCancelled. Errors are the installers' own texts.
  virtual base::Error InstallRuntime(const std::string& dir, const Config& cfg,
                                     setup::Cancel cancel, const setup::Progress& progress) = 0;
  virtual base::Error InstallSpeech(const std::string& dir, const Config& cfg, setup::Cancel cancel,
                                    const setup::Progress& progress) = 0;
  virtual base::Error InstallDiar(const std::string& dir, const Config& cfg, setup::Cancel cancel,
                                  const setup::Progress& progress) = 0;
};

// The real installer; the pointers must outlive it.
std::shared_ptr<Installer> NewInstaller(win::Http* http, base::Clock* clock,
                                        base::Sleeper* sleeper);

}  // namespace core

#endif  // SLOGAR_CORE_INSTALLER_H_
