// The end that every queue request's job shares when its messages go through a poster of its own
// (message_poster.h): once its work has ended, whoever waits for the subscription is let go, the
// poster hands over what it holds and its queue has room for (drops it all after a cancel), and the
// job ends with the work's own error, so the action's completion message comes after every message
// of the request. A poster that falls too far behind its queue cancels the job, which then ends with
// the backlog error. The request lives only while the script holds its queue: once the script lets
// go of it, the request is cancelled (queue_requests.h).
#ifndef VELRUN_PYBIND_SERVICES_POSTING_JOB_H_
#define VELRUN_PYBIND_SERVICES_POSTING_JOB_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "async/errors.h"
#include "async/job_composition.h"
#include "async/start_cancellation.h"
#include "common/sync.h"
#include "pybind/services/message_poster.h"
#include "pybind/services/queue_action.h"
#include "pybind/services/queue_requests.h"

namespace PyBind {

// T derives from PostingJob<T>: it passes &T::OnEnded to Prepare as its failure step (and to
// StartAction after work that may end), starts each read after the first through ReadOn, and calls
// SignalSubscribed once its subscription is there.
template <class T>
class PostingJob : public Async::JobComposition<T> {
 public:
  // A cancel (of the action, or by the close of its database or connection) drops what the poster
  // holds, at once (the work may take a while to end), and also when the work it stops ends with an
  // error of its own.
  void Cancel() override {
    cancel_requested_.store(true, std::memory_order_release);
    poster_->Stop();
    Async::JobComposition<T>::Cancel();
  }

 protected:
  // `subscribed` may be null.
  PostingJob(std::shared_ptr<MessengerRegistry> registry, uint64_t messenger_id, uint64_t action_id,
             std::shared_ptr<SubscribeSignal> subscribed)
      : registry_(registry),
        messenger_id_(messenger_id),
        action_id_(action_id),
        poster_(std::make_shared<MessagePoster>(std::move(registry), messenger_id)),
        subscribed_(std::move(subscribed)) {
    // The poster runs it on a posting thread, and no flush completes meanwhile: the job is still there.
    poster_->SetOverflowHandler([this] { this->Cancel(); });
    if (!registry_->TieRequest(messenger_id_, action_id_)) {
      // The script let go of the queue before the request started: it ends as a cancel ends it.
      poster_->Stop();
      CancelQueueRequest(action_id_);
    }
  }

  ~PostingJob() override { registry_->UntieRequest(messenger_id_, action_id_); }

  Common::Error OnEnded(const Common::Error& result) {
    SignalSubscribed();
    const bool overflowed = poster_->Overflowed();
    ended_ = overflowed ? MakeBacklogError(poster_->GetBacklogLimit()) : UnwrapJobFailure(result);
    const bool drop = overflowed || cancel_requested_.load(std::memory_order_acquire) || Async::IsCancelled(result);
    flush_ = poster_->MakeFlushAction(drop);
    return this->StartAction(*flush_, &PostingJob::OnFlushed);
  }

  void SignalSubscribed() {
    if (subscribed_ != nullptr) subscribed_->SetSubscribed();
  }

  const std::shared_ptr<MessagePoster>& GetPoster() const { return poster_; }

  // For the step between two reads: starts the next one unless the job was cancelled. Reads that
  // complete in place run on inside one start, where a cancel only marks that start (a subscription
  // fed without pause would never see it). A cancelled job ends through OnEnded, as after a
  // cancelled read: the poster is flushed first and an overflow still names the backlog.
  template <class F>
  Common::Error ReadOn(Async::Action& read, F step, Common::LineTag tag) {
    if (cancel_requested_.load(std::memory_order_acquire) || Async::IsStartCancelled())
      return OnEnded(Async::MakeCancelledError(tag));
    return this->StartAction(read, step);
  }

 private:
  // A cancel still pending when the flush starts refuses it, and is spent then: the flush runs
  // again, so that the completion never comes before what the poster hands over.
  Common::Error OnFlushed(const Common::Error& result) {
    if (Async::IsCancelled(result)) return this->StartAction(*flush_, &PostingJob::OnFlushed);
    return ended_;
  }

  const std::shared_ptr<MessengerRegistry> registry_;
  const uint64_t messenger_id_;
  const uint64_t action_id_;
  const std::shared_ptr<MessagePoster> poster_;
  const std::shared_ptr<SubscribeSignal> subscribed_;
  std::unique_ptr<Async::Action> flush_;
  Common::Error ended_;
  std::atomic<bool> cancel_requested_{false};
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_POSTING_JOB_H_
