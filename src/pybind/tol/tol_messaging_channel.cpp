#include "pybind/tol/tol_messaging_channel.h"

#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_locator.h"
#include "pybind/tol/tol_messages.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/tol/tol_messaging_channel.cpp");

}  // namespace

TolMessagingChannel::TolMessagingChannel(uint64_t action_id, const Common::GuidTemplate& connection_id,
                                         uint32_t flags, uint64_t messenger_id,
                                         std::shared_ptr<MessengerRegistry> registry,
                                         Por::Construction::UnitFactory& factory,
                                         std::shared_ptr<MessagePoster> poster)
    : action_id_(action_id),
      connection_id_(connection_id),
      flags_(flags),
      messenger_id_(messenger_id),
      registry_(std::move(registry)),
      factory_(factory),
      poster_(std::move(poster)) {}

void TolMessagingChannel::Deliver(const MessagePtr& message) {
  if (poster_ != nullptr) {
    poster_->Post(message);
  } else {
    registry_->Deliver(messenger_id_, message);  // a queue that is gone drops it
  }
}

void TolMessagingChannel::PostFailure(Common::LineTag tag, const Common::Error& error) {
  Deliver(MakeAsyncExceptionMessage(tag, action_id_, connection_id_, error));
}

void TolMessagingChannel::Post(uint32_t flag, uint32_t type, const char* name, const Common::Guid& id,
                               const Por::View::Unit* value) {
  if ((flags_ & flag) == 0) return;
  MessagePtr message;
  try {
    message = std::make_shared<TolMessage>(type, name, action_id_, connection_id_, id,
                                           value != nullptr ? Por::Util::CopyUnit(*value, factory_) : nullptr);
  } catch (const Common::Error& error) {
    PostFailure(VELRUN_TAG(1), error);
    return;
  }
  Deliver(message);
}

void TolMessagingChannel::OnInInterest(const Tol::History::Plain::Activity& activity) {
  Common::Guid id;
  try {
    id = Por::Util::GetUnitValue<Common::Guid>(
        Por::View::UnitLocator(activity.GetUnit()).Child(Tol::History::Plain::Activity::IDProperty()).Get());
  } catch (const Common::Error& error) {
    PostFailure(VELRUN_TAG(2), error);
    return;
  }
  Post(kListenScope, kMessageActivityInInterest, "activity-in-interest", id, &activity.GetUnit());
}

void TolMessagingChannel::OnStarted(const Common::Guid& id) {
  Post(kListenState, kMessageActivityStarted, "activity-started", id, nullptr);
}

void TolMessagingChannel::OnCompleted(const Common::Guid& id) {
  Post(kListenState, kMessageActivityCompleted, "activity-completed", id, nullptr);
}

void TolMessagingChannel::OnProgress(const Common::Guid& id, const Por::View::Unit& progress) {
  Post(kListenProgress, kMessageActivityProgress, "activity-progress", id, &progress);
}

void TolMessagingChannel::OnResult(const Common::Guid& id, const Por::View::Unit& result) {
  Post(kListenResult, kMessageActivityResult, "activity-result", id, &result);
}

void TolMessagingChannel::OnCompletion(const Common::Guid& id, const Por::View::Unit& completion_result) {
  Post(kListenState, kMessageActivityCompletion, "activity-completion", id, &completion_result);
}

void TolMessagingChannel::OnEscalate(const Common::Guid& id, const Por::View::Unit& issue) {
  Post(kListenState, kMessageActivityEscalate, "activity-escalate", id, &issue);
}

void TolMessagingChannel::OnResume(const Common::Guid& id, const Por::View::Unit& solution) {
  Post(kListenState, kMessageActivityResume, "activity-resume", id, &solution);
}

void TolMessagingChannel::OnListenFailure(const Common::Error& error) { PostFailure(VELRUN_TAG(3), error); }

void TolMessagingChannel::OnOutOfInterest(const Common::Guid& id) {
  Post(kListenScope, kMessageActivityOutOfInterest, "activity-out-of-interest", id, nullptr);
}

}  // namespace PyBind
