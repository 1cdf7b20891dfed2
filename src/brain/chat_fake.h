// FakeChat: a ChatFn for tests that records every call, answers from a
// script and can hold calls until the test lets them go.
//
//   brain::FakeChat chat;
//   chat.PushAnswer("- хлеб\n- молоко");
//   chat.Block();                       // the next calls wait in Fn()
//   deps.chat = chat.Fn();
//   ... start the job ...
//   ASSERT_TRUE(chat.WaitCalls(1));     // the request is under way
//   ... cancel, clear ...
//   chat.Release();
//
// Thread-safe.
#ifndef SLOGAR_BRAIN_CHAT_FAKE_H_
#define SLOGAR_BRAIN_CHAT_FAKE_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "brain/chat.h"

namespace brain {

class FakeChat {
 public:
  // The function to inject; *this must outlive it.
  ChatFn Fn();

  // Answers given to the next calls, in order. With the script empty a call
  // gets the fallback (the answer "Ответ" unless set).
  void Push(ChatResult result);
  void PushAnswer(std::string answer, std::string thinking = "");
  void PushError(base::Error err);
  void SetFallback(ChatResult result);

  // Later calls are recorded, then wait until Release().
  void Block();
  void Release();
  // Waits until `n` calls have been recorded; false when `limit` passed (a
  // safety net for a broken test, not a timing).
  bool WaitCalls(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));

  std::vector<ChatArgs> calls() const;

 private:
  ChatResult Call(const ChatArgs& args);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ChatResult> script_;         // guarded by mu_
  ChatResult fallback_{"", "Ответ", {}};  // guarded by mu_
  bool blocked_ = false;                  // guarded by mu_
  std::vector<ChatArgs> calls_;           // guarded by mu_
};

}  // namespace brain

#endif  // SLOGAR_BRAIN_CHAT_FAKE_H_
