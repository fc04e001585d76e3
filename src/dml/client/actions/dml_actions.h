// The operations of a post office, a subscription and an object registry as actions, so that they
// can be started through the job framework, sequenced, run cyclically or run synchronously. Each
// action refers to the services and readers it was built with (they must outlive its runs), does
// nothing until executed, and may be executed again.
#ifndef VELRUN_DML_CLIENT_ACTIONS_DML_ACTIONS_H_
#define VELRUN_DML_CLIENT_ACTIONS_DML_ACTIONS_H_

#include <memory>

#include "async/action.h"
#include "dml/client/actions/service_holder.h"
#include "dml/post_office.h"
#include "por/safe_unit_holder.h"

namespace Dml {
namespace Actions {
namespace Detail {

class ReadAction : public virtual Async::Action {
 protected:
  explicit ReadAction(ViewSpec view) : view_(std::move(view)) {}
  const ViewSpec view_;
};

class WriteAction : public virtual Async::Action {};

}  // namespace Detail

class Report : public Detail::ReadAction {
 public:
  Report(ViewSpec view, PostOffice& office, ReportReader& reader)
      : ReadAction(std::move(view)), office_(office), reader_(reader) {}
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override;

 private:
  PostOffice& office_;
  ReportReader& reader_;
};

// The open subscription goes into `slot` on success only.
class Subscribe : public Detail::ReadAction {
 public:
  Subscribe(ViewSpec view, ReportReader& initial, std::unique_ptr<Subscription>& slot, PostOffice& office)
      : ReadAction(std::move(view)), office_(office), initial_(initial), slot_(slot) {}
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override;

 private:
  PostOffice& office_;
  ReportReader& initial_;
  std::unique_ptr<Subscription>& slot_;
};

class ReadNews : public Async::Action {
 public:
  ReadNews(Subscription& subscription, SubscriptionReader& reader) : subscription_(subscription), reader_(reader) {}
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override;

 private:
  Subscription& subscription_;
  SubscriptionReader& reader_;
};

// Reads again after every successful read; the first failing read (a cancel included) ends it.
class ReadNewsCyclic : public Async::Action {
 public:
  ReadNewsCyclic(Subscription& subscription, SubscriptionReader& reader)
      : subscription_(subscription), reader_(reader) {}
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override;

 private:
  Subscription& subscription_;
  SubscriptionReader& reader_;
};

// The returned job also keeps the object alive.
class Register : public Detail::WriteAction {
 public:
  Register(ObjectRegistry& registry, Por::View::SafeUnitHolder object)
      : registry_(registry), object_(std::move(object)) {}
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override;

 private:
  ObjectRegistry& registry_;
  const Por::View::SafeUnitHolder object_;
};

// A registration that finds the object already there (0xFC0020 anywhere in the result's chain)
// succeeds; every other result passes unchanged.
class RegisterIfAbsent : public Async::Action {
 public:
  RegisterIfAbsent(Por::View::SafeUnitHolder object, ObjectRegistry& registry)
      : register_(registry, std::move(object)) {}
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override;

 private:
  Register register_;
};

// Runs the action to its end on the calling thread and throws its error.
void RunAndWait(Async::Action& action);

// Registers `object` with the owner's registry unless it exists, and waits. Throws 0xFA000B for a
// null object, 0xFC0031 when the owner has no registry, and any failure but "already exists".
void RegisterIfAbsentAndWait(const ServiceHolder& owner, const UnitPtr& object);

}  // namespace Actions
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_ACTIONS_DML_ACTIONS_H_
