#include "dml/view_management.h"

#include "binding/marshalling.h"
#include "por/serialization/unit_entries.h"

namespace Dml {
namespace {

using Serialization::EntryInfo;
using Binding::ReadGuarded;
using Binding::WriteField;

void WriteUnit(Serialization::Serializer& s, const char* name, const ViewManagement::SharedUnit& unit) {
  WriteField(s, name, 0, [&](const EntryInfo& e) { Por::Serialization::WriteUnitEntry(s, e, unit); });
}

void ReadUnit(Serialization::Deserializer& d, const char* name, ViewManagement::SharedUnit& unit) {
  ReadGuarded([&] {
    ViewManagement::SharedUnit read;
    Por::Serialization::ReadUnitEntry(d, EntryInfo(name), read);
    unit = std::move(read);
  });
}

void WriteNumber(Serialization::Serializer& s, const char* name, uint32_t value) {
  WriteField(s, name, 0, [&](const EntryInfo& e) { s.WriteUInt32(e, value); });
}

void ReadNumber(Serialization::Deserializer& d, const char* name, uint32_t& value) {
  ReadGuarded([&] { value = d.ReadUInt32(EntryInfo(name)); });
}

}  // namespace

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const ViewSpec& spec) {
  WriteUnit(s, "Pattern", spec.pattern);
  WriteUnit(s, "Options", spec.options);
  return s;
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, ViewSpec& spec) {
  ReadUnit(d, "Pattern", spec.pattern);
  ReadUnit(d, "Options", spec.options);
  return d;
}

VELRUN_DEFINE_TYPE_TRAITS(ViewSpec, "Dml::ViewSpec")

namespace ViewManagement {

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const SubscriptionSpec&) { return s; }

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const Subscription& subscription) {
  WriteNumber(s, "ID", subscription.id);
  return s;
}

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const TopicID& id) {
  WriteNumber(s, "Subscriber", id.subscriber);
  WriteNumber(s, "Interest", id.interest);
  return s;
}

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const TopicSpec& spec) {
  WriteNumber(s, "Subscription", spec.subscription);
  WriteField(
      s, "Interest", 2, [&](const EntryInfo& e) { Binding::WriteRecordEntry(s, e, spec.interest); },
      TypeTraitsOf(&spec.interest));
  return s;
}

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const Topic& topic) {
  WriteField(
      s, "ID", 2, [&](const EntryInfo& e) { Binding::WriteRecordEntry(s, e, topic.id); }, TypeTraitsOf(&topic.id));
  WriteField(s, "Content", 0, [&](const EntryInfo& e) { Por::Serialization::WriteUnitVectorEntry(s, e, topic.content); });
  return s;
}

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const ViewUpdate& update) {
  WriteNumber(s, "Type", update.type);
  WriteUnit(s, "Key", update.key);
  WriteUnit(s, "PackedUpdate", update.packedUpdate);
  return s;
}

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const SubscriptionContent& content) {
  WriteField(s, "TopicUpdates", 0,
             [&](const EntryInfo& e) { Binding::WriteRecordVector(s, e, content.topicUpdates); });
  return s;
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, SubscriptionSpec&) { return d; }

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, Subscription& subscription) {
  ReadNumber(d, "ID", subscription.id);
  return d;
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, TopicID& id) {
  ReadNumber(d, "Subscriber", id.subscriber);
  ReadNumber(d, "Interest", id.interest);
  return d;
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, TopicSpec& spec) {
  ReadNumber(d, "Subscription", spec.subscription);
  ReadGuarded([&] { Binding::ReadRecordEntry(d, EntryInfo("Interest"), spec.interest); });
  return d;
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, Topic& topic) {
  ReadGuarded([&] { Binding::ReadRecordEntry(d, EntryInfo("ID"), topic.id); });
  ReadGuarded([&] {
    std::vector<SharedUnit> read;
    Por::Serialization::ReadUnitVectorEntry(d, EntryInfo("Content"), read);
    topic.content = std::move(read);
  });
  return d;
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, ViewUpdate& update) {
  ReadNumber(d, "Type", update.type);
  ReadUnit(d, "Key", update.key);
  ReadUnit(d, "PackedUpdate", update.packedUpdate);
  return d;
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, SubscriptionContent& content) {
  ReadGuarded([&] {
    std::vector<ViewUpdate> read;
    Binding::ReadRecordVector(d, EntryInfo("TopicUpdates"), read);
    content.topicUpdates = std::move(read);
  });
  return d;
}

VELRUN_DEFINE_TYPE_TRAITS(SubscriptionSpec, "Dml::ViewManagement::SubscriptionSpec")
VELRUN_DEFINE_TYPE_TRAITS(Subscription, "Dml::ViewManagement::Subscription")
VELRUN_DEFINE_TYPE_TRAITS(TopicID, "Dml::ViewManagement::TopicID")
VELRUN_DEFINE_TYPE_TRAITS(TopicSpec, "Dml::ViewManagement::TopicSpec")
VELRUN_DEFINE_TYPE_TRAITS(Topic, "Dml::ViewManagement::Topic")
VELRUN_DEFINE_TYPE_TRAITS(ViewUpdate, "Dml::ViewManagement::ViewUpdate")
VELRUN_DEFINE_TYPE_TRAITS(SubscriptionContent, "Dml::ViewManagement::SubscriptionContent")

}  // namespace ViewManagement
}  // namespace Dml
