#include "dml/client/actions/dml_actions.h"

#include "async/job_blocks.h"
#include "async/job_control.h"
#include "async/life_cycle.h"
#include "dml/dml_error.h"

namespace Dml {
namespace Actions {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/actions/dml_actions.cpp");

// Made for one run; deletes itself when it has passed the result on.
class ExistingIsSuccess : public Async::ActionHandler {
 public:
  explicit ExistingIsSuccess(Async::ActionHandler& target) : target_(target) {}
  void OnCompletion(Common::Error result) override {
    Async::ActionHandler& target = target_;
    delete this;
    if (result.HasCode(ErrorCode::kObjectExists)) result = Common::Error();
    target.OnCompletion(std::move(result));
  }

 private:
  Async::ActionHandler& target_;
};

}  // namespace

std::shared_ptr<Async::Job> Report::Execute(Async::ActionHandler& handler) {
  return office_.Report(view_, reader_, handler);
}

std::shared_ptr<Async::Job> Subscribe::Execute(Async::ActionHandler& handler) {
  return office_.Subscribe(view_, initial_, slot_, handler);
}

std::shared_ptr<Async::Job> ReadNews::Execute(Async::ActionHandler& handler) {
  return subscription_.Read(reader_, handler);
}

std::shared_ptr<Async::Job> ReadNewsCyclic::Execute(Async::ActionHandler& handler) {
  return Async::RunCyclic(std::make_shared<ReadNews>(subscription_, reader_), handler);
}

std::shared_ptr<Async::Job> Register::Execute(Async::ActionHandler& handler) {
  return Async::AttachLifeCycle(registry_.Register(object_.GetShared(), handler), object_.GetShared());
}

std::shared_ptr<Async::Job> RegisterIfAbsent::Execute(Async::ActionHandler& handler) {
  auto* filter = new ExistingIsSuccess(handler);
  try {
    return register_.Execute(*filter);
  } catch (...) {
    delete filter;
    throw;
  }
}

void RunAndWait(Async::Action& action) {
  if (Common::Error error = Async::ExecuteSync(action)) throw error;
}

void RegisterIfAbsentAndWait(const ServiceHolder& owner, const UnitPtr& object) {
  Por::View::SafeUnitHolder holder(object);
  RegisterIfAbsent action(std::move(holder), owner.GetObjectRegistry(VELRUN_TAG(1)));
  RunAndWait(action);
}

}  // namespace Actions
}  // namespace Dml
