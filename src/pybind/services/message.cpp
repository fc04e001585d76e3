#include "pybind/services/message.h"

#include <boost/python/class.hpp>
#include <boost/python/list.hpp>
#include <boost/python/scope.hpp>
#include <boost/python/str.hpp>

#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/text.h"
#include "common/token_replacer.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/error_api.h"
#include "pybind/runtime/error_translation.h"
#include "pybind/runtime/guid.h"
#include "pybind/runtime/native_function.h"
#include "pybind/services/python_ref.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/services/message.cpp");

namespace bp = boost::python;
using Common::CatalogueText;
namespace Msg = Common::Msg;

bp::object ErrorObject(const Common::Error& error) { return bp::object(Error(error)); }

// The error a message shows leads with what failed, as a raised one does: the job framework's
// wrappers on its top are left out.
Common::Error Shown(const Common::Error& error) { return WithoutJobDescriptions(error); }

class GenericMessage final : public MessageBase {
 public:
  explicit GenericMessage(const bp::object& object)
      : MessageBase(kMessageGeneric), object_(std::make_shared<PythonRef>(object)) {
    std::shared_ptr<PythonRef> held = object_;
    AddAttribute("ref", [held] { return held->Get(); });
  }
  bp::object Render() const override { return bp::str(object_->Get()); }

 private:
  std::shared_ptr<PythonRef> object_;
};

class InterruptMessage final : public MessageBase {
 public:
  InterruptMessage() : MessageBase(kMessageInterrupt) {}
  bp::object Render() const override { return FromWString(CatalogueText(Msg::PyMessageInterrupt)); }
};

class ConnectionEventMessage final : public MessageBase {
 public:
  ConnectionEventMessage(const Common::GuidTemplate& connection_id, const Common::Error& status)
      : MessageBase(kMessageConnectivity, 0, connection_id), status_(Shown(status)) {
    Common::Error held = status_;
    AddAttribute("status", [held] { return ErrorObject(held); });
  }
  bp::object Render() const override {
    Common::GuidTemplate id;
    GetConnectionId(id);
    Common::WString text = Core::FormatTokens(CatalogueText(Msg::PyMessageConnectivityOpen), Common::GuidToWString(id));
    text += Common::FromUtf8(IndentedErrorText(status_));
    text += CatalogueText(Msg::PyMessageConnectivityClose);
    return FromWString(text);
  }

 private:
  Common::Error status_;
};

class AsyncEventMessage : public MessageBase {
 public:
  AsyncEventMessage(uint64_t action_id, const Common::GuidTemplate& connection_id, const Common::Error& error,
                    uint32_t type, const char* attribute, const char* tag)
      : MessageBase(type, action_id, connection_id), error_(Shown(error)), tag_(tag) {
    Common::Error held = error_;
    AddAttribute(attribute, [held] { return ErrorObject(held); });
  }
  bp::object Render() const override {
    Common::WString text = Core::FormatTokens(CatalogueText(Msg::PyMessageEventOpen), tag_,
                                              Common::DecimalText(GetActionId()));
    text += Common::FromUtf8(IndentedErrorText(error_));
    text += Core::FormatTokens(CatalogueText(Msg::PyMessageEventClose), tag_);
    return FromWString(text);
  }

 protected:
  Common::Error error_;
  std::string tag_;
};

class AsyncCompletionMessage final : public AsyncEventMessage {
 public:
  AsyncCompletionMessage(uint64_t action_id, const Common::GuidTemplate& connection_id, const Common::Error& result)
      : AsyncEventMessage(action_id, connection_id, result, kMessageCompletion, "result",
                          Common::MessageCatalogue::Narrow(Msg::PyMessageTagCompletion)) {}
  bp::object Render() const override {
    if (error_.GetCode() != 0) return AsyncEventMessage::Render();
    return FromWString(Core::FormatTokens(CatalogueText(Msg::PyMessageSuccessfulCompletion),
                                          Common::DecimalText(GetActionId())));
  }
};

}  // namespace

MessageBase::MessageBase(uint32_t type) : type_(type) {}

MessageBase::MessageBase(uint32_t type, uint64_t action_id, const Common::GuidTemplate& connection_id)
    : type_(type), action_id_(action_id), connection_id_(connection_id), has_connection_id_(true) {}

bool MessageBase::GetConnectionId(Common::GuidTemplate& id) const {
  if (!has_connection_id_) return false;
  id = connection_id_;
  return true;
}

bp::object MessageBase::GetConnectionIdObject() const {
  return has_connection_id_ ? GuidToPython(connection_id_) : bp::object();
}

