// Dml::SqlQueryRecipient: what a tuple query asks of the store it is built for: the dialect and the
// tables, the ids of predicates and subjects in a normalised store, the key texts of text values,
// and whether a predicate may be compared by order. The base class answers for a store without id
// look-ups; the version-2 store derives its tuple indexer from it.
//
// Dialects: 0, the normalised tables of the second schema (predicates and excluded subjects by id,
// values searched in the numeric and the string table); 1, the one tuple table of the first schema
// (predicates and subjects by text, both value tables that table).
//
// The constants of a query are not kept here: every translation makes its own bindings and hands
// them back with its SQL (pattern_to_sql.h), so one recipient may serve several translations at
// once. The base class keeps no state beyond its names; derived classes that do must say whether
// they may be shared.
#ifndef VELRUN_DML_SQL_QUERY_RECIPIENT_H_
#define VELRUN_DML_SQL_QUERY_RECIPIENT_H_

#include <cstdint>
#include <string>

#include "common/guid.h"
#include "common/types.h"
#include "dml/db/table_names.h"

namespace Dml {

// A 32-bit hash of a byte string.
class StringHash {
 public:
  virtual ~StringHash() = default;
  virtual uint32_t Hash(const char* bytes, int length) const = 0;
};

// Receives the predicate of every tuple variable of a translated query, in predicate order.
class PathConsumer : public Common::NonCopyable {
 public:
  virtual void OnPath(const Common::WString& predicate) = 0;
};

class SqlQueryRecipient : public StringHash, public Common::NonCopyable {
 public:
  // Dialect 1 over the first schema's tuple table.
  explicit SqlQueryRecipient(const TableNamesV1& names);
  // Dialect 0 over the second schema's NormTuple, NumericTuple and StringTuple tables.
  explicit SqlQueryRecipient(const TableNamesV2& names);
  // Dialect 0 or 1 over the store's names; another dialect throws Dml error 0xFC0001.
  SqlQueryRecipient(int dialect, const TableNames& names);

  int Dialect() const { return dialect_; }
  // Empty in dialect 1.
  const Common::WString& MainTable() const { return main_table_; }
  const Common::WString& NumericTable() const { return numeric_table_; }
  const Common::WString& StringTable() const { return string_table_; }

  // The key text stored for a text value: the decimal text of Hash over its UTF-8 bytes.
  virtual Common::WString ValueKeyText(const Common::WString& value) const;
  // True unless dialect 1: predicates and excluded subjects are matched by id.
  virtual bool IsNormalized() const { return dialect_ != 1; }
  // The id of a predicate path (narrowed); the base class throws error 1 "DML: Method
  // 'SqlQueryRecipient::LookupPredicate' has to be implemented.".
  virtual int32_t LookupPredicate(const std::string& predicate);
  // The id of a subject, 0 when the store has none; the base class throws as LookupPredicate.
  virtual int32_t LookupSubject(const Common::Guid& subject);
  virtual bool StoresNativeNumbers() const { return false; }
  virtual bool UsesValueKeys() const { return false; }
  // h := h ^ (b + 0x9E3779B9 + (h << 6) + (h >> 2)) over the bytes, from 0.
  uint32_t Hash(const char* bytes, int length) const override;
  // Told that the predicate is compared by order, matched by LIKE or sorted with values of this
  // type code; false makes the query drop a sort key on it. The base class answers true.
  virtual bool PrepareOrderedPredicate(int value_type, const std::string& predicate);
  // The index class of a predicate id text: 0 for "^Is" (id 1), 2 for the ids of the seeded
  // predicates read by value (6, 16, 17, 21, 25, 39, 40, 41), 1 otherwise.
  virtual int ClassifyPredicate(const Common::WString& predicate_text) const;
  // The rows of the numeric table with this predicate id, value type and value (a number's decimal
  // text or a text's key text), counted up to `bound`: how selective a look-up is, for the choice
  // of the variable that leads a join. -1 when the recipient cannot tell, as the base class.
  virtual int64_t CountValueRows(int32_t predicate, int value_type, const Common::WString& value,
                                 int64_t bound) const;

 private:
  int dialect_;
  Common::WString main_table_;
  Common::WString numeric_table_;
  Common::WString string_table_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SQL_QUERY_RECIPIENT_H_
