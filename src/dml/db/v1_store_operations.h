// The operations of a version-1 store transaction, each run by a DataOperationJob: every one
// touches the tuple table first and the image table second. Objects are always read back from
// their images; the tuples only find and count them.
//
//   operation        tuples                                  images                      result
//   insert           refused when the id has an image       the object's image         reported
//                    (0xFC0020); the object's rows
//   delete           the object's rows                       read, then deleted          reported; no image: 0xFC001B
//   count            the request's count query               -                          one counter object
//   read             the request's subject query             the subjects' images       the last decoding error
//   read by key      -                                       the key's image             the object, if any
//
// A request whose query cannot be built fails with 0xFC0023 (the request's texts, the cause) before
// any statement runs; one whose pattern names no value (an empty composite) selects nothing and
// counts 0. Units, consumers and results are borrowed until the operation's job has completed.
#ifndef VELRUN_DML_DB_V1_STORE_OPERATIONS_H_
#define VELRUN_DML_DB_V1_STORE_OPERATIONS_H_

#include <memory>

#include "common/guid.h"
#include "dml/client/options/report_specification.h"
#include "dml/db/data_operation.h"
#include "dml/db/table_names.h"
#include "dml/sql/tuple_rows.h"
#include "dml/stores/object_store.h"
#include "por/unit_factory.h"

namespace Dml {

// True for objects whose trait "Is" names an activity-history or protection-plan type: filtered
// files keep their rows only under indexed predicates.
bool IsFilteredObjectV1(const Por::View::Unit& object);

// Walks the object as version-1 rows into `sink`, each carrying the subject text of `id`: units
// marked "Obscured" are left out with everything below them, and arrays, errors and blobs reach the
// flattener as Nil values. The flattener's 0xFC0011 for shapes the rows cannot hold is thrown; rows
// delivered before stay delivered.
void FlattenObjectV1(const Por::View::Unit& object, const Common::Guid& id, Tuples::TupleConsumer& sink);

// The object's canonical byte stream, and back (a stream that does not decode throws the unit
// model's 0xFA0001).
Image MakeObjectImage(const Por::View::Unit& object);
ObjectPtr ReadObjectImage(const Image& image, Por::Construction::UnitFactory& factory);

// `images` is asked whether the object exists: an object whose rows are all filtered out has an
// image still.
std::unique_ptr<DataOperation> MakeInsertObjectOperation(const Por::View::Unit& object, ModificationResultPtr result,
                                                         ObjectImageTable& images);
std::unique_ptr<DataOperation> MakeDeleteObjectOperation(const Por::View::Unit& object, ModificationResultPtr result);
// Reads and counts of a pattern the rows cannot decide (a Double or an array in it, or no value
// named at all) match the images a relaxed query selects against the request's own pattern.
std::unique_ptr<DataOperation> MakeSelectCountOperation(const ReportSpecification& report, const TableNamesV1& names,
                                                        ObjectConsumer& consumer, Por::Construction::UnitFactory& factory);
// The images come in the order of the subject query, reversed when the options ask for
// "ReverseReportOrder"; an image that does not decode is skipped and its error is the result.
std::unique_ptr<DataOperation> MakeSelectOperation(const ReportSpecification& report, const TableNamesV1& names,
                                                   ObjectConsumer& consumer, Por::Construction::UnitFactory& factory);
std::unique_ptr<DataOperation> MakeSelectSingleObjectOperation(const Por::View::Unit& key, ObjectConsumer& consumer);

}  // namespace Dml

#endif  // VELRUN_DML_DB_V1_STORE_OPERATIONS_H_