bp::object MessageBase::GetAttribute(const bp::object& name) const {
  auto found = attributes_.find(ArgParse::ConvertArgument(
      VELRUN_TAG(1), "Message.__getattr__", "name", "an attribute name (a str)", name,
      [](const bp::object& v) { return ToUtf8String(VELRUN_TAG(2), v); }));
  if (found == attributes_.end()) {
    PyErr_SetObject(PyExc_AttributeError, name.ptr());
    bp::throw_error_already_set();
  }
  return found->second();
}

std::vector<std::string> MessageBase::GetAttributeNames() const {
  std::vector<std::string> names;
  for (const auto& attribute : attributes_) names.push_back(attribute.first);
  return names;
}

bp::object MessageBase::GetUserData() const { return user_data_ != nullptr ? user_data_->Get() : bp::object(); }

void MessageBase::SetUserData(const bp::object& data) {
  user_data_ = data.is_none() ? nullptr : std::make_shared<PythonRef>(data);
}

void MessageBase::AddAttribute(const std::string& name, Getter getter) { attributes_[name] = std::move(getter); }

MessagePtr MakeInterruptMessage() { return std::make_shared<InterruptMessage>(); }

MessagePtr MakeConnectionEventMessage(const Common::GuidTemplate& connection_id, const Common::Error& status) {
  return std::make_shared<ConnectionEventMessage>(connection_id, status);
}

MessagePtr MakeAsyncCompletionMessage(uint64_t action_id, const Common::GuidTemplate& connection_id,
                                      const Common::Error& result) {
  return std::make_shared<AsyncCompletionMessage>(action_id, connection_id, result);
}

MessagePtr MakeAsyncExceptionMessage(Common::LineTag tag, uint64_t action_id, const Common::GuidTemplate& connection_id,
                                     const Common::Error& cause) {
  Common::Error error = Common::Error::CreateWithText(
      tag, kErrorAsyncException, Common::MessageCatalogue::Wide(Msg::PyAsyncInternalException));
  error.SetCause(Shown(cause));
  return std::make_shared<AsyncEventMessage>(action_id, connection_id, error, kMessageException, "error",
                                             Common::MessageCatalogue::Narrow(Msg::PyMessageTagException));
}

MessagePtr MakeMessageFromObject(const bp::object& object) {
  bp::extract<MessagePtr> message(object);
  if (!object.is_none() && message.check()) return message();  // None would give a null pointer
  return std::make_shared<GenericMessage>(object);
}

bp::object MessageToPython(const MessagePtr& message) { return bp::object(message); }

std::string IndentedErrorText(const Common::Error& error) {
  const std::string text = Common::ToUtf8(Common::Error::ToText(error));
  std::string out = "    ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "    ";
  }
  out += '\n';
  return out;
}

namespace {

bp::object TypeId(const Message& m) { return FromUInt32(m.GetTypeId()); }
bp::object ActionId(const Message& m) { return FromUInt64(m.GetActionId()); }
bp::object ConnectionId(const Message& m) { return m.GetConnectionIdObject(); }
bp::object UserData(const Message& m) { return m.GetUserData(); }
bp::object Render(const Message& m) { return m.Render(); }
bp::object Attribute(const Message& m, const bp::object& name) { return m.GetAttribute(name); }

// What dir() lists: the class's attributes and the message's own ("ref" of a message a script put).
bp::object Dir(const bp::object& self) {
  const Message& m = bp::extract<const Message&>(self)();
  bp::list names(bp::object(bp::handle<>(PyObject_Dir(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))))));
  for (const std::string& name : m.GetAttributeNames()) names.append(FromAsciiString(name));
  names.sort();
  return std::move(names);
}

}  // namespace

void RegisterMessageClass(ScopeClass<ScopeCommon>& common) {
  bp::scope in_common(common);
  bp::object message = bp::class_<Message, MessagePtr, boost::noncopyable>(
      "Message", "A message of a queue: a result or an event of the system, or an object a script put.",
      bp::no_init);
  DefProperty<Method<&TypeId>>(message, "type_id", "The message type (one of the MESSAGE_TYPE_ constants).");
  DefProperty<Method<&ActionId>>(message, "action_id", "The id of the action the message belongs to, or 0.");
  DefProperty<Method<&ConnectionId>>(message, "connection_id", "The Guid of the connection, or None.");
  DefProperty<Method<&UserData>>(message, "user_data", "The object given with the action or connection, or None.");
  DefMethod<Method<&Render>>(message, "__str__", {"", "The message as text."});
  DefMethod<Method<&Attribute>>(message, "__getattr__", {"name, /", "A named attribute of the message."});
  DefMethod<Method<&Dir>>(message, "__dir__", {"", "The message's attributes, its own ones included."});
}

}  // namespace PyBind
