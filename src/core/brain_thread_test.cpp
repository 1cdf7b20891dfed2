#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "core/brain.h"
#include "core/brain_harness_fake.h"

namespace core {
namespace {

// A cancel while the model thinks: the answer is dropped, the text stays, and
// the next command is not stopped by the old request.
TEST(BrainThreadTest, CancelDropsTheAnswer) {
  BrainHarness h;
  h.UseServer();
  auto field = std::make_shared<TextTarget>("Текст как есть");
  h.chat.Block();
  h.chat.PushAnswer("Другой текст");
  h.brain().RunCommand(field, field->text(), "короче", false);
  ASSERT_TRUE(h.chat.WaitCalls(1));
  EXPECT_EQ(h.busy.running(), Job::kBrain);
  h.brain().RunCommand(field, field->text(), "длиннее", false);  // busy: ignored
  h.brain().Continue();
  h.brain().CancelBrain();
  EXPECT_EQ(h.LastStatus(),
            (std::pair<std::string, Kind>{"Отменяю — ответ нейронки не будет применён", KindInfo}));
  h.chat.Release();
  h.Wait();
  EXPECT_EQ(field->text(), "Текст как есть");
  EXPECT_EQ(h.LastStatus(),
            (std::pair<std::string, Kind>{"Отменено — текст оставлен как есть", KindWarn}));
  EXPECT_FALSE(h.brain().CanUndo());
  EXPECT_FALSE(h.brain().CanContinue());
  EXPECT_EQ(h.busy.busy.load(), 0);
  EXPECT_EQ(h.chat.calls().size(), 1u);

  h.chat.PushAnswer("Короче");
  h.brain().RunCommand(field, field->text(), "короче", false);
  h.Wait();
  EXPECT_EQ(field->text(), "Короче");
}

// Clearing the chat while its answer is on the way: the answer is dropped,
// and the next exchange starts a fresh chat.
TEST(BrainThreadTest, ClearChatWhileTheAnswerIsOnItsWay) {
  BrainHarness h;
  h.UseServer();
  h.chat.Block();
  h.chat.PushAnswer("поздний ответ", "поздняя мысль");
  h.brain().SendChat("первый");
  ASSERT_TRUE(h.chat.WaitCalls(1));
  // The host reads copies while the task runs.
  EXPECT_EQ(h.brain().ChatMessages().size(), 1u);
  h.brain().ClearChat();
  h.chat.Release();
  h.Wait();
  EXPECT_TRUE(h.brain().ChatMessages().empty());
  EXPECT_TRUE(h.brain().ChatThinking().empty());

  h.chat.PushError(base::Error::New("сервер ответил 500"));
  h.chat.Block();
  h.brain().SendChat("второй");
  ASSERT_TRUE(h.chat.WaitCalls(2));
  h.brain().ClearChat();
  h.brain().SendChat("не время");  // busy: ignored
  h.chat.Release();
  h.Wait();
  EXPECT_TRUE(h.brain().ChatMessages().empty());  // nothing popped from the cleared chat

  h.chat.PushAnswer("ответ");
  h.brain().SendChat("третий");
  h.Wait();
  EXPECT_EQ(h.brain().ChatMessages(),
            (std::vector<brain::Message>{{"user", "третий"}, {"assistant", "ответ"}}));
  EXPECT_EQ(h.chat.calls().back().messages.size(), 2u);
}

// Records read by the host while a job writes them. The reader stops and is
// joined however the test ends.
TEST(BrainThreadTest, HostReadsWhileJobsWrite) {
  BrainHarness h;
  h.UseServer();
  auto field = std::make_shared<TextTarget>("Начало.");
  std::jthread reader([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      (void)h.brain().CanUndo();
      (void)h.brain().CanContinue();
      (void)h.brain().ChatAsText();
      (void)h.brain().ChatThinking();
    }
  });
  for (int i = 0; i < 5; ++i) {
    h.chat.PushAnswer("Шаг " + std::to_string(i) + ".", "м");
    h.brain().RunCommand(field, field->text(), "причеши", false);
    h.Wait();
    h.brain().Continue();
    h.Wait();
    h.brain().SendChat("вопрос");
    h.Wait();
  }
  reader.request_stop();
  reader.join();
  EXPECT_EQ(h.brain().ChatMessages().size(), 10u);
}

}  // namespace
}  // namespace core
