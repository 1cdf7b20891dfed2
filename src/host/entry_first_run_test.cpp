/*
 * Compares the complete first-start text with literal copies, for both wordings, with and without
 * the free-space line. The free space is passed in as a number, so the result does not depend on
 * this machine's disk.
 */
#include "host/entry_first_run.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(FirstRunTest, Wording) {
#ifdef _WIN32
  // Spelled out instead of taken from kSystemProgramsFolder, so a change of that constant shows up
  // here.
  const std::string programs = "Program Files";
#else
  const std::string programs = "/usr/bin";
#endif
  const std::string elsewhere =
      "Рядом с программой писать нельзя (например, она в " + programs +
      "), поэтому Слогарь хранит данные в папке:\n/home/иван/.local/share/slogar\n\nМодели "
      "распознавания и нейронки, записи диктофона — всё туда, нужно не менее 10 ГБ на этом "
      "диске. Чтобы всё лежало рядом с программой и переносилось вместе с ней, поместите её в "
      "обычную папку, не в " +
      programs + ".";
  // The folder appears as it was passed, capital D and final slash included; the cleaned key
  // serves only the comparison.
  const std::string portable =
      "Слогарь хранит всё рядом с собой, в папке data:\n/opt/Слогарь/Data/\n\nМодели "
      "распознавания и нейронки, записи диктофона — всё туда. Поместите программу в папку на "
      "диске, где свободно не менее 10 ГБ. Папку с программой можно потом целиком скопировать "
      "или заархивировать — на другом компьютере всё сразу заработает.";
  // The portable rows differ from the executable's folder in letter case, a final slash or a "./"
  // and must still match.
  struct Case {
    std::string dir, exe;
    double free_gb;
    std::string text;
  } cases[] = {
      {"/home/иван/.local/share/slogar", "/usr/bin/slogar", 0, elsewhere},
      {"/home/иван/.local/share/slogar", "", 0, elsewhere},
      {"/home/иван/.local/share/slogar", "/usr/bin/slogar", 41.5,
       elsewhere + "\n\nСейчас на этом диске свободно 42 ГБ."},
      {"/opt/Слогарь/Data/", "/opt/слогарь/slogar", 0, portable},
      {"/opt/Слогарь/Data/", "/opt/слогарь/./slogar", 9.4,
       portable + "\n\nСейчас на этом диске свободно 9 ГБ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + " beside " + c.exe);
    EXPECT_EQ(FirstRunText(c.dir, c.exe, c.free_gb), c.text);
  }
}

}  // namespace
}  // namespace host
