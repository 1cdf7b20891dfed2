/*
 * Turns recordings into text in two forms, chosen by TranscribeCommand from the switches present.
 * ModelCommand puts one WAV through a given model folder and reports timings; FilesCommand takes
 * any number of media files and works from the data folder's packages. Both load the runtime
 * library, then the recognizer, and only then recognize. In FilesCommand each file is converted to
 * a WAV, transcribed through the callbacks in a shared JobContext, and written out, and a failed
 * file does not stop the next. Text goes to standard output or to new files, messages to standard
 * error; a bad command line gives 2, other failures 1.
 */
#include "host/cmd_transcribe.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "asr/chunker.h"
#include "asr/resample.h"
#include "asr/rnnt.h"
#include "asr/wav.h"
#include "base/clock.h"
#include "base/path.h"
#include "base/task.h"
#include "core/app.h"
#include "core/config.h"
#include "core/config_dir.h"
#include "core/config_layout.h"
#include "core/records.h"
#include "core/transcript.h"
#include "diarize/diarize.h"
#include "export/export.h"
#include "export/subtitles.h"
#include "host/entry_texts.h"
#include "ort/ort.h"
#include "win/files.h"
#include "win/media.h"
#include "win/rw_file.h"
#include "win/system.h"

namespace host {
namespace {

// With the program's name as the user types it on this system.
std::string Usage() {
  const std::string exe = kExeName;
  return "использование: " + exe +
         " transcribe [--dir ПАПКА] [--speakers] [--speaker-count N] [--fast] "
         "[--out txt|md|docx|srt|vtt] [--keep] ФАЙЛ...\n"
         "               " +
         exe + " transcribe ФАЙЛ.wav --model ПАПКА [--ort БИБЛИОТЕКА] [--threads N] [--live]\n";
}
constexpr double kLiveBlockSeconds = 0.02;

struct Options {
  std::string wav;
  std::string model;
  // Empty after the switches are read means not given; ParseOptions then fills it in.
  std::string ort;
  int threads = 0;
  bool live = false;
};

// Parses the command line; an error text for the user, empty when fine.
std::string ParseOptions(int argc, char** argv, Options* o) {
  // Starts at 1 because argv[0] is the command's own name.
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Takes the next argument as the value, whatever it looks like, and moves i past it so that
    // the loop does not read it again. False when the command line ends here.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "--live") {
      o->live = true;
    } else if (a == "--model") {
      if (!value(&o->model)) return "после --model нужна папка модели";
    } else if (a == "--ort") {
      if (!value(&o->ort)) return "после --ort нужен путь к библиотеке";
    } else if (a == "--threads") {
      std::string n;
      if (!value(&n)) return "после --threads нужно число";
      // from_chars stops at the first character that is not part of the number, so "4x" parses as
      // 4 with end short of the text's end and is refused. Empty text gives an error code.
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), o->threads);
      if (ec != std::errc() || end != n.data() + n.size() || o->threads < 0) {
        return "неверное число потоков: " + n;
      }
    } else if (a.starts_with("--")) {
      // Comes after the known switches, so only the rest lands here. An argument with a single
      // dash is taken as the file's name.
      return "неизвестный ключ: " + std::string(a);
    } else if (o->wav.empty()) {
      o->wav = std::string(a);
    } else {
      return "лишний аргумент: " + std::string(a);
    }
  }
  if (o->wav.empty()) return "не указан файл wav";
  if (o->model.empty()) return "не указана папка модели (--model)";
  // An explicit --ort wins, then the environment variable, then the library in the default data
  // folder.
  if (o->ort.empty()) {
    o->ort = win::GetEnv("SLOGAR_ORT_LIBRARY")
                 .value_or(core::DataLayout(core::DefaultDir()).RuntimeLibrary());
  }
  return {};
}

