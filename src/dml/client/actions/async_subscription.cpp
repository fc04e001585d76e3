#include "dml/client/actions/async_subscription.h"

#include "async/asynchronizer.h"
#include "async/semaphore.h"
#include "dml/client/actions/action_hand_over.h"
#include "por/util/copy_unit.h"

namespace Dml {
namespace AsyncSubscriptionImpl {

// Made for one read; the asynchronizer job owns it.
class SubscriptionActionReader : public Async::ActionReader, private SubscriptionReader, private Async::ActionHandler {
 public:
  SubscriptionActionReader(Subscription& subscription, Por::Construction::UnitFactory& factory,
                           AsyncSubscriptionReader& reader)
      : subscription_(subscription), factory_(factory), reader_(reader) {}

  std::shared_ptr<Async::Job> Read(Async::ActionConsumer& consumer, Async::ActionHandler& handler) override {
    hand_over_.Open(consumer, handler);
    return subscription_.Read(*this, *this);
  }

 private:
  void OnCreated(const Por::View::Unit& object) override {
    if (hand_over_.Refused()) return;
    UnitPtr copy = Copy(object);
    AsyncSubscriptionReader* reader = &reader_;
    hand_over_.HandOver(Async::ActionAdaptor::Make(
        [reader, copy](Async::ActionHandler& handler) { return reader->OnCreated(copy, handler); }));
  }
  void OnUpdated(const Por::View::Unit& first, const Por::View::Unit& second) override {
    if (hand_over_.Refused()) return;
    UnitPtr first_copy = Copy(first);
    UnitPtr second_copy = Copy(second);
    AsyncSubscriptionReader* reader = &reader_;
    hand_over_.HandOver(Async::ActionAdaptor::Make([reader, first_copy, second_copy](Async::ActionHandler& handler) {
      return reader->OnUpdated(first_copy, second_copy, handler);
    }));
  }
  void OnDeleted(const Por::View::Unit& unit) override {
    if (hand_over_.Refused()) return;
    UnitPtr copy = Copy(unit);
    AsyncSubscriptionReader* reader = &reader_;
    hand_over_.HandOver(Async::ActionAdaptor::Make(
        [reader, copy](Async::ActionHandler& handler) { return reader->OnDeleted(copy, handler); }));
  }
  void OnCompletion(Common::Error result) override { hand_over_.Finish(std::move(result)); }

  UnitPtr Copy(const Por::View::Unit& unit) { return Por::Util::CopyUnitShared(unit, factory_); }

  Subscription& subscription_;
  Por::Construction::UnitFactory& factory_;
  AsyncSubscriptionReader& reader_;
  Detail::ActionHandOver hand_over_;
};

}  // namespace AsyncSubscriptionImpl

std::shared_ptr<Async::Job> AsyncSubscription::Read(AsyncSubscriptionReader& reader, Async::ActionHandler& handler) {
  return Async::AsynchronizerImpl::MakeSequenceAsynchronizer(
      std::make_unique<AsyncSubscriptionImpl::SubscriptionActionReader>(subscription_, factory_, reader), handler);
}

}  // namespace Dml
