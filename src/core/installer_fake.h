// Test-only: an Installer whose packages are flags and whose installs follow
// a script: progress steps, then success (the package becomes ready) or a
// scripted error.
//
//   auto inst = std::make_shared<core::FakeInstaller>();
//   inst->set_ready(/*runtime=*/true, /*speech=*/false, /*diar=*/false);
//   inst->FailSpeech(base::kErrCancelled);
//
// Thread-safe.
#ifndef SLOGAR_CORE_INSTALLER_FAKE_H_
#define SLOGAR_CORE_INSTALLER_FAKE_H_

#include <mutex>
#include <string>
#include <vector>

#include "core/installer.h"

namespace core {

class FakeInstaller : public Installer {
 public:
  bool RuntimeReady(const std::string& dir) override;
  bool SpeechReady(const std::string& dir) override;
  bool DiarReady(const std::string& dir) override;
  bool LegacyRuntime() override;
  base::Error InstallRuntime(const std::string& dir, const Config& cfg, setup::Cancel cancel,
                             const setup::Progress& progress) override;
  base::Error InstallSpeech(const std::string& dir, const Config& cfg, setup::Cancel cancel,
                            const setup::Progress& progress) override;
  base::Error InstallDiar(const std::string& dir, const Config& cfg, setup::Cancel cancel,
                          const setup::Progress& progress) override;

  void set_ready(bool runtime, bool speech, bool diar);
  void set_legacy(bool legacy);
  void FailRuntime(base::Error err);
  void FailSpeech(base::Error err);
  void FailDiar(base::Error err);
  // "runtime", "speech", "diar" in the order installs ran.
  std::vector<std::string> installs();

 private:
  base::Error Run(const char* what, bool* ready, const base::Error& fail,
                  const setup::Progress& progress);

  std::mutex mu_;
  bool runtime_ = true;
  bool speech_ = true;
  bool diar_ = true;
  bool legacy_ = false;
  base::Error fail_runtime_;
  base::Error fail_speech_;
  base::Error fail_diar_;
  std::vector<std::string> installs_;
};

}  // namespace core

#endif  // SLOGAR_CORE_INSTALLER_FAKE_H_
