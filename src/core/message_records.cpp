#include "core/message_records.h"

#include <utility>

#include "binding/marshalling.h"
#include "por/serialization/unit_entries.h"

namespace Tol {
namespace {

using Binding::ReadGuarded;
using Binding::WriteField;
using Serialization::EntryInfo;

void WriteUnit(Serialization::Serializer& s, const char* name, const SharedUnit& unit) {
  WriteField(s, name, 0, [&](const EntryInfo& e) { Por::Serialization::WriteUnitEntry(s, e, unit); });
}

void ReadUnit(Serialization::Deserializer& d, const char* name, SharedUnit& unit) {
  ReadGuarded([&] {
    SharedUnit read;
    Por::Serialization::ReadUnitEntry(d, EntryInfo(name), read);
    unit = std::move(read);
  });
}

void WriteGuid(Serialization::Serializer& s, const char* name, const Common::Guid& value) {
  WriteField(s, name, 0, [&](const EntryInfo& e) { s.WriteGuid(e, value); });
}

void ReadGuid(Serialization::Deserializer& d, const char* name, Common::Guid& value) {
  ReadGuarded([&] { value = d.ReadGuid(EntryInfo(name)); });
}

}  // namespace

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const Decision& decision) {
  WriteField(s, "Action", 0, [&](const EntryInfo& e) { s.WriteUInt32(e, decision.Action); });
  WriteUnit(s, "Solution", decision.Solution);
  return s;
}

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const ControlMessage& message) {
  WriteGuid(s, "Subject", message.Subject);
  WriteField(
      s, "Operation", 5, [&](const EntryInfo& e) { Binding::WriteRecordEntry(s, e, message.Operation); },
      TypeTraitsOf(&message.Operation));
  WriteGuid(s, "TargetMachine", message.TargetMachine);
  return s;
}

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const CommandMessage& message) {
  WriteGuid(s, "Command", message.Command);
  WriteUnit(s, "Argument", message.Argument);
  WriteField(s, "Origin", 0, [&](const EntryInfo& e) {
    Serialization::SerializerScope field(s, e);
    Binding::WriteOptionalRecord(s, message.HasOrigin, message.Origin);
  });
  WriteUnit(s, "Environment", message.Environment);
  WriteField(s, "ID", 0, [&](const EntryInfo& e) { s.WriteWString(e, message.ID); });
  WriteGuid(s, "TargetMachine", message.TargetMachine);
  WriteField(s, "ForceQueue", 0, [&](const EntryInfo& e) { s.WriteString(e, message.ForceQueue); });
  return s;
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, Decision& decision) {
  ReadGuarded([&] { decision.Action = d.ReadUInt32(EntryInfo("Action")); });
  ReadUnit(d, "Solution", decision.Solution);
  return d;
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, ControlMessage& message) {
  ReadGuid(d, "Subject", message.Subject);
  ReadGuarded([&] {
    Decision read;
    Binding::ReadRecordEntry(d, EntryInfo("Operation"), read);
    message.Operation = std::move(read);
  });
  ReadGuid(d, "TargetMachine", message.TargetMachine);
  return d;
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, CommandMessage& message) {
  ReadGuid(d, "Command", message.Command);
  ReadUnit(d, "Argument", message.Argument);
  ReadGuarded([&] {
    Serialization::DeserializerElementScope field(d, EntryInfo("Origin"));
    bool has_origin = false;
    ActivityOrigin origin;
    Binding::ReadOptionalRecord(d, has_origin, origin);
    message.HasOrigin = has_origin;
    if (has_origin) message.Origin = origin;
  });
  ReadUnit(d, "Environment", message.Environment);
  ReadGuarded([&] {
    Common::WString read;
    d.ReadWString(EntryInfo("ID"), read);
    message.ID = std::move(read);
  });
  ReadGuid(d, "TargetMachine", message.TargetMachine);
  ReadGuarded([&] {
    std::string read;
    d.ReadString(EntryInfo("ForceQueue"), read);
    message.ForceQueue = std::move(read);
  });
  return d;
}

VELRUN_DEFINE_TYPE_TRAITS(Decision, "Tol::Decision")

VELRUN_DEFINE_TYPE_TRAITS(ControlMessage, "Tol::ControlMessage")

VELRUN_DEFINE_TYPE_TRAITS(CommandMessage, "Tol::CommandMessage")

}  // namespace Tol
