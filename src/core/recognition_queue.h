// RecognitionQueue: the one line that every phrase of a dictation and every
// part of a transcription waits in, so texts come out in the order the audio
// went in. A mutex alone would not do: waiting threads take it in any order.
//
// Work runs on one worker at a time, started on the task runner when the
// queue fills and ended when it empties, so TaskRunner::WaitIdle also waits
// for the queue. Call (blocking) must not be used from queued work.
//
//   core::RecognitionQueue q(&tasks, report);
//   q.Post([=] { Recognise(phrase); });                    // returns at once
//   q.Call([&] { err = rec->Transcribe(part, &text); });   // waits its turn
//
// Thread-safe.
#ifndef SLOGAR_CORE_RECOGNITION_QUEUE_H_
#define SLOGAR_CORE_RECOGNITION_QUEUE_H_

#include <deque>
#include <functional>
#include <mutex>

#include "base/task.h"

namespace core {

class RecognitionQueue {
 public:
  // `tasks` must outlive the queue and its work; `report` hears what posted
  // work throws.
  RecognitionQueue(base::TaskRunner* tasks, base::Reporter report);

  // Queues `work` after everything queued before.
  void Post(std::function<void()> work);
  // Queues `work` and waits until it has run; what it throws is thrown here.
  void Call(const std::function<void()>& work);

 private:
  void Drain();

  base::TaskRunner* const tasks_;
  const base::Reporter report_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  bool running_ = false;                     // a worker drains queue_; guarded by mu_
};

}  // namespace core

#endif  // SLOGAR_CORE_RECOGNITION_QUEUE_H_
