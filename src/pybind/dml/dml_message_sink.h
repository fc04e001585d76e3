// The reader of a script's Dml report or subscription: each object or change that its filter
// accepts goes into a Dml queue message, delivered to the script's queue by messenger id. A unit
// handed over with its own reference (a store's version, the key inside it, a diff) is kept as it
// is; one only lent is copied.
// Runs on the threads that deliver reports and changes; makes no Python object. With a poster, it
// never waits for the script's queue.
#ifndef VELRUN_PYBIND_DML_DML_MESSAGE_SINK_H_
#define VELRUN_PYBIND_DML_DML_MESSAGE_SINK_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/guid.h"
#include "dml/readers.h"
#include "por/unit_factory.h"
#include "pybind/services/message_poster.h"
#include "pybind/services/messenger_registry.h"
#include "pycommon/dml/dml_message_filters.h"

namespace PyBind {

class MessageSink final : public Dml::ReportReader, public Dml::SubscriptionReader {
 public:
  MessageSink(std::shared_ptr<MessageFilter> filter, uint64_t action_id, const Common::GuidTemplate& connection_id,
              uint64_t messenger_id, std::shared_ptr<MessengerRegistry> registry,
              Por::Construction::UnitFactory& factory, std::shared_ptr<MessagePoster> poster = nullptr)
      : filter_(std::move(filter)),
        action_id_(action_id),
        connection_id_(connection_id),
        messenger_id_(messenger_id),
        registry_(std::move(registry)),
        factory_(factory),
        poster_(std::move(poster)) {}

  // A failure to filter, copy or deliver becomes an exception message for the same action; the
  // report or subscription goes on.
  void OnReport(const Por::View::Unit& object) override;
  void OnCreated(const Por::View::Unit& object) override;
  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) override;
  void OnDeleted(const Por::View::Unit& key) override;
  void OnReportTaken(std::shared_ptr<const Por::View::Unit> object) override;
  void OnCreatedShared(const std::shared_ptr<const Por::View::Unit>& object) override;
  void OnUpdatedShared(const std::shared_ptr<const Por::View::Unit>& key,
                       const std::shared_ptr<const Por::View::Unit>& diff) override;
  void OnDeletedShared(const std::shared_ptr<const Por::View::Unit>& key) override;

  // The end of the initial report.
  void DeliverReportCompletion();
  // How many objects the report handed over, whether its filter took them or not.
  uint64_t ReportedCount() const { return reported_.load(std::memory_order_relaxed); }

 private:
  template <class Build>
  void Guarded(Common::LineTag tag, Build build);
  void Deliver(const MessagePtr& message);

  const std::shared_ptr<MessageFilter> filter_;
  const uint64_t action_id_;
  const Common::GuidTemplate connection_id_;
  const uint64_t messenger_id_;
  const std::shared_ptr<MessengerRegistry> registry_;
  Por::Construction::UnitFactory& factory_;
  const std::shared_ptr<MessagePoster> poster_;  // when set, messages go through it
  std::atomic<uint64_t> reported_{0};
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_DML_DML_MESSAGE_SINK_H_