// Seconds with a decimal comma, as the program shows numbers.
std::string Number(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  std::string s = buf;
  // snprintf writes a point in the "C" locale; 5.5 with two digits becomes "5.50" and then "5,50".
  for (char& c : s) {
    if (c == '.') c = ',';
  }
  return s;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Returns 1 so that callers can print and leave with one statement.
int Fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

// The developer's form: one WAV file through a model folder.
int ModelCommand(int argc, char** argv) {
  Options o;
  if (std::string err = ParseOptions(argc, argv, &o); !err.empty()) {
    std::fprintf(stderr, "%s\n%s", err.c_str(), Usage().c_str());
    return 2;
  }
  base::Clock& clock = base::SystemClock();

  std::vector<float> samples;
  int rate = 0;
  {  // the file's bytes go before the networks load
    std::string bytes;
    if (auto err = win::ReadFile(o.wav, &bytes)) return Fail(err.text());
    if (auto err = asr::ReadWav(bytes, &samples, &rate))
      return Fail(err.Prefixed(o.wav + ": ").text());
  }

  // The load time covers the runtime library as well as the networks.
  auto start = clock.Now();
  if (auto err = ort::Load(o.ort)) return Fail(err.Prefixed("onnxruntime: ").text());
  std::unique_ptr<asr::Recognizer> rec;
  if (auto err = asr::Recognizer::Load(o.model, o.threads, &rec)) return Fail(err.text());
  const double load_seconds = Seconds(clock.Now() - start);

  // From here on samples are at the model's rate. The swap leaves the old audio in converted,
  // which is freed at the end of this block.
  if (rate != rec->SampleRate()) {
    std::vector<float> converted;
    if (auto err = asr::Resample(samples, rate, rec->SampleRate(), &converted)) {
      return Fail(err.Prefixed(o.wav + ": ").text());
    }
    samples.swap(converted);
  }
  // Counted after the conversion, hence divided by the model's rate: 88000 samples at 16000 Hz are
  // 5.5 s.
  const double seconds = static_cast<double>(samples.size()) / rec->SampleRate();

  // Restarted so that the real-time factor leaves out the loading.
  start = clock.Now();
  if (!o.live) {
    std::string text;
    if (auto err = rec->Transcribe(samples, &text))
      return Fail(err.Prefixed("Не распознал: ").text());
    std::printf("%s\n", text.c_str());
  } else {
    // Phrase times count the audio handed out so far; stretches the chunker
    // drops as too quiet are not counted.
    asr::LiveChunker chunker = asr::NewLiveChunker(rec->SampleRate(), 0.7, 0.4, 20);
    // At 16000 Hz this is 320 samples. The loop below steps by it, so the rate must be at least 50
    // Hz for the step not to be zero.
    const auto block = static_cast<size_t>(kLiveBlockSeconds * rec->SampleRate());
    int64_t offset = 0;
    // Reports a failure itself and returns false, so the callers leave with 1 and print nothing
    // more.
    auto print = [&](const std::vector<float>& phrase) -> bool {
      std::string text;
      if (auto err = rec->Transcribe(phrase, &text)) {
        Fail(err.Prefixed("Не распознал: ").text());
        return false;
      }
      const double from = static_cast<double>(offset) / rec->SampleRate();
      // Moves between the two times, so each phrase starts where the one before ended: 37600
      // samples and then 40000 at 16000 Hz print as 0,00–2,35 and 2,35–4,85.
      offset += static_cast<int64_t>(phrase.size());
      const double to = static_cast<double>(offset) / rec->SampleRate();
      std::printf("[%s–%s] %s\n", Number(from, 2).c_str(), Number(to, 2).c_str(), text.c_str());
      // Shows each phrase as soon as it is ready, even when standard output is a pipe and would be
      // buffered.
      std::fflush(stdout);
      return true;
    };
    for (size_t i = 0; i < samples.size(); i += block) {
      // The last block may be shorter than the others; the min keeps the span inside samples.
      std::span<const float> b(samples.data() + i, std::min(block, samples.size() - i));
      // An empty phrase means that none has ended yet, and nothing is printed for it.
      if (auto phrase = chunker.Push(b); !phrase.empty() && !print(phrase)) return 1;
    }
    // Speech still held when the audio ends would be lost without this.
    if (auto phrase = chunker.Flush(); !phrase.empty() && !print(phrase)) return 1;
  }
  const double work_seconds = Seconds(clock.Now() - start);
  // The factor is work time over audio length: 1.1 s of work on 5.5 s prints as 0,200. Empty audio
  // gives 0 instead of a division by zero.
  std::fprintf(stderr, "длина %s с, загрузка %s с, RTF %s\n", Number(seconds, 2).c_str(),
               Number(load_seconds, 2).c_str(),
               Number(seconds > 0 ? work_seconds / seconds : 0, 3).c_str());
  return 0;
}

// The switches of the developer's form.
bool ModelForm(int argc, char** argv) {
  // One of these switches is enough to choose the developer's form, and then ParseOptions refuses
  // the switches of the other one. The scan ends at "--", since what follows are file names even
  // if they look like switches. Only the bare spelling counts: "--model=DIR" does not match.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") return false;
    if (a == "--model" || a == "--ort" || a == "--threads" || a == "--live") return true;
  }
  return false;
}

