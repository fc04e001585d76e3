// A subscription whose initial content arrives as news: the objects the subscribe reports are kept
// and handed to the first read as created objects (a read cancelled meanwhile leaves the rest to
// the next one); every later read is the inner subscription's.
#ifndef VELRUN_DML_CLIENT_ACTIONS_SUBSCRIBE_WITHOUT_REPORT_H_
#define VELRUN_DML_CLIENT_ACTIONS_SUBSCRIBE_WITHOUT_REPORT_H_

#include <memory>
#include <vector>

#include "async/action.h"
#include "async/pending_slot.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Dml {

// One read at a time: a read started while another is in progress completes at once with 0xF90001.
class DecoratedSubscription : public Subscription, private Async::ActionHandler {
 public:
  DecoratedSubscription(std::unique_ptr<Subscription> inner, std::vector<UnitPtr> initial)
      : inner_(std::move(inner)), initial_(std::move(initial)) {}
  std::shared_ptr<Async::Job> Read(SubscriptionReader& reader, Async::ActionHandler& handler) override;

 private:
  void OnCompletion(Common::Error result) override;

  const std::unique_ptr<Subscription> inner_;
  // Touched only by the read that holds the pending slot: the present objects, and the first one
  // not delivered yet.
  std::vector<UnitPtr> initial_;
  size_t next_initial_ = 0;
  Async::PendingHandlerSlot pending_;
};

namespace Actions {

// Subscribes on `office` and, on success, puts a DecoratedSubscription into `slot` (deleting what it
// held) before `handler` is called; on failure `slot` keeps what it held. The job keeps itself alive
// until `handler` has been called; `factory` copies the reported objects.
std::shared_ptr<Async::Job> SubscribeWithoutReport(PostOffice& office, Por::Construction::UnitFactory& factory,
                                                   const ViewSpec& view, std::unique_ptr<Subscription>& slot,
                                                   Async::ActionHandler& handler);

}  // namespace Actions
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_ACTIONS_SUBSCRIBE_WITHOUT_REPORT_H_
