// Test-only: a job's surroundings with verbs. Synthetic audio (loud stretches
// and quiet ones), a context that records every status line and collects the
// text, and a recogniser that answers from the audio.
#ifndef SLOGAR_CORE_JOB_TESTING_H_
#define SLOGAR_CORE_JOB_TESTING_H_

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "asr/chunker.h"
#include "base/clock_fake.h"
#include "core/jobs.h"

namespace core::testing {

// 16 kHz audio: Loud is ±0.1 (every sample above the quiet level), Quiet is
// zeros.
class Audio {
 public:
  Audio& Loud(double seconds) {
    for (int64_t i = 0; i < Count(seconds); ++i) x_.push_back(i % 2 ? 0.1f : -0.1f);
    return *this;
  }
  Audio& Quiet(double seconds) {
    x_.resize(x_.size() + static_cast<size_t>(Count(seconds)));
    return *this;
  }
  const std::vector<float>& samples() const { return x_; }

 private:
  static int64_t Count(double seconds) { return std::llround(seconds * 16000); }
  std::vector<float> x_;
};

struct Status {
  std::string text;
  Kind kind;
  bool operator==(const Status&) const = default;
};

// Statuses and text of one job. The recogniser answers "ч1", "ч2", … for
// audio with sound and "" for quiet audio; `fail_at` makes that call fail,
// `stop_after` sets the stop flag after that many calls.
class JobRecorder {
 public:
  JobContext Context() {
    JobContext ctx;
    ctx.status = [this](const std::string& text, Kind kind) { statuses.push_back({text, kind}); };
    ctx.append = [this](const std::string& phrase, bool paragraph) {
      JoinPhrase(&text, phrase, paragraph);
    };
    ctx.recognize = [this](std::span<const float> x, std::string* out) -> base::Error {
      ++calls;
      if (calls == stop_after) stop.store(1);
      if (calls == fail_at) return base::Error::New("сбой");
      out->clear();
      for (float v : x) {
        if (std::fabs(v) >= asr::kQuietLevel) {
          *out = "ч" + std::to_string(++words);
          break;
        }
      }
      return {};
    };
    ctx.clock = &clock;
    ctx.stop = &stop;
    return ctx;
  }

  // Status lines of `kind` only.
  std::vector<std::string> Of(Kind kind) const {
    std::vector<std::string> out;
    for (const Status& s : statuses) {
      if (s.kind == kind) out.push_back(s.text);
    }
    return out;
  }

  std::vector<Status> statuses;
  std::string text;
  int calls = 0;
  int words = 0;
  int fail_at = 0;
  int stop_after = 0;
  std::atomic<int32_t> stop{0};
  base::FakeClock clock;
};

inline void PrintTo(const Status& s, std::ostream* os) {
  *os << "{" << s.text << ", " << s.kind << "}";
}

}  // namespace core::testing

#endif  // SLOGAR_CORE_JOB_TESTING_H_
