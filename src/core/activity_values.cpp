#include "core/activity_values.h"

#include "binding/marshalling.h"
#include "binding/type_metas.h"
#include "por/interface_names.h"

namespace Tol {
namespace {

Serialization::TraitList MakeTypeMeta(void (*make)(Serialization::TraitList&)) {
  Serialization::TraitList meta;
  make(meta);
  return meta;
}

// One field at version 0: the entry carries the field's meta, if the map has one.
Serialization::EntryInfo FieldEntry(const char* name, const Serialization::TraitMap* field_meta = nullptr) {
  Serialization::EntryInfo entry(name);
  if (field_meta != nullptr) {
    auto found = field_meta->find(name);
    if (found != field_meta->end()) entry.traits_two = found->second;
  }
  return entry;
}

void WriteGuidField(Serialization::Serializer& serializer, const char* name, const Common::Guid& value) {
  Serialization::VersionScope version(serializer, 0);
  serializer.WriteGuid(FieldEntry(name), value);
}

void WriteTimeField(Serialization::Serializer& serializer, const char* name, int64_t value) {
  Serialization::VersionScope version(serializer, 0);
  serializer.WriteInt64(FieldEntry(name, &ActivityTimePeriod::GetFieldMeta()), value);
}

}  // namespace

const Common::WString& ActivityOrigin::TypeName() { return Por::InterfaceNames::ActivityOrigin(); }

void ActivityOrigin::TypeMeta(Serialization::TraitList& out) { MakeTypeTraits(TypeName(), out); }

const Serialization::TraitList& ActivityOrigin::GetTypeMeta() {
  static const Serialization::TraitList meta = MakeTypeMeta(&TypeMeta);
  return meta;
}

Serialization::Serializer& ActivityOrigin::WriteFields(Serialization::Serializer& serializer,
                                                       const ActivityOrigin& origin) {
  WriteGuidField(serializer, "ParentProcess", origin.ParentProcess);
  WriteGuidField(serializer, "ParentActivity", origin.ParentActivity);
  return serializer;
}

Serialization::Serializer& ActivityOrigin::WriteEntry(Serialization::Serializer& serializer,
                                                      const Serialization::EntryInfo& entry,
                                                      const ActivityOrigin& origin) {
  Serialization::SerializerScope element(serializer, entry);
  return WriteFields(serializer, origin);
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, ActivityOrigin& origin) {
  Binding::ReadGuarded([&] { origin.ParentProcess = deserializer.ReadGuid(Serialization::EntryInfo("ParentProcess")); });
  Binding::ReadGuarded(
      [&] { origin.ParentActivity = deserializer.ReadGuid(Serialization::EntryInfo("ParentActivity")); });
  return deserializer;
}

const Common::WString& ActivityTimePeriod::TypeName() { return Por::InterfaceNames::ActivityTimePeriod(); }

void ActivityTimePeriod::TypeMeta(Serialization::TraitList& out) { MakeTypeTraits(TypeName(), out); }

void ActivityTimePeriod::FieldMeta(Serialization::TraitMap& out) { MakeActivityTimePeriodTraitMap(out); }

const Serialization::TraitList& ActivityTimePeriod::GetTypeMeta() {
  static const Serialization::TraitList meta = MakeTypeMeta(&TypeMeta);
  return meta;
}

const Serialization::TraitMap& ActivityTimePeriod::GetFieldMeta() {
  static const Serialization::TraitMap meta = [] {
    Serialization::TraitMap made;
    FieldMeta(made);
    return made;
  }();
  return meta;
}

Serialization::Serializer& ActivityTimePeriod::WriteFields(Serialization::Serializer& serializer,
                                                           const ActivityTimePeriod& period) {
  WriteTimeField(serializer, "CreationTime", period.CreationTime);
  WriteTimeField(serializer, "StartTime", period.StartTime);
  WriteTimeField(serializer, "FinishTime", period.FinishTime);
  return serializer;
}

Serialization::Serializer& ActivityTimePeriod::WriteEntry(Serialization::Serializer& serializer,
                                                          const Serialization::EntryInfo& entry,
                                                          const ActivityTimePeriod& period) {
  Serialization::SerializerScope element(serializer, entry);
  return WriteFields(serializer, period);
}

}  // namespace Tol
