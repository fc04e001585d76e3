// Queue messages: the one object through which asynchronous results and events reach a script.
//
// Producers on worker threads build a message and hand it to the messenger registry; a queue keeps
// it until the script takes it. Messages are immutable once posted, except for the user data,
// which the queue sets on the script's thread.
#ifndef VELRUN_PYBIND_SERVICES_MESSAGE_H_
#define VELRUN_PYBIND_SERVICES_MESSAGE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/python/object.hpp>

#include "common/error.h"
#include "common/guid.h"
#include "common/line_tag.h"
#include "common/types.h"
#include "pybind/runtime/namespaces.h"

namespace PyBind {

class PythonRef;

// Message type numbers; 0 to 3 are stored at once by a bounded queue, 5 and above are dropped
// after an interrupt.
enum MessageType : uint32_t {
  kMessageGeneric = 0,
  kMessageInterrupt = 1,
  kMessageConnectivity = 2,
  kMessageCompletion = 3,
  kMessageException = 4,
  kMessageDmlReport = 5,
  kMessageDmlReportCompletion = 6,
  kMessageDmlCreate = 7,
  kMessageDmlUpdate = 8,
  kMessageDmlDelete = 9,
  kMessageActivityInInterest = 10,
  kMessageActivityOutOfInterest = 11,
  kMessageActivityStarted = 12,
  kMessageActivityCompletion = 13,
  kMessageActivityCompleted = 14,
  kMessageActivityEscalate = 15,
  kMessageActivityResume = 16,
  kMessageActivityProgress = 17,
  kMessageActivityResult = 18,
  kMessageQarnReport = 19,
  kMessageQarnReportCompletion = 20,
  kMessageQarnCreate = 21,
  kMessageQarnUpdate = 22,
  kMessageQarnDelete = 23,
};

class Message : public Common::NonCopyable {
 public:
  virtual uint32_t GetTypeId() const = 0;
  virtual uint64_t GetActionId() const = 0;
  // False, leaving `id` untouched, when the message carries no connection id.
  virtual bool GetConnectionId(Common::GuidTemplate& id) const = 0;
  // The members below need the interpreter lock.
  virtual boost::python::object GetConnectionIdObject() const = 0;
  virtual boost::python::object Render() const = 0;
  // AttributeError with the name as value when the message has no such attribute.
  virtual boost::python::object GetAttribute(const boost::python::object& name) const = 0;
  // The names GetAttribute answers ("ref", "result", "key", ...), sorted.
  virtual std::vector<std::string> GetAttributeNames() const = 0;
  virtual boost::python::object GetUserData() const = 0;
  virtual void SetUserData(const boost::python::object& data) = 0;
};

class MessageBase : public Message {
 public:
  using Getter = std::function<boost::python::object()>;

  explicit MessageBase(uint32_t type);
  MessageBase(uint32_t type, uint64_t action_id, const Common::GuidTemplate& connection_id);

  uint32_t GetTypeId() const override { return type_; }
  uint64_t GetActionId() const override { return action_id_; }
  bool GetConnectionId(Common::GuidTemplate& id) const override;
  boost::python::object GetConnectionIdObject() const override;
  boost::python::object GetAttribute(const boost::python::object& name) const override;
  std::vector<std::string> GetAttributeNames() const override;
  boost::python::object GetUserData() const override;
  void SetUserData(const boost::python::object& data) override;

 protected:
  // Replaces a getter already stored under `name`.
  void AddAttribute(const std::string& name, Getter getter);

 private:
  const uint32_t type_;
  const uint64_t action_id_ = 0;
  Common::GuidTemplate connection_id_;
  const bool has_connection_id_ = false;
  std::map<std::string, Getter> attributes_;
  std::shared_ptr<PythonRef> user_data_;
};

using MessagePtr = std::shared_ptr<Message>;

MessagePtr MakeInterruptMessage();
MessagePtr MakeConnectionEventMessage(const Common::GuidTemplate& connection_id, const Common::Error& status);
MessagePtr MakeAsyncCompletionMessage(uint64_t action_id, const Common::GuidTemplate& connection_id,
                                      const Common::Error& result);
// The error is a new 0x01FA0006 "Internal exception at asynchronous action execution." at `tag`
// with `cause` below it.
MessagePtr MakeAsyncExceptionMessage(Common::LineTag tag, uint64_t action_id, const Common::GuidTemplate& connection_id,
                                     const Common::Error& cause);
// The message itself for a Message object, else a generic message holding the object. Needs the
// interpreter lock.
MessagePtr MakeMessageFromObject(const boost::python::object& object);
// The Python object of a message (a new wrapper of the shared pointer).
boost::python::object MessageToPython(const MessagePtr& message);

// The error's chain text, four blanks before every line, and a final line break.
std::string IndentedErrorText(const Common::Error& error);

// Defines the class Message in the common scope.
void RegisterMessageClass(ScopeClass<ScopeCommon>& common);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_MESSAGE_H_
