/*
 * Looks for newer builds, offers them to the page and installs the one the user accepts. Checks
 * and downloads run as background tasks, and each posts its outcome to the UI thread through
 * Later(), where the offer and the updating flag are read and changed. A check goes from Loop or
 * CheckNow through Check to Checked; an installation ends by asking the program to quit. Two
 * atomic flags stop the background work, one for everything and one for the download alone.
 */
#include "host/window_update.h"

#include <utility>

#include "core/busy.h"
#include "core/kind.h"
#include "host/entry_restart.h"
#include "host/entry_version.h"

namespace host {

base::Json ToJson(const update::Build& build) {
  // Starts as an object, so a build without files gives {} and not null.
  base::Json files = base::Json::object();
  for (const auto& [name, file] : build.files)
    files[name] = {{"sha256", file.sha256}, {"size", file.size}};
  return {{"version", build.version}, {"build", build.build}, {"commit", build.commit},
          {"date", build.date},       {"notes", build.notes}, {"files", std::move(files)}};
}

Updater::Updater(UpdaterDeps deps) : d_(std::move(deps)) {}

Updater::~Updater() {
  // The loop's wait and request, a check and a download all look at these;
  // the tasks end soon after and tasks_ waits for them.
  stop_.store(1);
  cancel_install_.store(1);
}

// The returned function can be called from a background thread. It holds alive_ weakly, so a task
// still queued when the updater is gone does nothing.
std::function<void(std::function<void()>)> Updater::Later() {
  return PostWhileAlive(d_.ui->deps().loop, alive_);
}

void Updater::Start() {
  tasks_.Spawn([this] { Loop(); });
}

void Updater::Loop() {
  // A false answer means that the wait was cut short by stop_, so the loop ends without a check.
  if (!d_.sleeper->Sleep(kFirstUpdateCheck, &stop_)) return;
  for (;;) {
    if (d_.refresh_catalog) {
      int count = 0;
      // A failed refresh stays silent and is tried again on the next round.
      if (d_.refresh_catalog(&count).ok())
        d_.ui->LogEv("Каталог нейронок с сайта", std::to_string(count) + " моделей", true);
    }
    // The refresh may have taken a while; a quit during it must not start a request.
    if (stop_.load() != 0) return;
    if (!d_.packaged) Check(false);
    if (!d_.sleeper->Sleep(kUpdateCheckEvery, &stop_)) return;
  }
}

void Updater::CheckNow() {
  if (d_.packaged) {
    d_.ui->SetStatus("Обновления приходят через менеджер пакетов", core::KindInfo);
    return;
  }
  d_.ui->SetStatus("Проверяю обновления на сайте…", core::KindInfo);
  tasks_.Spawn([this] { Check(true); });
}

void Updater::Check(bool manual) {
  update::Manifest manifest;
  base::Error err = update::Check(*d_.http, d_.site(), &stop_, &manifest);
  std::optional<update::Build> offer;
  if (!err) offer = update::Newer(manifest, kBuild, update::kExeName);
  // The values are captured by copy, because this function has returned by the time the UI thread
  // runs the task.
  Later()([this, manual, err, offer] { Checked(manual, err, offer); });
}

void Updater::Checked(bool manual, const base::Error& err,
                      const std::optional<update::Build>& offer) {
  WebUI& ui = *d_.ui;
  // The check was stopped by the program's end, which is nothing to report.
  if (err.Is(base::kErrCancelled)) return;
  if (offer) {
    // Only the event log and the banner tell of it, also when asked for.
    if (!ui.updating()) ui.SetUpdateOffer(offer);
    ui.LogEv("Доступно обновление", offer->version + ", сборка " + std::to_string(offer->build),
             false);
  } else if (manual && !err) {
    ui.SetStatus(std::string("Обновлений нет: у вас последняя сборка (") + kVersion + ", сборка " +
                     std::to_string(kBuild) + ")",
                 core::KindOK);
  } else if (manual) {
    ui.SetStatus("Проверка обновлений: " + err.text(), core::KindWarn);
  }
  ui.PushState();
}

void Updater::Install() {
  WebUI& ui = *d_.ui;
  if (!ui.update_offer() || ui.updating()) return;
  core::App& app = *ui.deps().app;
  // The program restarts at the end: no job may be cut off by it, nor start
  // while the download runs (the busy flag stays taken until then).
  std::shared_ptr<core::BusyGuard> busy;
  // Recording is asked about separately from the busy flag; either one leaves busy empty and
  // refuses the installation.
  if (!app.Recording()) busy = core::TakeShared(app.flags(), core::Job::kInstall);
  if (!busy) {
    ui.SetStatus("Сначала остановите запись и дождитесь конца работы", core::KindWarn);
    return;
  }
  ui.SetUpdating(true);
  ui.PushState();
  // Clears a cancel left from an earlier download. It has to happen before the task starts, or a
  // new cancel could be lost.
  cancel_install_.store(0);
  // A copy, since the offer belongs to the UI thread and the task must not read it from there.
  const update::Build offered = *ui.update_offer();
  tasks_.Spawn([this, busy, offered, later = Later()]() mutable {
    const std::string label = "Обновление " + offered.version;
    update::Installer in;
    in.net = {d_.http, d_.clock, d_.sleeper};
    in.files = d_.files;
    in.site = d_.site();
    in.current_build = kBuild;
    in.cancel = &cancel_install_;
    in.progress = [this, label, later](int64_t done, int64_t total, double) {
      // An unknown total arrives as a negative number and is passed on as 0.
      later([this, label, done, total] { d_.ui->SetProgress(label, done, total < 0 ? 0 : total); });
    };
    update::Build installed;
    base::Error err = update::InstallUpdate(in, d_.exe, offered, &installed);
    // A stopped download would be resumed by nothing: its part goes now.
    if (err) d_.files->Remove(d_.exe + ".new.part").IgnoreError();
    // Set before the quit is posted, so that whoever reads it after the main loop ends already
    // sees the new build.
    if (!err) updated.store(1);
    busy.reset();
    later([this, err, installed] {
      WebUI& ui = *d_.ui;
      ui.SetProgress("", 0, 0);
      ui.SetUpdating(false);
      if (err) {
        ui.SetStatus("Обновление не поставилось: " + err.text(), core::KindError);
        ui.PushState();
        return;
      }
      ui.LogEv("Обновление поставлено", installed.version, true);
      if (ui.deps().quit) ui.deps().quit();
    });
  });
}

void Updater::Dismiss() {
  if (!d_.ui->updating()) d_.ui->SetUpdateOffer(std::nullopt);
  d_.ui->PushState();
}

}  // namespace host
