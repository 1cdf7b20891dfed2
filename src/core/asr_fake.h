// Test programs only (in core_fakes, never in the program users get):
// end-to-end runs of the whole program without a microphone or a model.
//
// With SLOGAR_FAKE_ASR=<text file> in the environment, ApplyFakeAsr replaces
// the App's recogniser with one that answers each phrase with the file's next
// line (from the top again after the last), its capture with a source that
// plays noise bursts separated by pauses in real time (every third pause
// 3 s, so dictaphone runs get paragraphs), and its installer with one for
// which every package is installed. A test program hands it to the
// composition root, which calls it before App::New:
//
//   return host::Main(argc, argv, [](core::App::Deps* deps) { core::ApplyFakeAsr(deps); });
//
// Thread-safe like the pieces it replaces.
#ifndef SLOGAR_CORE_ASR_FAKE_H_
#define SLOGAR_CORE_ASR_FAKE_H_

#include <string>
#include <vector>

#include "core/app.h"

namespace core {

// Noise burst, pause and long pause of the fake source, in seconds.
inline constexpr double kFakeBurstSeconds = 1.2;
inline constexpr double kFakePauseSeconds = 1.2;
inline constexpr double kFakeLongPauseSeconds = 3.0;

// Applies the fake pieces when SLOGAR_FAKE_ASR is set; false (and `deps`
// untouched) when it is not set. A file that cannot be read gives one line,
// its error text.
bool ApplyFakeAsr(App::Deps* deps);

// The same with the lines given.
void ApplyFakeAsrLines(App::Deps* deps, std::vector<std::string> lines);

}  // namespace core

#endif  // SLOGAR_CORE_ASR_FAKE_H_
