// The item-tree family of queue messages: an item reported, created, updated or deleted by a report
// or subscription of a global tree, and the end of a report. Made on worker threads from native
// keys and items only; the Python objects of their attributes are made when a script reads them.
#ifndef VELRUN_PYBIND_QARN_QARN_MESSAGES_H_
#define VELRUN_PYBIND_QARN_QARN_MESSAGES_H_

#include <cstdint>
#include <memory>

#include "common/guid.h"
#include "pybind/services/message.h"
#include "pybind/services/message_poster.h"
#include "pybind/services/messenger_registry.h"
#include "qarn/qlm/item_provider.h"

namespace PyBind {

// Types 19 "item-report", 21 "item-create", 22 "item-update" (with an item) and 23 "item-delete"
// (a key only). Attributes "id" (the key digest as a Guid), "key" and "item" (None for a delete).
class QarnMessage final : public MessageBase {
 public:
  QarnMessage(uint32_t type, uint64_t action_id, const Common::Guid& connection_id, std::shared_ptr<const Qarn::Qlm::Item> item);
  QarnMessage(uint64_t action_id, const Common::Guid& connection_id, const Qarn::Qlm::ItemKey& deleted);

  boost::python::object Render() const override;
  const Common::Guid& GetId() const { return id_; }

 private:
  void AddAttributes();

  const Qarn::Qlm::ItemKey key_;
  const Common::Guid id_;
  const std::shared_ptr<const Qarn::Qlm::Item> item_;  // null for a delete
};

class QarnReportCompletionMessage final : public MessageBase {
 public:
  QarnReportCompletionMessage(uint64_t action_id, const Common::Guid& connection_id)
      : MessageBase(kMessageQarnReportCompletion, action_id, connection_id) {}
  boost::python::object Render() const override;
};

// Turns what a provider reports and what a subscription reads into messages of one action, posted
// to the queue by messenger id (directly, or through a poster that never waits). A message the queue
// does not take (gone, or interrupted) is dropped. Called on one worker thread at a time.
class QarnMessageSink final : public Qarn::Qlm::ItemConsumer, public Qarn::Qlm::ItemUpdateReader {
 public:
  QarnMessageSink(int32_t report_mode, uint64_t action_id, const Common::Guid& connection_id, uint64_t messenger_id,
                  std::shared_ptr<MessengerRegistry> registry, std::shared_ptr<MessagePoster> poster = nullptr)
      : report_mode_(report_mode),
        action_id_(action_id),
        connection_id_(connection_id),
        messenger_id_(messenger_id),
        registry_(std::move(registry)),
        poster_(std::move(poster)) {}

  // Report mode 0 posts an item creation, 1 an item report, 2 nothing; never stops the provider.
  bool OnItem(std::unique_ptr<Qarn::Qlm::Item> item) override;
  void OnItemCreated(std::unique_ptr<Qarn::Qlm::Item> item) override;
  void OnItemUpdated(std::unique_ptr<Qarn::Qlm::Item> item) override;
  void OnItemDeleted(const Qarn::Qlm::ItemReference& item) override;
  void DeliverReportCompletion();

 private:
  void PostItem(uint32_t type, std::unique_ptr<Qarn::Qlm::Item> item);
  void Deliver(MessagePtr message);

  const int32_t report_mode_;
  const uint64_t action_id_;
  const Common::Guid connection_id_;
  const uint64_t messenger_id_;
  const std::shared_ptr<MessengerRegistry> registry_;
  const std::shared_ptr<MessagePoster> poster_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_QARN_QARN_MESSAGES_H_
