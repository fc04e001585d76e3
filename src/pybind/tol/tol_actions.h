// The actions behind TolService: the listen that streams activity events into a script's queue,
// and the reads of get_result (an activity's completion, then its result) through the activity
// monitoring facade.
#ifndef VELRUN_PYBIND_TOL_TOL_ACTIONS_H_
#define VELRUN_PYBIND_TOL_TOL_ACTIONS_H_

#include <cstdint>
#include <memory>

#include "async/action.h"
#include "common/guid.h"
#include "common/sync.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"
#include "pybind/services/messenger_registry.h"
#include "pybind/services/queue_action.h"

namespace PyBind {

struct TolListenRequest {
  uint64_t action_id = 0;
  Common::GuidTemplate connection_id;
  Dml::ViewSpec view;
  uint32_t flags = 0;
  uint64_t messenger_id = 0;
  std::shared_ptr<MessengerRegistry> registry;
  std::shared_ptr<Dml::PostOffice> office;
  Por::Construction::UnitFactory* factory = nullptr;  // outlives the action
  // May be null: set once the listen's subscription is registered with the core (changes committed
  // from then on reach the queue), or once the action has ended without it.
  std::shared_ptr<SubscribeSignal> subscribed;
};

// Runs an activity listen job (all events watched) whose channel posts what the flags select,
// until the action is cancelled or the listening fails. Its messages reach the queue in order on a
// poster of their own: the thread that delivers the changes never waits for the script's queue.
std::shared_ptr<Async::Action> MakeListenAction(TolListenRequest request);

// What get_result reads: the activity of `activity`, and with `has_source_machine` only one whose
// "__source_machine" is `source_machine`.
struct ActivityQuery {
  Common::Guid activity;
  bool has_source_machine = false;
  Common::Guid source_machine;
  Dml::PostOffice* office = nullptr;  // outlive the action
  Por::Construction::UnitFactory* factory = nullptr;
};

// Completes once the activity has completed, with `completion` set to its completion result (an
// empty error: it succeeded). Waits for as long as the activity does not complete.
std::unique_ptr<Async::Action> MakeWaitForActivityCompletionAction(const ActivityQuery& query,
                                                                   Common::Error& completion);
// A copy of the activity's "Result" into `result`.
std::unique_ptr<Async::Action> MakeGetActivityResultAction(const ActivityQuery& query,
                                                           std::unique_ptr<Por::Construction::Unit>& result);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_TOL_TOL_ACTIONS_H_
