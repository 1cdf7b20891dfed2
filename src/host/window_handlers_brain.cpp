/*
 * Answers the settings page's requests to list models, fetch a model or the engine, and renew the
 * catalogue. A handler runs on the UI thread, copies its parameters and hands a job to the core's
 * task runner; the job works on the Shared block, which it co-owns, and replies from there.
 * Whatever needs the view or the window host goes back through Later(). Engine and model downloads
 * share one slot and one cancel flag, so TakeDownload() must succeed before either starts.
 */
#include "host/window_handlers_brain.h"

#include <utility>

#include "brain/models.h"
#include "core/kind.h"
#include "localllm/models.h"

namespace host {

// Everything a background task of these calls reaches: copies and objects
// that outlive the window host's handlers (the core, its events, the
// network), never the handlers' object itself.
struct BrainSettings::Shared {
  BrainSettingsDeps deps;
  core::App* app;
  core::Events* events;
  base::Clock* clock;
  // Nonzero asks the running download to stop. Both the engine's install and the model's are given
  // its address.
  std::atomic<int32_t> cancel{0};
  std::atomic<bool> downloading{false};

  setup::Net Net() { return {deps.http, clock, &base::SystemSleeper()}; }
  int64_t Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock->Now() - start).count();
  }
  // The callback keeps a plain pointer to this block, which holds because Run() keeps the block
  // alive until the job ends.
  setup::Progress Bar(const std::string& label) {
    return [this, label](int64_t done, int64_t total, double) {
      events->Progress(label, done, total);
    };
  }
  void ClearProgress() { events->Progress("", 0, 0); }
  // Takes the one download, or answers that another runs.
  bool TakeDownload(const Reply& reply) {
    // The exchange tests and takes the slot in one step, so two calls cannot both get it. A
    // refused call leaves the flag true for its holder.
    if (downloading.exchange(true)) {
      reply(core::kErrInstallRunning.text());
      return false;
    }
    // Reset only once the slot is taken: a refused call must not wipe out a cancel meant for the
    // running download. It also clears a cancel that came while nothing ran.
    cancel.store(0);
    return true;
  }
  base::Error InstallEngine(core::Backend backend) {
    localllm::EngineDeps engine{deps.engine_dir, Net(),
                                [this](const std::string& line) { events->Log(line); },
                                deps.while_stopped, deps.engine_source};
    base::Error err = localllm::InstallEngine(engine, backend, &cancel, Bar("Движок llama.cpp"));
    // Cleared on success and failure alike, so that no bar stays behind.
    ClearProgress();
    return err;
  }
};

// The core's pointers are copied out of the window host's deps, so a job need not reach through
// `ui` for them.
BrainSettings::BrainSettings(WebUI* ui, BrainSettingsDeps deps)
    : ui_(*ui),
      d_(ui->deps()),
      shared_(new Shared{std::move(deps), ui->deps().app, ui->deps().events, ui->deps().clock}) {}

std::function<void(std::function<void()>)> BrainSettings::Later() {
  return PostWhileAlive(d_.loop, alive_);
}

void BrainSettings::Run(std::function<void(Shared&)> job) {
  // The job owns a reference to Shared, which therefore outlives this object if a job is still
  // running.
  d_.app->tasks()->Spawn([shared = shared_, job = std::move(job)] { job(*shared); });
}

base::Json BrainSettings::Local() {
  const core::Config cfg = d_.app->config().Snapshot();
  const std::string& dir = shared_->deps.engine_dir;
  const std::vector<localllm::Model> catalog = shared_->deps.catalog->Models();
  base::Json installed = base::Json::array();
  for (const localllm::Model& m : localllm::Installed(dir, catalog))
    installed.push_back({{"id", m.id}, {"name", m.name}});
  base::Json entries = base::Json::array();
  for (const localllm::Model& m : catalog)
    entries.push_back({{"id", m.id},
                       {"name", m.name},
                       {"sizeGB", m.size_gb},
                       {"ramGB", m.ram_gb},
                       {"about", m.about},
                       {"has", localllm::HasModel(dir, m)}});
  return {{"engineInstalled", localllm::EngineInstalled(dir)},
          {"backend", core::Word(cfg.backend)},
          {"model", cfg.local_model},
          {"installed", std::move(installed)},
          {"catalog", std::move(entries)}};
}

void BrainSettings::Refresh(const std::weak_ptr<View>& view) {
  std::shared_ptr<View> v = view.lock();
  // The dialog was closed in the meantime, so there is nobody to tell.
  if (!v) return;
  v->Emit("settingsRefresh",
          shared_->deps.page_data ? shared_->deps.page_data() : base::Json{{"local", Local()}});
}

