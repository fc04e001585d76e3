// The actions behind DmlService.report and DmlService.subscribe: they run a Dml view request on the
// worker threads and post what it produces to the script's queue (MessageSink); the execution
// system posts the completion when the action ends.
#ifndef VELRUN_PYBIND_DML_DML_QUEUE_ACTIONS_H_
#define VELRUN_PYBIND_DML_DML_QUEUE_ACTIONS_H_

#include <cstdint>
#include <memory>

#include "async/action.h"
#include "common/guid.h"
#include "common/sync.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"
#include "pybind/services/messenger_registry.h"
#include "pybind/services/queue_action.h"
#include "pycommon/dml/dml_message_filters.h"

namespace PyBind {

struct DmlQueueRequest {
  uint64_t action_id = 0;
  Common::GuidTemplate connection_id;
  Dml::ViewSpec view;
  int32_t syncsite = kSyncSiteNone;
  int32_t report_flag = kReportUnset;  // subscribe only
  uint64_t messenger_id = 0;
  std::shared_ptr<MessengerRegistry> registry;
  std::shared_ptr<Dml::PostOffice> office;
  Por::Construction::UnitFactory* factory = nullptr;  // outlives the action
  // Subscribe only, may be null: set once the subscription is registered with the core (changes
  // committed from then on reach the queue), or once the action has ended without it.
  std::shared_ptr<SubscribeSignal> subscribed;
};

// One report message per object that passes the sync-site test, then the report-completion
// message.
std::shared_ptr<Async::Action> MakeDmlReportAction(DmlQueueRequest request);

// With the report flag on, the initial report and the report-completion message; unset, the
// objects the view holds arrive as created; off, the view starts empty ("LimitOptions" 0 is the
// caller's to set). Then every change, until a read fails or the action is cancelled.
std::shared_ptr<Async::Action> MakeDmlSubscribeAction(DmlQueueRequest request);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_DML_DML_QUEUE_ACTIONS_H_
