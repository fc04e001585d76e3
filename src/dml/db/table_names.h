// Dml::TableNames: the names of the tables and indexes of one object store in a store file. Stores
// sharing a file are told apart by a name prefix, the store's name: every table and index name is
// the prefix followed by a fixed word; the main store has the empty prefix and the plain names.
//
// Names are pasted into SQL text unquoted, so the prefix is held to a plain SQLite identifier:
// empty, or a first byte that is a letter, "_" or 0x80 and up, and further bytes that may also be
// digits or "$". Any other prefix is refused when the set is built.
//
// The sets are plain values: copies hold their own strings.
#ifndef VELRUN_DML_DB_TABLE_NAMES_H_
#define VELRUN_DML_DB_TABLE_NAMES_H_

#include <string>

namespace Dml {

// True for the empty name and for plain SQLite identifiers (see above).
bool IsValidStoreName(const std::string& name);

// Throws Dml error 0xFC0001 "Invalid store name '{0}'." (the name widened byte by byte) unless
// IsValidStoreName.
void CheckStoreName(const std::string& name);

// The first schema: one tuple table and the object image table.
struct TableNamesV1 {
  // Throws as CheckStoreName.
  explicit TableNamesV1(const std::string& prefix);

  std::string prefix;
  std::string tupleTable;     // prefix + "BusinessObjects"
  std::string tupleSpoIndex;  // prefix + "TupleSPOIndex"
  std::string tuplePosIndex;  // prefix + "TuplePOSIndex"
  std::string imageTable;     // prefix + "BusinessObjectImage"
  std::string imageIndex;     // prefix + "ImageIndex"
};

// The second schema: normalised subjects and predicates, the tuple table and the value tables.
struct TableNamesV2 {
  // Throws as CheckStoreName.
  explicit TableNamesV2(const std::string& prefix);

  // prefix + `plain`, for the tables and indexes without a field here.
  std::string Name(const char* plain) const { return prefix + plain; }

  std::string prefix;
  std::string predicateTable;         // prefix + "Predicate"
  std::string subjectTable;           // prefix + "Subject"
  std::string normTupleTable;         // prefix + "NormTuple"
  std::string indexedTuple;           // prefix + "IndexedTuple"; "IndexedTuple" exactly for the main store
  std::string numericTupleTable;      // prefix + "NumericTuple"
  std::string stringTupleTable;       // prefix + "StringTuple"
  std::string indexedPredicateTable;  // prefix + "IndexedPredicate"
  std::string orderedPredicateTable;  // prefix + "OrderedPredicate"
};

struct TableNames {
  // Throws as CheckStoreName.
  explicit TableNames(const std::string& prefix = std::string());

  std::string prefix;
  TableNamesV1 namesV1;
  TableNamesV2 namesV2;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_TABLE_NAMES_H_
