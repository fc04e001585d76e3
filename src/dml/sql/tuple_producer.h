// The flattener of version-1 store files: a unit walker that turns one object into its rows and
// hands each to a consumer the moment it is complete.
//
// Every simple value is one record: the root's own value (type 4, "value"), a property's (type 3,
// its path of property and trait steps), a trait's (type 2), an array element's (type 1, its ten-
// digit index). Arrays, composite elements and simple elements with traits get nodes of their own,
// numbered in walk order from 0 (the root); a link record gives the node id as its Value (codes 15,
// 16 and 17) and the node's records carry the id as Subject. A composite property gets no node: its
// properties continue the enclosing path. Errors, blobs, composites or arrays as trait values, and
// anything nested deeper inside an element than one trait raise 0xFC0011 "DML: Unsupported object
// format."; records delivered before stay delivered.
//
// Value texts are those of the files: integers in decimal, Booleans "1"/"0", Doubles as
// Dml::FormatV1Double writes them, GUIDs in upper case without braces, strings unchanged.
#ifndef VELRUN_DML_SQL_TUPLE_PRODUCER_H_
#define VELRUN_DML_SQL_TUPLE_PRODUCER_H_

#include <memory>
#include <string>

#include "common/guid.h"
#include "dml/sql/tuple_rows.h"
#include "por/util/unit_walker.h"

namespace Dml {

// A producer for one walk (Por::Util::Walk with the value-first guide) over `consumer`, which
// outlives it. A producer whose walk raised is discarded.
std::unique_ptr<Por::Util::UnitWalker> CreateTupleProducer(Tuples::TupleConsumer& consumer);

// Writes the object's subject text (its GUID, "-0") into every record and passes it on.
class SubjectGuidDecorator final : public Tuples::TupleConsumer {
 public:
  SubjectGuidDecorator(const Common::Guid& guid, Tuples::TupleConsumer& next);
  void Consume(const Tuples::Tuple& tuple) override;
  const std::string& SubjectText() const { return subject_; }

 private:
  std::string subject_;
  Tuples::TupleConsumer& next_;
  Tuples::Tuple copy_;  // reused, so that steady flattening allocates nothing
};

}  // namespace Dml

#endif  // VELRUN_DML_SQL_TUPLE_PRODUCER_H_
