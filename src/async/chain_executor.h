// Async::Detail::ChainExecutorJob: visits the items of a range one after another, each visit an
// action, and stops at the first failure. Visits that complete inside their call are looped, not
// recursed, so a long range of quick visits keeps the stack bounded.
#ifndef VELRUN_ASYNC_CHAIN_EXECUTOR_H_
#define VELRUN_ASYNC_CHAIN_EXECUTOR_H_

#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

#include "async/action.h"
#include "async/job_control.h"
#include "async/tail_recursion.h"
#include "common/message_catalogue.h"

namespace Async {
namespace Detail {

template <typename Iterator>
class ChainExecutorJob : public BaseJob,
                         public ActionHandler,
                         public TailRecursionController,
                         public std::enable_shared_from_this<ChainExecutorJob<Iterator>> {
 public:
  using Reference = typename std::iterator_traits<Iterator>::reference;
  // Starts the visit of one item; returns its job, empty when it completed inside the call.
  using VisitFunction = std::function<std::shared_ptr<Job>(Reference item, ActionHandler& handler)>;

  static constexpr Common::LineTag kMessageId = 0x5C3B7E21A0D94F66ULL;

  ChainExecutorJob(Iterator begin, Iterator end, VisitFunction visit, ActionHandler& handler)
      : position_(std::move(begin)), end_(std::move(end)), step_(std::move(visit)), handler_(handler) {}

  // Runs the chain; the job keeps itself alive until the handler has been called. Returns no job
  // when the chain ended inside the call.
  std::shared_ptr<Job> Start() {
    std::shared_ptr<ChainExecutorJob> job = this->shared_from_this();
    self_ = job;
    Continue();
    if (finished_.load(std::memory_order_acquire)) return nullptr;
    return job;
  }

  EntityDescription Describe() override {
    return EntityDescription(kMessageId, Common::MessageCatalogue::Wide(Common::Msg::AsyncChainExecutorJob));
  }
  // Cancels the visit in progress; a chain between two visits ends before the next one.
  void Cancel() override { control_.Cancel(); }

  void OnCompletion(Common::Error result) override {
    if (result.IsEmpty()) {
      Continue();
      return;
    }
    Finish(std::move(result));
  }

 protected:
  std::shared_ptr<void> GetKeepAlive() override { return this->shared_from_this(); }

  void Process() override {
    if (position_ == end_) {
      Finish(Common::Error());
      return;
    }
    step_.current = position_;
    ++position_;
    control_.Start(step_, *this, nullptr);  // the visit's error passes unchanged
  }

 private:
  // The visit of the current item as an action, so that the job control runs it.
  struct Step : public Action {
    explicit Step(VisitFunction visit) : visit(std::move(visit)) {}
    std::shared_ptr<Job> Execute(ActionHandler& handler) override { return visit(*current, handler); }
    VisitFunction visit;
    Iterator current;
  };

  void Finish(Common::Error result) {
    finished_.store(true, std::memory_order_release);
    std::shared_ptr<ChainExecutorJob> last = std::move(self_);
    handler_.OnCompletion(std::move(result));
  }

  Iterator position_;
  const Iterator end_;
  Step step_;
  ActionHandler& handler_;
  JobControl control_;
  std::atomic<bool> finished_{false};
  std::shared_ptr<ChainExecutorJob> self_;
};

// Visits [begin, end) with `visit`, in order, until the first failure, which goes to `handler`;
// success when every visit succeeded (at once for an empty range).
template <typename Iterator, typename Visit>
std::shared_ptr<Job> RunChain(Iterator begin, Iterator end, Visit&& visit, ActionHandler& handler) {
  auto job = std::make_shared<ChainExecutorJob<Iterator>>(std::move(begin), std::move(end),
                                                          std::forward<Visit>(visit), handler);
  return job->Start();
}

}  // namespace Detail
}  // namespace Async

#endif  // VELRUN_ASYNC_CHAIN_EXECUTOR_H_
