// Tuple diff: what changed between the tuples of an object's old and new state, tuple by tuple,
// as the tuple stores turn it into row inserts, updates and deletes.
//
// A path holding a single value (a property, or the root, unless the tuple is an element of a
// Searchable array) reports a changed value as Changed with the new tuple. A path holding several
// values (a trait name, a Searchable array) reports a new value as Added and a value that went as
// Removed. Paths compare as the dictionary renders them. Every Added and Changed comes before every
// Removed; the Removed ones come in predicate order.
#ifndef VELRUN_POR_FLAT_TUPLE_DIFF_H_
#define VELRUN_POR_FLAT_TUPLE_DIFF_H_

#include "por/flat/predicate_dictionary.h"
#include "por/flat/tuple.h"

namespace Por {
namespace Flat {

void BuildTupleDiff(TupleCollection& old_tuples, TupleCollection& new_tuples, TupleDiff& diff,
                    PredicateDictionary& dictionary);

// The code the tuple reports as its value, 255 when it reports none.
int TupleValueType(const Tuple& tuple);
// The kind of the predicate's last token: 1 property, 2 trait, 0 for the root.
int LastTokenKind(const Tuple& tuple);

}  // namespace Flat
}  // namespace Por

#endif  // VELRUN_POR_FLAT_TUPLE_DIFF_H_
