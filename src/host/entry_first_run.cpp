/*
 * Builds the first-start message and shows it in a box. Wording is kept apart from showing: one
 * function makes the text purely from the paths and the free space it is given, the other gathers
 * those values from the system and passes them in.
 */
#include "host/entry_first_run.h"

#include <cstdio>

#include "base/path.h"
#include "core/config_dir.h"
#include "host/entry_texts.h"
#include "win/instance.h"
#include "win/messagebox.h"
#include "win/system.h"

namespace host {

std::string FirstRunText(const std::string& dataDir, const std::string& exe, double free_gb) {
  bool portable = false;
  // With an empty `exe` there is no folder to compare with, so the wording for a folder elsewhere
  // is used.
  if (!exe.empty()) {
    portable = win::PathKey(dataDir) == win::PathKey(core::PortableDir(exe));
  }
  std::string text;
  if (portable) {
    text = "Слогарь хранит всё рядом с собой, в папке data:\n" + dataDir + "\n\n" +
           "Модели распознавания и нейронки, записи диктофона — всё туда. " +
           "Поместите программу в папку на диске, где свободно не менее 10 ГБ. " +
           "Папку с программой можно потом целиком скопировать или заархивировать — на другом "
           "компьютере всё сразу заработает.";
  } else {
    text = std::string("Рядом с программой писать нельзя (например, она в ") +
           kSystemProgramsFolder + "), поэтому Слогарь хранит данные в папке:\n" + dataDir +
           "\n\n" +
           "Модели распознавания и нейронки, записи диктофона — всё туда, нужно не менее 10 ГБ "
           "на этом диске. " +
           "Чтобы всё лежало рядом с программой и переносилось вместе с ней, поместите её в "
           "обычную папку, не в " +
           kSystemProgramsFolder + ".";
  }
  // Zero or less leaves the line out. Rounding is to whole gigabytes: 9.4 reads as 9, 0.3 as 0.
  if (free_gb > 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", free_gb);
    text += std::string("\n\nСейчас на этом диске свободно ") + buf + " ГБ.";
  }
  return text;
}

// Main calls this before making the data folder; once that exists, later starts skip the notice.
void FirstRunNotice(const std::string& dataDir) {
  win::MessageBox(FirstRunText(dataDir, win::ExePath(), win::FreeSpaceGB(dataDir)),
                  "Слогарь — первый запуск", win::MessageIcon::kInformation);
}

}  // namespace host
