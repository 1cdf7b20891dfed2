// FFmpeg's readers of SubRip and WebVTT read the files back: the same cues at
// the same times.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "export/subtitles.h"

namespace exporter {
namespace {

namespace fs = std::filesystem;

// ffprobe's packets of `file`: "start,duration" in seconds, one a line.
std::string Packets(const fs::path& file) {
  const std::string command =
      "ffprobe -v error -show_entries packet=pts_time,duration_time -of "
      "csv=p=0 '" +
      file.string() + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int rc = pclose(p);
  return rc == 0 ? out : "ffprobe failed (" + std::to_string(rc) + "): " + out;
}

TEST(SubtitlesReadBack, FfprobeFindsEveryCueAtItsTime) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "слово ";
  const std::vector<Cue> cues = {
      {0, 20000, "", text},  // four cues: 70, 70, 70 and 40 letters
      {20000, 21500, "Говорящий 1", "Тише & <громче>"},
      {3'723'004, 3'725'500, "Говорящий 2", "через час"},
  };
  const std::string expected =
      "0.000000,5.600000\n"
      "5.600000,5.600000\n"
      "11.200000,5.600000\n"
      "16.800000,3.200000\n"
      "20.000000,1.500000\n"
      "3723.004000,2.496000\n";
  const fs::path dir = fs::temp_directory_path() / ("slogar-subtitles-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const auto& [name, bytes] : {std::pair{"a.srt", Srt(cues)}, std::pair{"a.vtt", Vtt(cues)}}) {
    SCOPED_TRACE(name);
    std::ofstream(dir / name, std::ios::binary) << bytes;
    EXPECT_EQ(Packets(dir / name), expected);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace exporter