using core::kErrNoDiarModel;
using core::kErrNoModel;

struct FilesOptions {
  // Empty stands for the default data folder.
  std::string dir;
  bool speakers = false;
  int speaker_count = 0;  // 0: the model decides
  bool fast = false;      // speaker labels from chunks 2 s apart
  std::string out;        // "", "txt", "md", "docx", "srt" or "vtt"
  bool keep = false;
  std::vector<std::string> files;
};

std::string ParseFilesOptions(int argc, char** argv, FilesOptions* o) {
  // Turns false at "--"; from then on every argument is a file name, even one that begins with
  // dashes.
  bool switches = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // "--name value" or "--name=value".
    auto value = [&](std::string_view name, std::string* out) {
      if (a == name) {
        if (i + 1 >= argc) return false;
        *out = argv[++i];
        return true;
      }
      *out = std::string(a.substr(name.size() + 1));
      return true;
    };
    auto is = [&](std::string_view name) {
      // The character after the name must be "=", so "--output" is not mistaken for "--out".
      return a == name || (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=');
    };
    if (!switches || !a.starts_with("--")) {
      o->files.emplace_back(a);
    } else if (a == "--") {
      switches = false;
    } else if (a == "--speakers") {
      o->speakers = true;
    } else if (a == "--keep") {
      o->keep = true;
    } else if (a == "--fast") {
      o->fast = true;
    } else if (is("--dir")) {
      if (!value("--dir", &o->dir) || o->dir.empty()) return "после --dir нужна папка";
    } else if (is("--out")) {
      if (!value("--out", &o->out)) return "после --out нужно txt, md, docx, srt или vtt";
      // Compared as typed, so "SRT" is refused, and so is the empty value of "--out=". FileOf
      // relies on this check and treats whatever it does not know as plain text.
      if (o->out != "txt" && o->out != "md" && o->out != "docx" && o->out != "srt" &&
          o->out != "vtt")
        return "--out бывает txt, md, docx, srt или vtt, а не " + o->out;
    } else if (is("--speaker-count")) {
      std::string n;
      if (!value("--speaker-count", &n)) return "после --speaker-count нужно число";
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), o->speaker_count);
      // A count must be the whole text and from 1 to 100. Zero is refused here although the
      // field's default is 0, which means that no count was given.
      if (ec != std::errc() || end != n.data() + n.size() || o->speaker_count < 1 ||
          o->speaker_count > 100) {
        return "неверное число говорящих: " + n;
      }
      // A count asks for labels by itself, so "--speaker-count 2 --fast" passes the check at the
      // end.
      o->speakers = true;
    } else {
      return "неизвестный ключ: " + std::string(a);
    }
  }
  if (o->files.empty()) return "не указаны файлы";
  // Only the speaker labels get faster: alone it would make a run slower.
  if (o->fast && !o->speakers) return "--fast ускоряет разметку по говорящим: добавьте --speakers";
  return {};
}

