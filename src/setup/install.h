// Package installation into the data directory: the ONNX Runtime library,
// the speech model and the diarization model (their folders and files are
// core::DataLayout's), from the network or from files the user fetched
// elsewhere. Whether a package is installed is core::DataLayout's to say.
//
// Every package whose digest the table knows is checked before any of its
// files gets its final name; code (the runtime library) is never installed
// without a digest. Installers run on the caller's background thread, one at
// a time (the core sees to that); the cancellation flag may be set from any
// thread and ends the work with kErrCancelled, keeping part files for a later
// resume.
//
//   setup::Packages table = setup::NativePackages(bases);
//   if (!core::DataLayout(data).RuntimeReady()) {
//     if (base::Error err = setup::InstallOrt(net, table, data, &cancel, progress)) ...
//   }
#ifndef SLOGAR_SETUP_INSTALL_H_
#define SLOGAR_SETUP_INSTALL_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "setup/download.h"
#include "setup/packages.h"

namespace setup {

base::Error InstallOrt(const Net& net, const Packages& table, const std::string& data,
                       Cancel cancel, const Progress& progress);
// The speech model from its set of files, or (a mirror) extracted from its
// archive: then, while the server gives no length, progress reports the
// package's expected size as the total, and an archive left complete by a
// run that ended while unpacking is unpacked without a new download. Files
// that the archive did not give (absent, empty or skipped as unsafe) fail
// with "нет файлов модели распознавания: [...]".
base::Error InstallGigaAm(const Net& net, const Packages& table, const std::string& data,
                          Cancel cancel, const Progress& progress);
// Downloads the missing diarization files (the speaker network split into
// its trunk and head after download); `hub_token` opens the gated files.
base::Error InstallDiar(const Net& net, const Packages& table, const std::string& data,
                        Cancel cancel, const Progress& progress, const std::string& hub_token = {});

// Every file of a set is kept once its size and digest match; a file that
// differs: "<имя>: контрольная сумма не совпала — файл не установлен", its
// part file deleted, the others kept. A set installed from its public
// sources leaves its record of sources as SOURCES.txt in its folder.
//
// The gated speaker files without a token, or refused by the hub; the other
// files stay installed.
inline const base::Error kErrHubAccess = base::Error::New(
    "Для разметки по говорящим нужен доступ к модели на Hugging Face: примите условия на "
    "странице huggingface.co/pyannote/speaker-diarization-community-1 и укажите токен доступа");

// Installs package files fetched elsewhere, whatever their names: each file
// is recognised by its digest, or (data files without a known digest) by its
// package name and, for the diarization files, its size. The user's files are
// kept. A speech-model archive must give every model file (the message of
// InstallGigaAm otherwise). All files are tried; the first error is returned.
// Progress counts the bytes of the files handled.
base::Error InstallFromFiles(const Packages& table, const std::string& data,
                             const std::vector<std::string>& paths, Cancel cancel,
                             const Progress& progress);

struct Source {
  std::string name;  // the published file name
  std::string url;   // empty when its base is not set
};
// The files that are missing from the data directory and where they come from.
std::vector<Source> Sources(const Packages& table, const std::string& data);

}  // namespace setup

#endif  // SLOGAR_SETUP_INSTALL_H_
