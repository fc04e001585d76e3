#include "pybind/dml/dml_message_sink.h"

#include "dml/object_key.h"
#include "por/util/copy_unit.h"
#include "pybind/dml/dml_messages.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/dml/dml_message_sink.cpp");

using UnitPtr = std::shared_ptr<const Por::View::Unit>;

// The object's key, kept alive by the object's own reference.
UnitPtr SharedKey(const UnitPtr& object) { return UnitPtr(object, &Dml::GetObjectKey(*object)); }

}  // namespace

template <class Build>
void MessageSink::Guarded(Common::LineTag tag, Build build) {
  try {
    if (MessagePtr message = build()) Deliver(message);
  } catch (const Common::Error& error) {
    Deliver(MakeAsyncExceptionMessage(tag, action_id_, connection_id_, error));
  }
}

void MessageSink::Deliver(const MessagePtr& message) {
  if (poster_ != nullptr) {
    poster_->Post(message);
  } else {
    registry_->Deliver(messenger_id_, message);
  }
}

void MessageSink::OnReport(const Por::View::Unit& object) {
  reported_.fetch_add(1, std::memory_order_relaxed);
  Guarded(VELRUN_TAG(1), [&]() -> MessagePtr {
    if (!filter_->AcceptReport(object)) return nullptr;
    return std::make_shared<DmlReportMessage>(action_id_, connection_id_,
                                              Por::Util::CopyUnit(Dml::GetObjectKey(object), factory_),
                                              Por::Util::CopyUnit(object, factory_));
  });
}

void MessageSink::OnReportTaken(UnitPtr object) {
  reported_.fetch_add(1, std::memory_order_relaxed);
  Guarded(VELRUN_TAG(5), [&]() -> MessagePtr {
    if (!filter_->AcceptReport(*object)) return nullptr;
    return std::make_shared<DmlReportMessage>(action_id_, connection_id_, SharedKey(object), object);
  });
}

void MessageSink::OnCreated(const Por::View::Unit& object) {
  Guarded(VELRUN_TAG(2), [&]() -> MessagePtr {
    if (!filter_->AcceptCreated(object)) return nullptr;
    return std::make_shared<DmlCreateMessage>(action_id_, connection_id_,
                                              Por::Util::CopyUnit(Dml::GetObjectKey(object), factory_),
                                              Por::Util::CopyUnit(object, factory_));
  });
}

void MessageSink::OnCreatedShared(const UnitPtr& object) {
  Guarded(VELRUN_TAG(6), [&]() -> MessagePtr {
    if (!filter_->AcceptCreated(*object)) return nullptr;
    return std::make_shared<DmlCreateMessage>(action_id_, connection_id_, SharedKey(object), object);
  });
}

void MessageSink::OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) {
  Guarded(VELRUN_TAG(3), [&]() -> MessagePtr {
    if (!filter_->AcceptUpdated(key, diff)) return nullptr;
    return std::make_shared<DmlUpdateMessage>(action_id_, connection_id_, Por::Util::CopyUnit(key, factory_),
                                              Por::Util::CopyUnit(diff, factory_));
  });
}

void MessageSink::OnUpdatedShared(const UnitPtr& key, const UnitPtr& diff) {
  Guarded(VELRUN_TAG(7), [&]() -> MessagePtr {
    if (!filter_->AcceptUpdated(*key, *diff)) return nullptr;
    return std::make_shared<DmlUpdateMessage>(action_id_, connection_id_, key, diff);
  });
}

void MessageSink::OnDeleted(const Por::View::Unit& key) {
  Guarded(VELRUN_TAG(4), [&]() -> MessagePtr {
    if (!filter_->AcceptDeleted(key)) return nullptr;
    return std::make_shared<DmlDeleteMessage>(action_id_, connection_id_, Por::Util::CopyUnit(key, factory_));
  });
}

void MessageSink::OnDeletedShared(const UnitPtr& key) {
  Guarded(VELRUN_TAG(8), [&]() -> MessagePtr {
    if (!filter_->AcceptDeleted(*key)) return nullptr;
    return std::make_shared<DmlDeleteMessage>(action_id_, connection_id_, key);
  });
}

void MessageSink::DeliverReportCompletion() {
  Deliver(std::make_shared<DmlReportCompletionMessage>(action_id_, connection_id_));
}

}  // namespace PyBind