// A new empty folder for the conversions, removed with its contents at the end.
class TempFolder {
 public:
  base::Error Create() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = fs::temp_directory_path(ec);
    if (ec) return win::OsError(ec, "временная папка");
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path p = root / ("slogar-transcribe-" + std::to_string(random()));
      // True only when this call made the folder. False without an error means that the name was
      // taken, and another number is tried.
      if (fs::create_directory(p, ec)) {
        // Set only for a folder created here, so the destructor cannot remove someone else's.
        path_ = base::PathToUtf8(p);
        return {};
      }
      if (ec) return win::OsError(ec, base::PathToUtf8(p));
    }
    return win::ErrnoError(EEXIST, base::PathToUtf8(root));
  }
  ~TempFolder() {
    // The error_code overload reports a failed removal instead of throwing out of the destructor;
    // the result is ignored.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(base::PathFromUtf8(path_), ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The transcript as plain text: its paragraphs apart by an empty line.
std::string PlainText(const core::Transcript& t) {
  std::string out;
  // Carriage returns are dropped and one newline ends the text, so an empty transcript still gives
  // an empty line.
  for (const char c : core::TranscriptText(t)) {
    if (c != '\r') out += c;
  }
  return out + "\n";
}

// The transcript of `file` as a file of `format` ("txt", "md", "docx",
// "srt", "vtt"); documents are headed by the file's name.
base::Error FileOf(const std::string& format, const std::string& file, const core::Transcript& t,
                   std::string* bytes) {
  // Only the docx branch can return an error. The file's name is used as the heading by md and
  // docx and ignored by the rest.
  if (format == "md") {
    *bytes = exporter::Md(core::TranscriptMarkdown(t), file);
  } else if (format == "docx") {
    return exporter::DocxStyled(core::TranscriptMarkdown(t), file, "", 0, bytes);
  } else if (format == "srt") {
    *bytes = exporter::Srt(core::TranscriptCues(t));
  } else if (format == "vtt") {
    *bytes = exporter::Vtt(core::TranscriptCues(t));
  } else {
    *bytes = PlainText(t);
  }
  return {};
}

// Writes `bytes` to <stem>.<ext> in the current folder, or <stem>-2.<ext> …
// when taken; `*path` gets the name used.
base::Error WriteNew(const std::string& stem, const std::string& ext, const std::string& bytes,
                     std::string* path) {
  base::Error err;
  // For talk.md the names tried are talk.md, talk-2.md and so on up to talk-1000.md.
  for (int n = 1; n <= 1000; ++n) {
    *path = stem + (n > 1 ? "-" + std::to_string(n) : "") + "." + ext;
    std::unique_ptr<win::RwFile> f;
    // Creation itself refuses a name in use, so no other program can take it between a check and
    // the opening.
    err = win::CreateFileExclusive(*path, 0644, &f);
    if (err) {
      std::error_code ec;
      // Only a taken name leads to the next number; another failure, such as a folder that cannot
      // be written, ends the search at once. symlink_status looks at the link itself, so a link
      // that points nowhere counts as taken too.
      if (std::filesystem::exists(std::filesystem::symlink_status(base::PathFromUtf8(*path), ec)))
        continue;
      return err;
    }
    int64_t written = 0;
    err = f->WriteAt(0, bytes, &written);
    // Closing can fail as well. Its error is reported only when the write had none, so the first
    // cause is kept.
    if (base::Error closed = f->Close(); !err) err = closed;
    return err;
  }
  // All 1000 names were taken; err still holds the last refusal.
  return err;
}

// The file name without folders and extension; "текст" when nothing is left.
std::string Stem(const std::string& path) {
  std::string name = core::BaseName(path);
  // Only the last extension goes: "a.tar.gz" gives "a.tar", while ".wav" leaves nothing and
  // becomes the fallback name.
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  return name.empty() ? "текст" : name;
}

void Status(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

int FilesCommand(int argc, char** argv, const core::DecodeFn& decode) {
  FilesOptions o;
  if (std::string err = ParseFilesOptions(argc, argv, &o); !err.empty()) {
    std::fprintf(stderr, "%s\n%s", err.c_str(), Usage().c_str());
    return 2;
  }
  const std::string dir = o.dir.empty() ? core::DefaultDir() : o.dir;
  const core::DataLayout data(dir);
  // Checked before anything is loaded or created, so a missing package leaves no trace in the data
  // folder.
  if (!data.RuntimeReady() || !data.SpeechReady()) return Fail(kErrNoModel.text());
  const core::Config cfg = core::LoadConfig(dir);
  const int threads = static_cast<int>(cfg.asr_threads);
  if (auto err = ort::Load(data.RuntimeLibrary()))
    return Fail(err.Prefixed("onnxruntime: ").text());
  std::unique_ptr<asr::Recognizer> rec;
  if (auto err = asr::Recognizer::Load(data.SpeechDir(), threads, &rec)) return Fail(err.text());

  std::string records = data.RecordsDir();
  // Removed on every way out of this function. With --keep it is never created, its path stays
  // empty and the destructor does nothing.
  TempFolder temp;
  if (base::Error err = o.keep ? win::MakeDirs(records, 0700) : temp.Create())
    return Fail(err.text());
  if (!o.keep) records = temp.path();

  // The diarization model, loaded at the first file that needs it.
  std::shared_ptr<diarize::Diarizer> diar;
  base::Error diar_err;
  // Set at the first attempt, whether or not it works: later files get the same model or the same
  // error without loading again.
  bool diar_tried = false;

  core::JobContext ctx;
  ctx.status = [](const std::string& text, core::Kind) { Status(text); };
  // The callbacks refer to locals of this function, so ctx must not outlive it.
  ctx.recognize = [&](std::span<const float> x, std::string* text) {
    return rec->Transcribe(x, text);
  };
  // Without --speakers the callback stays unset.
  if (o.speakers) {
    ctx.diarizer = [&](std::shared_ptr<diarize::Diarizer>* out) {
      if (!diar_tried) {
        diar_tried = true;
        diar_err =
            data.DiarReady() ? diarize::Load(data.DiarDir(), threads, &diar) : kErrNoDiarModel;
      }
      *out = diar;
      return diar_err;
    };
  }
  ctx.speakers = o.speaker_count;
  ctx.diar_fast = o.fast;
  ctx.clock = &base::SystemClock();

  int rc = 0;
  bool printed = false;
  for (const std::string& file : o.files) {
    core::Transcript transcript;
    std::string wav;
    // Success here is the absence of an error. Neither call's failure is printed in this loop: the
    // texts come through ctx.status.
    bool ok = !core::ConvertMedia(ctx, decode, records, file, &wav);
    if (ok) {
      ok = !core::TranscribeFile(ctx, wav, &transcript);
      std::error_code ec;
      // Each temporary WAV goes as soon as it has been read, so conversions do not pile up over
      // many files. If the removal fails, the file goes with the folder.
      if (!o.keep) {
        std::filesystem::remove(base::PathFromUtf8(wav), ec);
      } else if (ok) {
        // A transcript that cannot be saved is reported, and the text is still output below.
        if (base::Error err = core::SaveTranscript(wav, transcript)) Status(err.text());
      }
    }
    if (!ok) rc = 1;
    // A file that failed midway may have segments already. They are output like a full transcript,
    // but the exit code stays 1.
    if (!ok && transcript.segments.empty()) continue;
    const std::string name = core::BaseName(file);
    if (!o.out.empty()) {
      std::string bytes, path;
      if (base::Error err = FileOf(o.out, name, transcript, &bytes)) {
        Status(file + ": " + err.text());
        rc = 1;
      } else if (base::Error err = WriteNew(Stem(file), o.out, bytes, &path)) {
        // WriteNew has set path to the last name it tried, which is the one the error concerns.
        Status(path + ": " + err.text());
        rc = 1;
      } else {
        Status("Сохранил " + path);
      }
      continue;
    }
    // Depends on the files named, not on those that worked: one good file out of three still gets
    // its heading. The empty line in front appears only once something has been printed.
    if (o.files.size() > 1) std::printf("%s== %s ==\n", printed ? "\n" : "", name.c_str());
    std::fputs(PlainText(transcript).c_str(), stdout);
    std::fflush(stdout);
    printed = true;
  }
  return rc;
}

}  // namespace

int TranscribeCommand(int argc, char** argv, const core::DecodeFn& decode) {
  // Whatever escapes (memory running out) ends the command with its reason.
  int rc = 1;
  base::RunGuarded(
      [&] {
        rc = ModelForm(argc, argv) ? ModelCommand(argc, argv) : FilesCommand(argc, argv, decode);
      },
      [](const std::string& what) { Fail(what); });
  return rc;
}

int TranscribeCommand(int argc, char** argv) {
  return TranscribeCommand(argc, argv, win::DecodeAudio);
}

}  // namespace host
