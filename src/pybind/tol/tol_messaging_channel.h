// PyBind::TolMessagingChannel: the activity listener of a script's listen. It passes the events
// that the listening flags select to the script's queue as Tol messages (types 10 to 18) and every
// failure of the listening as an exception message (type 4). Runs on the thread that delivers the
// change: it copies the values and hands the messages on; with a poster it never waits for the
// script's queue. Makes no Python object.
#ifndef VELRUN_PYBIND_TOL_TOL_MESSAGING_CHANNEL_H_
#define VELRUN_PYBIND_TOL_TOL_MESSAGING_CHANNEL_H_

#include <cstdint>
#include <memory>

#include "common/guid.h"
#include "por/unit_factory.h"
#include "pybind/services/message_poster.h"
#include "pybind/services/messenger_registry.h"
#include "tol/listening/activity_listener.h"

namespace PyBind {

// The listening flags of TolService.listen.
enum ListenFlags : uint32_t {
  kListenScope = 1,     // in and out of interest
  kListenState = 2,     // started, completed, completion, escalate, resume
  kListenProgress = 4,  // progress
  kListenResult = 8,    // result
  kListenVerbosely = 15,
};

class TolMessagingChannel final : public Runtime::ActivityListener {
 public:
  TolMessagingChannel(uint64_t action_id, const Common::GuidTemplate& connection_id, uint32_t flags,
                      uint64_t messenger_id, std::shared_ptr<MessengerRegistry> registry,
                      Por::Construction::UnitFactory& factory, std::shared_ptr<MessagePoster> poster = nullptr);

  void OnInInterest(const Tol::History::Plain::Activity& activity) override;
  void OnStarted(const Common::Guid& id) override;
  void OnCompleted(const Common::Guid& id) override;
  void OnProgress(const Common::Guid& id, const Por::View::Unit& progress) override;
  void OnResult(const Common::Guid& id, const Por::View::Unit& result) override;
  void OnCompletion(const Common::Guid& id, const Por::View::Unit& completion_result) override;
  void OnEscalate(const Common::Guid& id, const Por::View::Unit& issue) override;
  void OnResume(const Common::Guid& id, const Por::View::Unit& solution) override;
  void OnListenFailure(const Common::Error& error) override;
  void OnOutOfInterest(const Common::Guid& id) override;

 private:
  // Posts the event when its flag is set; `value` (may be null) is copied. A failure to copy
  // becomes an exception message.
  void Post(uint32_t flag, uint32_t type, const char* name, const Common::Guid& id, const Por::View::Unit* value);
  void PostFailure(Common::LineTag tag, const Common::Error& error);
  void Deliver(const MessagePtr& message);

  const uint64_t action_id_;
  const Common::GuidTemplate connection_id_;
  const uint32_t flags_;
  const uint64_t messenger_id_;
  const std::shared_ptr<MessengerRegistry> registry_;
  Por::Construction::UnitFactory& factory_;
  const std::shared_ptr<MessagePoster> poster_;  // when set, messages go through it
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_TOL_TOL_MESSAGING_CHANNEL_H_
