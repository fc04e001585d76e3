// Codecs of the Tol command and control messages for the remote MessageProcessor interface, by the
// record rules of binding/marshalling.h. The messages only travel to a service; the readers serve
// the serving side and mirror the writers.
#ifndef VELRUN_CORE_MESSAGE_RECORDS_H_
#define VELRUN_CORE_MESSAGE_RECORDS_H_

#include "core/message_processor.h"
#include "serialization/serializer.h"

namespace Tol {

// "Action", "Solution".
Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const Decision& decision);
// "Subject", "Operation" (at version 5, with the type trait of Tol::Decision), "TargetMachine".
Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const ControlMessage& message);
// "Command", "Argument", "Origin" (an optional record), "Environment", "ID", "TargetMachine",
// "ForceQueue".
Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const CommandMessage& message);

Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, Decision& decision);
Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, ControlMessage& message);
Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, CommandMessage& message);

const Serialization::TraitList& TypeTraitsOf(const Decision*);
const Serialization::TraitList& TypeTraitsOf(const ControlMessage*);
const Serialization::TraitList& TypeTraitsOf(const CommandMessage*);
inline uint64_t ItemVersionOf(const Decision*) { return 0; }
inline uint64_t ItemVersionOf(const ControlMessage*) { return 0; }
inline uint64_t ItemVersionOf(const CommandMessage*) { return 0; }

}  // namespace Tol

#endif  // VELRUN_CORE_MESSAGE_RECORDS_H_
