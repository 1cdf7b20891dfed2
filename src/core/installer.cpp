/*
 * Connects the Installer interface to the setup functions and the data directory's layout. The
 * readiness questions go to a DataLayout built afresh for the given directory, so no answer is
 * cached here. The installs pass on one shared set of network helpers and a package table made
 * from the caller's configuration, with the runtime build picked by the Windows version.
 */
#include "core/installer.h"

#include "core/config_layout.h"
#include "setup/install.h"
#include "setup/packages.h"
#include "win/osversion.h"

namespace core {
namespace {

class SetupInstaller : public Installer {
 public:
  SetupInstaller(win::Http* http, base::Clock* clock, base::Sleeper* sleeper)
      : net_{http, clock, sleeper} {}

  bool RuntimeReady(const std::string& dir) override { return DataLayout(dir).RuntimeReady(); }
  bool SpeechReady(const std::string& dir) override { return DataLayout(dir).SpeechReady(); }
  bool DiarReady(const std::string& dir) override { return DataLayout(dir).DiarReady(); }
  // Windows 7 and 8 (version 6.x) need the older runtime; the newer one
  // does not start there.
  bool LegacyRuntime() override {
    std::optional<win::OsVersion> v = win::WindowsVersion();
    // Version 6.1 gives true and 10.0 false; when the version cannot be determined, the answer is
    // false and the newer runtime is chosen.
    return v && v->major < 10;
  }

  base::Error InstallRuntime(const std::string& dir, const Config& cfg, setup::Cancel cancel,
                             const setup::Progress& progress) override {
    return setup::InstallOrt(net_, Table(cfg), dir, cancel, progress);
  }
  base::Error InstallSpeech(const std::string& dir, const Config& cfg, setup::Cancel cancel,
                            const setup::Progress& progress) override {
    return setup::InstallGigaAm(net_, Table(cfg), dir, cancel, progress);
  }
  base::Error InstallDiar(const std::string& dir, const Config& cfg, setup::Cancel cancel,
                          const setup::Progress& progress) override {
    // Unlike the other two installs, this one also passes the token from the configuration.
    return setup::InstallDiar(net_, Table(cfg), dir, cancel, progress, cfg.hf_token);
  }

 private:
  // Built anew for each install, so changed settings apply to the next one.
  setup::Packages Table(const Config& cfg) { return setup::PackagesFor(cfg, LegacyRuntime()); }

  const setup::Net net_;
};

}  // namespace

std::shared_ptr<Installer> NewInstaller(win::Http* http, base::Clock* clock,
                                        base::Sleeper* sleeper) {
  return std::make_shared<SetupInstaller>(http, clock, sleeper);
}

}  // namespace core
