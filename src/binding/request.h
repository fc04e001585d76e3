// The faces of a remote call:
// - Binding::Request: a call as its callers see it: context properties, the method's ids and
//   negotiated version, and a reader over its own arguments. Every request answers interface
//   queries by type name (Common::DynamicCaster).
// - Binding::RequestSerializer: the typed arguments, written into and results read from the XML
//   packets; implemented by the typed requests of the generated proxies.
// - Binding::JobRequest: the transport face the conversation and the remote job use: the request
//   message to send, the reading of the reply, the version negotiation.
// Requests are used by one thread at a time.
#ifndef VELRUN_BINDING_REQUEST_H_
#define VELRUN_BINDING_REQUEST_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common/dynamic_caster.h"
#include "common/error.h"
#include "common/types.h"
#include "communication/reply_message.h"
#include "communication/request_message.h"
#include "serialization/serializer.h"

namespace Binding {

class Request : public Common::DynamicCaster {
 public:
  // Sets (or overwrites) one context property.
  virtual void SetProperty(const std::string& name, const Common::WString& value) = 0;
  // All ones until negotiated.
  virtual uint64_t GetInterfaceVersion() = 0;
  virtual uint32_t GetComponentId() = 0;
  virtual uint32_t GetMethodId() = 0;
  // A reader over the request's own argument packet, at the low 32 bits of `version`.
  virtual std::unique_ptr<Serialization::Deserializer> CreateParametersReader(uint64_t version) = 0;
};

class RequestSerializer {
 public:
  virtual ~RequestSerializer() = default;
  // Writes the arguments.
  virtual void Serialize(Serialization::Serializer& serializer) = 0;
  // Reads the results.
  virtual void Deserialize(Serialization::Deserializer& deserializer) = 0;
  // Reads the results but keeps them until CommitResults hands them out (by default both at once
  // in ReadResults), so that a reply found faulty after them leaves the outputs as they were.
  virtual void ReadResults(Serialization::Deserializer& deserializer) { Deserialize(deserializer); }
  virtual void CommitResults() {}
};

class JobRequest : public Common::NonCopyable {
 public:
  // Builds the request message and keeps it until the next build or the request's end.
  virtual Communication::RequestMessage& BuildMessage() = 0;
  // The call's result from `reply`; never throws.
  virtual Common::Error ReadReply(Communication::ReplyMessage& reply) = 0;
  // Throws Common::Error 0xAD0017 outside the method's versions.
  virtual void NegotiateVersion(uint64_t peerVersion) = 0;
  virtual uint64_t GetSinceVersion() = 0;
  virtual uint64_t GetClientVersion() = 0;
};

}  // namespace Binding

#endif  // VELRUN_BINDING_REQUEST_H_
