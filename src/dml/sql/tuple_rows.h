// The rows of version-1 store files: every value of an object as one flat record (subject, type,
// predicate, value text, value type code), and the consumers and updaters that take such records.
#ifndef VELRUN_DML_SQL_TUPLE_ROWS_H_
#define VELRUN_DML_SQL_TUPLE_ROWS_H_

#include <cstdint>
#include <string>

#include "common/types.h"

namespace Dml {
namespace Tuples {

// Record types.
constexpr int32_t kEmptyRecord = 0;    // the empty pending slot of an array; never delivered
constexpr int32_t kElementRecord = 1;  // an element's own value, or the link to an element's node
constexpr int32_t kTraitRecord = 2;    // the value of a trait
constexpr int32_t kPropertyRecord = 3; // the value of a property, or the link to its array
constexpr int32_t kNodeValueRecord = 4;  // a node's own value, predicate "value"

// Value type codes beyond those of the unit model (0..13): links to the node of an array, of a
// composite element, and of a simple element that has traits.
constexpr int32_t kArrayLink = 15;
constexpr int32_t kCompositeLink = 16;
constexpr int32_t kTraitedElementLink = 17;

// One row. Subject is a node id until Dml::SubjectGuidDecorator writes the object's subject text.
struct Tuple {
  std::string Subject;
  int32_t Type = kEmptyRecord;
  Common::WString Predicate;
  Common::WString Value;
  int32_t ValueType = 0;

  friend bool operator==(const Tuple& a, const Tuple& b) {
    return a.Type == b.Type && a.ValueType == b.ValueType && a.Subject == b.Subject &&
           a.Predicate == b.Predicate && a.Value == b.Value;
  }
  friend bool operator!=(const Tuple& a, const Tuple& b) { return !(a == b); }
};

class TupleConsumer : public Common::NonCopyable {
 public:
  virtual ~TupleConsumer() = default;
  // The record lives only for the call: keep a copy.
  virtual void Consume(const Tuple& tuple) = 0;
};

// The row changes of one object update.
class TupleUpdater : public Common::NonCopyable {
 public:
  virtual ~TupleUpdater() = default;
  // A new row.
  virtual void Insert(const Tuple& tuple) = 0;
  // Sets Value, ValueType and Type of the row with the record's Subject and Predicate.
  virtual void Update(const Tuple& tuple) = 0;
  // Removes the row with the record's Subject, Predicate, Value and ValueType.
  virtual void Delete(const Tuple& tuple) = 0;
};

}  // namespace Tuples
}  // namespace Dml

#endif  // VELRUN_DML_SQL_TUPLE_ROWS_H_
