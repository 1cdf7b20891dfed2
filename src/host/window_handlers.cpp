#include "host/window_handlers.h"

#include <utility>

#include "base/path.h"
#include "base/utf8.h"
#include "core/jobs.h"
#include "core/kind.h"
#include "core/records.h"
#include "core/transcript.h"
#include "export/export.h"
#include "export/subtitles.h"
#include "host/window_paths.h"
#include "host/window_webui.h"
#include "setup/packages.h"
#include "win/files.h"

namespace host {
PageMethods::PageMethods(WebUI* ui, Updater* updater)
    : ui_(*ui), updater_(*updater), d_(ui->deps()) {}

std::function<void(std::function<void()>)> PageMethods::Later() {
  return PostWhileAlive(d_.loop, alive_);
}

void PageMethods::SaveConfig(const std::function<void(core::Config&)>& change) {
  if (base::Error err = d_.app->config().Update(change)) ui_.SaveFailed(err);
}

std::string PageMethods::BrainLabel() {
  return LabelsFor(d_.app->config().Snapshot(), nullptr).label;
}

void PageMethods::FillMain(Handlers& h) {
  h["ready"] = [this](const Params&, const Reply& reply) { reply(ui_.FullState()); };
  h["setMode"] = [this](const Params& p, const Reply& reply) {
    core::Mode mode;
    if (core::Parse(p.Str(0), &mode) && !d_.app->Recording())
      SaveConfig([&](core::Config& c) { c.mode = mode; });
    reply();
  };
  h["editor"] = [this](const Params& p, const Reply& reply) {
    ui_.Field(p.Str(0))->Set(p.Str(1), p.Num(2), p.Num(3));
    reply();
  };
  h["record"] = [this](const Params& p, const Reply& reply) {
    ui_.Record(p.Str(0));
    reply();
  };
  h["pause"] = [this](const Params&, const Reply& reply) {
    d_.app->TogglePause();
    reply();
  };
  h["command"] = [this](const Params& p, const Reply& reply) {
    Command(p.Str(0), p.Flag(1), p.Str(2));
    reply();
  };
  h["undo"] = [this](const Params&, const Reply& reply) {
    d_.brain->Undo();
    reply();
  };
  h["continue"] = [this](const Params&, const Reply& reply) {
    ui_.LogEv("Мозг «Продолжай»", BrainLabel(), false);
    d_.brain->Continue();
    ui_.PushState();
    reply();
  };
  h["clearField"] = [this](const Params& p, const Reply& reply) {
    std::shared_ptr<WebField> f = ui_.Field(BrainFieldId(p.Str(0)));
    d_.brain->ClearField(f, f->Value());
    ui_.PushState();
    reply();
  };
  auto setting = [this](std::function<void(core::Config&, bool)> set) {
    return [this, set = std::move(set)](const Params& p, const Reply& reply) {
      const bool on = p.Flag(0);
      SaveConfig([&](core::Config& c) { set(c, on); });
      ui_.PushState();
      reply();
    };
  };
  h["setOnTop"] = [this](const Params& p, const Reply& reply) {
    const bool on = p.Flag(0);
    SaveConfig([&](core::Config& c) { c.on_top = on; });
    if (d_.apply_on_top) d_.apply_on_top(on);
    ui_.PushState();
    reply();
  };
  h["setWordReview"] = setting([](core::Config& c, bool on) { c.word_review = on; });
  h["setDocContextCloud"] = setting([](core::Config& c, bool on) { c.doc_context_cloud = on; });
  h["setWordDirect"] = setting([](core::Config& c, bool on) { c.no_word_com = !on; });
  h["pin"] = [this](const Params& p, const Reply& reply) {
    const std::string text = p.Str(0);
    const bool pinned = p.Flag(1);
    if (d_.history != nullptr) {
      for (const brain::HistoryItem& item : std::vector<brain::HistoryItem>(d_.history->items()))
        if (item.text == text && item.pinned != pinned) d_.history->TogglePin(text);
    }
    ui_.PushState();
    reply();
  };
  h["sendChat"] = [this](const Params& p, const Reply& reply) {
    d_.brain->SendChat(p.Str(0));
    reply();
  };
  h["clearChat"] = [this](const Params&, const Reply& reply) {
    d_.brain->ClearChat();
    ui_.PushState();
    reply();
  };
  h["transcribe"] = [this](const Params& p, const Reply& reply) {
    const std::string path = p.Str(0);
    SaveConfig([](core::Config& c) { c.mode = core::Mode::kDictaphone; });
    ui_.PushState();
    if (IsRecordPath(d_.app->Dir(), path)) {
      ui_.LogEv("Расшифровка записи", core::BaseName(path), false);
      d_.app->TranscribeRecord(path, ui_.Field("dictaphone"));
    }
    reply();
  };
  h["importMedia"] = [this](const Params& p, const Reply& reply) {
    const std::string path = p.Str(0);
    SaveConfig([](core::Config& c) { c.mode = core::Mode::kDictaphone; });
    ui_.PushState();
    ui_.LogEv("Импорт аудио / видео", core::BaseName(path), false);
    d_.app->ImportMedia(path, ui_.Field("dictaphone"));
    reply();
  };
  h["setDiarize"] = [this](const Params& p, const Reply& reply) { SetDiarize(p.Flag(0), reply); };
  h["setDiarFast"] = setting([](core::Config& c, bool on) { c.diar_fast = on; });
  h["deleteRecord"] = [this](const Params& p, const Reply& reply) {
    const std::string path = p.Str(0);
    if (IsRecordPath(d_.app->Dir(), path) && core::DeleteRecord(path))
      ui_.LogEv("Запись удалена", core::BaseName(path), true);
    ui_.PushState();
    reply();
  };
  h["sendToWord"] = [this](const Params&, const Reply& reply) {
    const std::string err = "Word на этом компьютере недоступен";
    ui_.SetStatus("В Word не отправилось: " + err, core::KindWarn);
    ui_.LogEv("Отправка в Word", err, false);
    reply();
  };
  h["export"] = [this](const Params& p, const Reply& reply) {
    Export(p.Str(0), p.Str(1), p.Str(2), p.Num(3), reply);
  };
  h["exportSubtitles"] = [this](const Params& p, const Reply& reply) {
    ExportSubtitles(p.Str(0), p.Str(1), reply);
  };
}

void PageMethods::FillCommon(Handlers& h) {
  h["copy"] = [this](const Params& p, const Reply& reply) {
    // The clipboard takes LF line ends; a backend whose system wants CR LF
    // writes them itself.
    reply(nullptr, d_.clipboard->SetText(LfOnly(p.Str(0))).text());
  };
  h["clipboardText"] = [this](const Params&, const Reply& reply) {
    reply(LfOnly(d_.clipboard->Text()));
  };
  h["openFolder"] = [this](const Params& p, const Reply& reply) {
    std::string dir;
    if (!FolderInData(d_.app->Dir(), p.Str(0), &dir)) return reply.Fail(kErrNoFolder);
    base::Error err = d_.shell_open ? d_.shell_open(dir) : base::Error();
    reply(nullptr, err.text());
  };
  h["openSettings"] = [this](const Params& p, const Reply& reply) {
    if (d_.open_settings) d_.open_settings(p.Str(0));
    reply();
  };
  h["openLog"] = [this](const Params&, const Reply& reply) {
    if (d_.open_dialog) d_.open_dialog("log");
    reply();
  };
  h["openDebugger"] = [this](const Params&, const Reply& reply) {
    if (d_.open_dialog) d_.open_dialog("debugger");
    reply();
  };
  h["setDebug"] = [this](const Params& p, const Reply& reply) {
    const bool on = p.Flag(0);
    SaveConfig([&](core::Config& c) { c.debug_raw = on; });
    if (d_.request_log != nullptr) d_.request_log->SetOn(on);
    reply();
  };
  h["debugGet"] = [this](const Params&, const Reply& reply) {
    base::Json items = base::Json::array();
    if (d_.request_log != nullptr)
      for (const brain::DebugEntry& e : d_.request_log->List()) items.push_back(brain::ToJson(e));
    reply({{"on", d_.app->config().Snapshot().debug_raw}, {"items", std::move(items)}});
  };
  h["debugClear"] = [this](const Params&, const Reply& reply) {
    if (d_.request_log != nullptr) d_.request_log->Clear();
    reply();
  };
  h["quit"] = [this](const Params&, const Reply& reply) {
    reply();
    if (d_.quit) d_.loop->Post(d_.quit);
  };
  h["prefSet"] = [this](const Params& p, const Reply& reply) {
    const std::string key = p.Str(0);
    const std::string value = p.Str(1);
    if (!key.empty()) {
      const core::Config c = d_.app->config().Snapshot();
      auto it = c.prefs.find(key);
      if (it == c.prefs.end() || it->second != value)
        SaveConfig([&](core::Config& cfg) { cfg.prefs[key] = value; });
    }
    reply();
  };
  h["prefs"] = [this](const Params&, const Reply& reply) {
    const core::Config c = d_.app->config().Snapshot();
    if (c.prefs.empty()) return reply(nullptr);
    base::Json out = base::Json::object();
    for (const auto& [k, v] : c.prefs) out[k] = v;
    reply(out);
  };
  h["updateCheck"] = [this](const Params&, const Reply& reply) {
    updater_.CheckNow();
    reply();
  };
  h["updateInstall"] = [this](const Params&, const Reply& reply) {
    updater_.Install();
    reply();
  };
  h["updateLater"] = [this](const Params&, const Reply& reply) {
    updater_.Dismiss();
    reply();
  };
  h["install"] = [this](const Params&, const Reply& reply) {
    ui_.SetOfferDownload(false);
    Install();
    reply();
  };
  h["cancelDownload"] = [this](const Params&, const Reply& reply) {
    d_.app->CancelDownload();
    updater_.CancelDownload();
    reply();
  };
  h["logGet"] = [this](const Params&, const Reply& reply) {
    base::Json out = base::Json::array();
    for (const LogEntry& e : ui_.log().List()) out.push_back(ToJson(e));
    reply(out);
  };
  h["pickFile"] = [this](const Params&, const Reply& reply) {
    PickPath({win::FileDialogKind::kOpen,
              "Выбрать файл",
              "",
              "",
              {{"JSON (*.json)", "*.json"}, {"Все файлы", "*.*"}}},
             [reply](const std::string& path) {
               if (path.empty()) return reply("");
               std::string bytes;
               base::Error err = win::ReadFile(path, &bytes);
               reply(err ? "" : bytes, err.text());
             });
  };
  h["pickMediaFile"] = [this](const Params&, const Reply& reply) {
    PickPath({win::FileDialogKind::kOpen,
              "Аудио или видео для расшифровки",
              "",
              "",
              {{"Аудио и видео",
                "*.mp3;*.m4a;*.aac;*.wav;*.wma;*.flac;*.ogg;*.opus;*.amr;*.3gp;*.mp4;*.m4v;"
                "*.mov;*.mkv;*.webm;*.avi;*.wmv"},
               {"Все файлы", "*.*"}}},
             [reply](const std::string& path) { reply(path); });
  };
  h["pickAudioFile"] = [this](const Params&, const Reply& reply) {
    PickPath({win::FileDialogKind::kOpen,
              "Выбрать аудиофайл",
              "",
              "",
              {{"WAV (*.wav)", "*.wav"}, {"Все файлы", "*.*"}}},
             [reply](const std::string& path) { reply(path); });
  };
}

void PageMethods::PickPath(win::FileDialogRequest request,
                           std::function<void(const std::string&)> done) {
  std::weak_ptr<int> alive = alive_;
  win::NativeWindow owner = d_.main_window ? d_.main_window() : nullptr;
  d_.dialogs->Show(request, owner, [this, alive, done](win::FileChoice choice) {
    if (alive.expired()) return;
    if (choice.outcome == win::FileOutcome::kUnavailable)
      ui_.SetStatus(win::kFileDialogUnavailable, core::KindWarn);
    done(choice.outcome == win::FileOutcome::kChosen ? choice.path : "");
  });
}

void PageMethods::Command(const std::string& text, bool remember, const std::string& id) {
  ui_.SetLastCommand(text);
  std::shared_ptr<WebField> field = ui_.Field(BrainFieldId(id));
  const core::Config cfg = d_.app->config().Snapshot();
  std::string title = text;
  for (const core::Chip& chip : cfg.chips)
    if (chip.command == text) title = chip.title;
  std::string selected = field->Selection();
  const std::string value = field->Value();
  const int64_t count = base::utf8::Count(selected.empty() ? value : selected);
  ui_.LogEv("Мозг «" + title + "»", BrainLabel() + " · " + std::to_string(count) + " зн.", false);
  d_.brain->RunCommand(field, value, text, remember);
  ui_.PushState();
}

void PageMethods::SetDiarize(bool on, const Reply& reply) {
  if (!on || d_.app->DiarModelReady()) {
    SaveConfig([&](core::Config& c) { c.diarize_enabled = on; });
    ui_.PushState();
    return reply();
  }
  reply();
  const int64_t bytes = setup::DiarBytes(setup::PackagesFor(d_.app->config().Snapshot()));
  ui_.SetStatus(
      "Скачиваю пакет разметки говорящих (" + std::to_string((bytes + 500000) / 1000000) + " МБ)…",
      core::KindInfo);
  d_.app->tasks()->Spawn([this, app = d_.app, later = Later()] {
    base::Error err = app->InstallDiarModel();
    later([this, err] {
      if (err) {
        ui_.SetStatus("Пакет разметки не скачался: " + err.text(), core::KindError);
      } else {
        SaveConfig([](core::Config& c) { c.diarize_enabled = true; });
        ui_.SetStatus(
            "Разметка по говорящим включена — «Расшифровать» подпишет абзацы «Говорящий 1:», "
            "«Говорящий 2:»",
            core::KindOK);
      }
      ui_.PushState();
    });
  });
}

void PageMethods::Install() {
  ui_.SetStatus("Скачиваю пакет распознавания — ход внизу окна", core::KindInfo);
  d_.app->tasks()->Spawn([this, app = d_.app, later = Later()] {
    base::Error err = app->InstallModel();
    later([this, err] {
      if (err.Is(base::kErrCancelled)) {
        ui_.SetStatus("Скачивание остановлено — докачается с того же места", core::KindInfo);
      } else if (err) {
        ui_.SetStatus("Не скачалось: " + err.text() + " — Настройки → Диктовка → «Докачать»",
                      core::KindError);
      } else {
        ui_.LogEv("Пакет распознавания скачан", "GigaAM v3 · onnxruntime", true);
      }
      ui_.PushState();
    });
  });
}

void PageMethods::Export(const std::string& format, const std::string& text,
                         const std::string& font, int64_t size, const Reply& reply) {
  static const std::map<std::string, win::FileFilter> kFilters = {
      {"docx", {"Word (*.docx)", "*.docx"}},
      {"md", {"Markdown (*.md)", "*.md"}},
      {"txt", {"Текст (*.txt)", "*.txt"}}};
  auto filter = kFilters.find(format);
  if (filter == kFilters.end()) return reply();
  win::FileDialogRequest request{
      win::FileDialogKind::kSave,
      "Сохранить",
      "Слогарь " + base::LocalTimeText(d_.clock->WallNow(), "%Y-%m-%d %H-%M") + "." + format,
      format,
      {filter->second}};
  PickPath(std::move(request), [this, reply, format, text, font, size](const std::string& chosen) {
    if (chosen.empty()) return reply();
    std::string bytes;
    base::Error err;
    if (format == "md") {
      bytes = exporter::Md(text, "");
    } else if (format == "docx") {
      err = exporter::DocxStyled(text, "", font, static_cast<double>(size), &bytes);
    } else {
      bytes = text;
    }
    Save(chosen, format, err, bytes);
    reply();
  });
}

void PageMethods::ExportSubtitles(const std::string& path, const std::string& format,
                                  const Reply& reply) {
  static const std::map<std::string, win::FileFilter> kFilters = {
      {"srt", {"Субтитры SRT (*.srt)", "*.srt"}}, {"vtt", {"Субтитры WebVTT (*.vtt)", "*.vtt"}}};
  auto filter = kFilters.find(format);
  if (filter == kFilters.end() || !IsRecordPath(d_.app->Dir(), path)) return reply();
  core::Transcript transcript;
  if (base::Error err = core::LoadTranscript(path, &transcript)) {
    if (err.Is(core::kErrBadTranscript))
      ui_.SetStatus("Не сохранил: " + err.text(), core::KindError);
    else
      ui_.SetStatus("У записи нет расшифровки — сначала «Расшифровать»", core::KindWarn);
    return reply();
  }
  std::string name = core::BaseName(path);
  name.resize(name.size() - std::string_view(".wav").size());
  win::FileDialogRequest request{win::FileDialogKind::kSave,
                                 "Сохранить субтитры",
                                 name + "." + format,
                                 format,
                                 {filter->second}};
  PickPath(std::move(request), [this, reply, format, cues = core::TranscriptCues(transcript)](
                                   const std::string& chosen) {
    if (chosen.empty()) return reply();
    Save(chosen, format, {}, format == "srt" ? exporter::Srt(cues) : exporter::Vtt(cues));
    reply();
  });
}

void PageMethods::Save(const std::string& chosen, const std::string& format,
                       const base::Error& made, const std::string& bytes) {
  std::string path = chosen;
  const std::string ext = "." + format;
  const std::string lower = base::utf8::Lower(path);
  if (lower.size() < ext.size() || lower.compare(lower.size() - ext.size(), ext.size(), ext) != 0)
    path += ext;
  base::Error err = made;
  if (!err) err = win::WriteFileAtomic(path, bytes, 0644);
  if (err) {
    ui_.SetStatus("Не сохранил: " + err.text(), core::KindError);
  } else {
    ui_.SetStatus("Сохранено: " + path, core::KindOK);
    ui_.LogEv("Сохранено", path, true);
  }
}

}  // namespace host
