/*
 * Plays an installer from flags and scripted errors, all guarded by mu_. The three installs ignore
 * directory, config and cancel and share Run, which logs the name, reports progress once and then
 * either returns the scripted error or sets the ready flag that the matching check reads.
 */
#include "core/installer_fake.h"

namespace core {

bool FakeInstaller::RuntimeReady(const std::string&) {
  std::lock_guard lock(mu_);
  return runtime_;
}

bool FakeInstaller::SpeechReady(const std::string&) {
  std::lock_guard lock(mu_);
  return speech_;
}

bool FakeInstaller::DiarReady(const std::string&) {
  std::lock_guard lock(mu_);
  return diar_;
}

bool FakeInstaller::LegacyRuntime() {
  std::lock_guard lock(mu_);
  return legacy_;
}

base::Error FakeInstaller::Run(const char* what, bool* ready, const base::Error& fail,
                               const setup::Progress& progress) {
  {
    std::lock_guard lock(mu_);
    // Logged before the outcome is known, so failed installs appear in installs() too.
    installs_.push_back(what);
  }
  // Called with mu_ released: a callback that asks this object anything would otherwise deadlock,
  // as std::mutex is not recursive.
  progress(50, 100, 1.0);
  std::lock_guard lock(mu_);
  // `fail` refers to the member and is first read here, so an error set during the progress call
  // still counts. It is not cleared: later runs fail too until an empty error replaces it.
  if (fail) return fail;
  *ready = true;
  return {};
}

base::Error FakeInstaller::InstallRuntime(const std::string&, const Config&, setup::Cancel,
                                          const setup::Progress& progress) {
  return Run("runtime", &runtime_, fail_runtime_, progress);
}

base::Error FakeInstaller::InstallSpeech(const std::string&, const Config&, setup::Cancel,
                                         const setup::Progress& progress) {
  return Run("speech", &speech_, fail_speech_, progress);
}

base::Error FakeInstaller::InstallDiar(const std::string&, const Config&, setup::Cancel,
                                       const setup::Progress& progress) {
  return Run("diar", &diar_, fail_diar_, progress);
}

void FakeInstaller::set_ready(bool runtime, bool speech, bool diar) {
  std::lock_guard lock(mu_);
  runtime_ = runtime;
  speech_ = speech;
  diar_ = diar;
}

void FakeInstaller::set_legacy(bool legacy) {
  std::lock_guard lock(mu_);
  legacy_ = legacy;
}

void FakeInstaller::FailRuntime(base::Error err) {
  std::lock_guard lock(mu_);
  fail_runtime_ = std::move(err);
}

void FakeInstaller::FailSpeech(base::Error err) {
  std::lock_guard lock(mu_);
  fail_speech_ = std::move(err);
}

void FakeInstaller::FailDiar(base::Error err) {
  std::lock_guard lock(mu_);
  fail_diar_ = std::move(err);
}

std::vector<std::string> FakeInstaller::installs() {
  std::lock_guard lock(mu_);
  return installs_;
}

}  // namespace core
