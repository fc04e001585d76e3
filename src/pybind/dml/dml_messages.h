// The Dml family of queue messages: one per reported, created, updated or deleted object of a report
// or subscription, and the message that ends an initial report.
//
// They are built on worker threads from units the sink copied or was handed (a store's version and
// the key inside it, shared, never changed); the units become Python-visible roots (tracked by the
// unit memory monitor) only when a script first reads the message.
#ifndef VELRUN_PYBIND_DML_DML_MESSAGES_H_
#define VELRUN_PYBIND_DML_DML_MESSAGES_H_

#include <cstdint>
#include <memory>

#include "common/guid.h"
#include "por/construction.h"
#include "pybind/services/message.h"
#include "pybind/units/unit_handle.h"

namespace PyBind {

// Attributes "id" (the object id as a Guid), "key" and, with a payload, the payload's attribute.
class DmlMessageBase : public MessageBase {
 public:
  // Throws the Dml errors of the object id of `key`. `payload` is null for a delete.
  DmlMessageBase(uint32_t type, uint64_t action_id, const Common::GuidTemplate& connection_id,
                 std::shared_ptr<const Por::View::Unit> key, std::shared_ptr<const Por::View::Unit> payload,
                 const char* payload_attribute);

  boost::python::object Render() const override;
  // "report", "create", "update" or "delete".
  virtual const char* GetName() const = 0;
  const Common::Guid& GetObjectId() const { return object_id_; }
  // The key, before or after a script read it.
  const Por::View::Unit& GetKey() const { return key_ != nullptr ? *key_ : key_handle_.Resolve(); }

 private:
  // Turns the owned units into tracked roots, once; needs the interpreter lock.
  void Materialise() const;
  boost::python::object KeyObject() const;
  boost::python::object PayloadObject() const;

  const Common::Guid object_id_;
  mutable std::shared_ptr<const Por::View::Unit> key_;
  mutable std::shared_ptr<const Por::View::Unit> payload_;
  mutable UnitHandle key_handle_;
  mutable UnitHandle payload_handle_;
};

class DmlReportMessage final : public DmlMessageBase {
 public:
  DmlReportMessage(uint64_t action_id, const Common::GuidTemplate& connection_id,
                   std::shared_ptr<const Por::View::Unit> key, std::shared_ptr<const Por::View::Unit> object)
      : DmlMessageBase(kMessageDmlReport, action_id, connection_id, std::move(key), std::move(object), "object") {}
  const char* GetName() const override { return "report"; }
};

class DmlCreateMessage final : public DmlMessageBase {
 public:
  DmlCreateMessage(uint64_t action_id, const Common::GuidTemplate& connection_id,
                   std::shared_ptr<const Por::View::Unit> key, std::shared_ptr<const Por::View::Unit> object)
      : DmlMessageBase(kMessageDmlCreate, action_id, connection_id, std::move(key), std::move(object), "object") {}
  const char* GetName() const override { return "create"; }
};

class DmlUpdateMessage final : public DmlMessageBase {
 public:
  DmlUpdateMessage(uint64_t action_id, const Common::GuidTemplate& connection_id,
                   std::shared_ptr<const Por::View::Unit> key, std::shared_ptr<const Por::View::Unit> diff)
      : DmlMessageBase(kMessageDmlUpdate, action_id, connection_id, std::move(key), std::move(diff), "diff") {}
  const char* GetName() const override { return "update"; }
};

class DmlDeleteMessage final : public DmlMessageBase {
 public:
  DmlDeleteMessage(uint64_t action_id, const Common::GuidTemplate& connection_id,
                   std::shared_ptr<const Por::View::Unit> key)
      : DmlMessageBase(kMessageDmlDelete, action_id, connection_id, std::move(key), nullptr, nullptr) {}
  const char* GetName() const override { return "delete"; }
};

class DmlReportCompletionMessage final : public MessageBase {
 public:
  DmlReportCompletionMessage(uint64_t action_id, const Common::GuidTemplate& connection_id)
      : MessageBase(kMessageDmlReportCompletion, action_id, connection_id) {}
  boost::python::object Render() const override;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_DML_DML_MESSAGES_H_
