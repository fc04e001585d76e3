// Values that travel with activities: where an activity came from (ActivityOrigin) and when it was
// created, started and finished (ActivityTimePeriod), with their writers for request bodies and
// unit forms. The owner of an activity is a Core::User (binding/user.h).
#ifndef VELRUN_CORE_ACTIVITY_VALUES_H_
#define VELRUN_CORE_ACTIVITY_VALUES_H_

#include <cstdint>

#include "common/guid.h"
#include "common/types.h"
#include "serialization/serializer.h"

namespace Tol {

// Which process and which activity an activity came from.
struct ActivityOrigin {
  Common::Guid ParentProcess;
  Common::Guid ParentActivity;

  static const Common::WString& TypeName();  // "Tol::ActivityOrigin"
  static void TypeMeta(Serialization::TraitList& out);
  // The process-wide type meta {"Is", "StringValue", "Tol::ActivityOrigin"}, made on first use.
  static const Serialization::TraitList& GetTypeMeta();

  // Writes "ParentProcess" and "ParentActivity" into the open element.
  static Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const ActivityOrigin& origin);
  static Serialization::Serializer& WriteEntry(Serialization::Serializer& serializer,
                                               const Serialization::EntryInfo& entry, const ActivityOrigin& origin);
};

// The record rules of the remote interfaces (binding/marshalling.h). The reader mirrors the writer
// for the serving side; a field that cannot be read keeps its value.
inline Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const ActivityOrigin& origin) {
  return ActivityOrigin::WriteFields(serializer, origin);
}
Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, ActivityOrigin& origin);
inline const Serialization::TraitList& TypeTraitsOf(const ActivityOrigin*) { return ActivityOrigin::GetTypeMeta(); }
inline uint64_t ItemVersionOf(const ActivityOrigin*) { return 0; }

// When an activity was created, started and finished, in seconds.
struct ActivityTimePeriod {
  int64_t CreationTime = 0;
  int64_t StartTime = 0;
  int64_t FinishTime = 0;

  static const Common::WString& TypeName();  // "Tol::ActivityTimePeriod"
  static void TypeMeta(Serialization::TraitList& out);
  static void FieldMeta(Serialization::TraitMap& out);
  // The process-wide type meta and field meta (each time field {"Measure", "StringValue",
  // "seconds"}), made on first use.
  static const Serialization::TraitList& GetTypeMeta();
  static const Serialization::TraitMap& GetFieldMeta();

  // Writes "CreationTime", "StartTime" and "FinishTime", each with its field meta.
  static Serialization::Serializer& WriteFields(Serialization::Serializer& serializer,
                                                const ActivityTimePeriod& period);
  static Serialization::Serializer& WriteEntry(Serialization::Serializer& serializer,
                                               const Serialization::EntryInfo& entry,
                                               const ActivityTimePeriod& period);
};

}  // namespace Tol

#endif  // VELRUN_CORE_ACTIVITY_VALUES_H_