void BrainSettings::Fill(Handlers& h, std::shared_ptr<View> view) {
  // The table belongs to the view, so a handler holding the view strongly would keep it alive for
  // good.
  std::weak_ptr<View> weak = view;
  h["checkBrain"] = [this](const Params& p, const Reply& reply) {
    Run([base = p.Str(0), key = p.Str(1), model = p.Str(2), reply](Shared& s) {
      const auto start = s.clock->Now();
      std::vector<std::string> models;
      base::Error err =
          brain::ListModels(s.deps.client, base, key, std::chrono::seconds(8), &models);
      base::Json out = {{"ms", s.Since(start)}, {"models", models}};
      if (err) {
        // An error still goes out as a normal reply, with `err` beside `ms` and `models`.
        out["err"] = win::Friendly(err).text();
      } else if (model.empty() && !models.empty()) {
        // Offers a model only when the page named none: "" with ["a", "b"] gives "a", while
        // "chosen" leaves the key out.
        out["model"] = models.front();
      }
      reply(out);
    });
  };
  h["cloudModels"] = [this](const Params& p, const Reply& reply) {
    Run([service = p.Str(0), base = p.Str(1), key = p.Str(2), account = p.Str(3),
         reply](Shared& s) {
      const auto start = s.clock->Now();
      std::vector<core::ModelInfo> models;
      base::Error err = brain::ListModelsInfo(s.deps.client, service, base, key, account,
                                              std::chrono::seconds(12), &models);
      base::Json list = base::Json::array();
      // With no listing to show, the page still gets the service's built-in picks.
      if (err) models = brain::MergePicks(service, {});
      for (const core::ModelInfo& m : models)
        list.push_back(*base::Parse(base::Dump(core::ModelInfoToJson(m))));
      base::Json out = {{"ms", s.Since(start)}, {"models", std::move(list)}};
      if (err) {
        out["err"] = win::Friendly(err).text();
      } else {
        // Only a real listing is stored; after an error the picks would overwrite the list
        // remembered earlier. The move is why the reply's list is built first.
        s.app->config().RememberModels(service, std::move(models)).IgnoreError();
      }
      reply(out);
    });
  };
  h["downloadModel"] = [this, weak](const Params& p, const Reply& reply) {
    if (!shared_->TakeDownload(reply)) return;
    // Later() is called here, on the UI thread, since it reads this object's members. The job
    // itself uses `this` only inside what it posts.
    Run([this, text = p.Str(0), reply, weak, later = Later()](Shared& s) {
      struct Done {  // also when the download throws
        Shared& s;
        ~Done() { s.downloading.store(false); }
      } done{s};
      auto download = [&]() -> std::string {
        // A model needs the engine, so a missing one is installed first, in the configured build
        // and under the same slot. If that fails, the model is not tried.
        if (!localllm::EngineInstalled(s.deps.engine_dir)) {
          if (base::Error err = s.InstallEngine(s.app->config().Snapshot().backend))
            return "Движок не установился: " + err.text();
        }
        localllm::Model model;
        base::Error err = localllm::AddModel(
            {s.deps.engine_dir, s.Net(), [&s](const std::string& line) { s.events->Log(line); }},
            s.deps.catalog->Models(), text, &s.cancel, s.Bar("Модель " + text), &model);
        s.ClearProgress();
        if (err) return "Не скачалась: " + err.text();
        // The first model becomes the chosen one. The test is repeated inside the update because
        // the setting may have changed since this snapshot.
        if (s.app->config().Snapshot().local_model.empty()) {
          s.app->config()
              .Update([&](core::Config& c) {
                if (c.local_model.empty()) c.local_model = model.id;
              })
              .IgnoreError();
        }
        later([this, weak, name = model.name] {
          ui_.LogEv("Модель скачана", name, true);
          Refresh(weak);
        });
        return model.name + " скачана";
      };
      const std::string answer = download();
      // Free before the answer: a page that starts the next download when
      // this one answers must find the way clear.
      s.downloading.store(false);
      reply(answer);
    });
  };
  h["refreshCatalog"] = [this, weak](const Params&, const Reply& reply) {
    // Read before the job starts, which then works on its own copy.
    const std::string address = localllm::CatalogAddress(d_.app->config().Snapshot().site_base);
    Run([this, address, reply, weak, later = Later()](Shared& s) {
      int count = 0;
      base::Error err = s.deps.catalog->Refresh(*s.deps.http, address, &count);
      if (err) return reply("Сайт не ответил (" + err.text() + ") — список прежний");
      later([this, weak] { Refresh(weak); });
      reply("Список с сайта: " + std::to_string(count) + " моделей");
    });
  };
  h["installEngine"] = [this](const Params& p, const Reply& reply) {
    const std::string word = p.Str(0);
    core::Backend backend = d_.app->config().Snapshot().backend;
    // An unknown build is turned away before the slot is taken, so there is nothing to release. An
    // empty word keeps the configured build.
    if (!word.empty() && !core::Parse(word, &backend))
      return reply("Не установился: " + localllm::UnknownBackend(word).text());
    if (!shared_->TakeDownload(reply)) return;
    if (!word.empty()) {
      // Stored after the slot is taken, so a refused call changes nothing, and before the install,
      // so the choice stays even if that fails. A failed save does not stop the install.
      if (base::Error err = d_.app->config().Update([&](core::Config& c) { c.backend = backend; }))
        ui_.SaveFailed(err);
    }
    Run([backend, reply](Shared& s) {
      base::Error err = s.InstallEngine(backend);
      s.downloading.store(false);
      reply(err ? "Не установился: " + err.text() : "Движок установлен");
    });
  };
  h["cancelDownload"] = [this](const Params&, const Reply& reply) {
    // Answers at once, without waiting for the download to stop; the cancelled call gets its own
    // reply from its job.
    shared_->cancel.store(1);
    d_.app->CancelDownload();
    reply();
  };
}

}  // namespace host
