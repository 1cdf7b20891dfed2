// The dictation's sound cues as the session plays them.
#include <gtest/gtest.h>

#include "core/app_testing.h"
#include "core/cues.h"

namespace core {
namespace {

using testing::Rig;

// Runs whole recordings on the fake rig and compares the complete list of sounds played with the
// expected one. The first test varies the settings, the kind of recording and how it ends; the
// second makes the microphone fail to start.
enum class End { kStop, kCancel };

TEST(CuesSessionTest, RisingAtStartFallingAtTheEndOfADictationOnly) {
  struct Case {
    const char* name;
    bool cues;
    bool dictaphone;
    End end;
    std::vector<win::Pcm> want;
  };
  const Case cases[] = {
      {"stop", true, false, End::kStop, {StartCue(), StopCue()}},
      {"cancel", true, false, End::kCancel, {StartCue(), StopCue()}},
      {"dictaphone", true, true, End::kStop, {}},
      {"off", false, false, End::kStop, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Configure([&](Config& cfg) { cfg.sound_cues = c.cues; });
    auto field = std::make_shared<FakeTarget>();
    ASSERT_TRUE(rig.app->StartRecording(field, {.dictaphone = c.dictaphone}).ok());
    // Read before the recording ends, so the rising cue must have played by the time
    // StartRecording returns, and the falling one must not.
    if (c.cues && !c.dictaphone) {
      EXPECT_EQ(rig.sound.played(), std::vector<win::Pcm>{StartCue()}) << "once the capture runs";
    }
    if (c.end == End::kStop) {
      rig.app->StopRecording();
    } else {
      rig.app->CancelRecording();
    }
    rig.Idle();
    EXPECT_EQ(rig.sound.played(), c.want);
  }
}

TEST(CuesSessionTest, AMicrophoneThatFailsGivesNoCue) {
  Rig rig;
  rig.Configure([](Config& cfg) { cfg.sound_cues = true; });
  rig.mics.FailNextStart(base::Error::New("микрофон занят другой программой"));
  EXPECT_FALSE(rig.app->StartRecording(std::make_shared<FakeTarget>()).ok());
  // No recording began, so ending it either way must stay silent too: a falling cue here would
  // answer no rising one.
  rig.app->StopRecording();
  rig.app->CancelRecording();
  rig.Idle();
  EXPECT_TRUE(rig.sound.played().empty());
}

}  // namespace
}  // namespace core
