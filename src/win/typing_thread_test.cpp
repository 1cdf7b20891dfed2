#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/clock_fake.h"
#include "base/utf8.h"
#include "win/typing.h"
#include "win/typing_fake.h"

namespace win {
namespace {

using std::chrono::milliseconds;

// Two dictations typing at once, each with a typer of its own: one sequence
// at a time, so every paste gets its own text whole and the user's content
// comes back at the end.
TEST(TypingThreadTest, TwoDictationsAtOnceNeverMixTheirPastes) {
  base::FakeClock clock;
  clock.set_auto_advance(true);
  FakeDesk desk(clock);
  const ClipContent user = FakeText("прежний текст");
  desk.CopyLater(user, milliseconds(0));
  Window w = desk.AddWindow({.title = "Блокнот", .client = 7, .paste_lag = milliseconds(100)});
  auto dictate = [&](const std::string& word) {
    Typer typer(desk.keys(), desk.owner(), desk.windows(), clock, clock, nullptr);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(typer.TypeText(w, word).ok());
  };
  std::thread a(dictate, "а");
  std::thread b(dictate, "б");
  a.join();
  b.join();
  const std::string typed = desk.Typed(w);
  EXPECT_EQ(base::utf8::Count(typed), 40);
  EXPECT_EQ(std::count(typed.begin(), typed.end(), '\xb0'), 20);  // the second byte of "а"
  EXPECT_EQ(desk.Content(), user);
}

}  // namespace
}  // namespace win
