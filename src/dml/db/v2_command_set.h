// The named statements through which a version-2 store changes and reads tuple rows one at a time,
// defined once per connection and store name ("tuples" + the store's prefix), and the value type
// families that decide which index rows a tuple gets.
//
// NormTuple keeps every tuple as bound. NumericTuple keeps, for indexed predicates, numbers as
// numbers (Doubles as the number SQLite reads from their text) and texts as their "murmur" hash;
// StringTuple keeps the plain value of ordered predicates, for sorting and comparing as text.
#ifndef VELRUN_DML_DB_V2_COMMAND_SET_H_
#define VELRUN_DML_DB_V2_COMMAND_SET_H_

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "async/action.h"
#include "data/command.h"
#include "data/command_registry.h"
#include "dml/db/table_names.h"

namespace Dml {

enum class V2Statement : int {
  kInsertTuple,
  kUpdateTuple,
  kDeleteTuple,
  kInsertNumericTuple,
  kUpdateNumericTuple,
  kDeleteNumericTuple,
  kInsertStringTuple,
  kUpdateStringTuple,
  kDeleteStringTuple,
  kInsertOrderedTuple,
  kUpdateOrderedTuple,
  kDeleteOrderedTuple,
  kDeleteBySubject,
  kDeleteNumericBySubject,
  kDeleteStringBySubject,
  kDeleteSubject,
  kSelectBySubject,
  kInsertSubject,
  kInsertPredicate,
  // The rows of one subject and predicate, whatever their values: a changed value replaces them.
  kDeleteTuplesOfPredicate,
  kDeleteNumericTuplesOfPredicate,
  kDeleteOrderedTuplesOfPredicate,
  kCount,
};

constexpr size_t kV2StatementCount = static_cast<size_t>(V2Statement::kCount);

// The registry name of a statement ("InsertTuple", ...).
const char* V2StatementName(V2Statement statement);

class V2CommandSet final : public Data::CommandSet {
 public:
  // The names are borrowed and must outlive the set's registration.
  explicit V2CommandSet(const TableNamesV2& names) : names_(names), name_("tuples" + names.prefix) {}

  const char* Name() override { return name_.c_str(); }
  void Register(Data::CommandRegistry& registry) override;

  // The text of one statement for these names.
  std::string Text(V2Statement statement) const;

 private:
  const TableNamesV2& names_;
  std::string name_;
};

// The prepared statements of one store on one connection, taken once by name, with the positions
// of their parameters, so that a tuple is bound by index. The statements belong to the
// connection's registry of the set, which must outlive this object.
class V2Commands {
 public:
  // Where a statement takes each parameter; 0 where it has none.
  struct Parameters {
    int subject = 0;
    int predicate = 0;
    int value = 0;
    int value_type = 0;
    int id = 0;
  };

  // The statements of the set's registry `set` (what UseSet gives for the set of these names).
  explicit V2Commands(Data::CommandRegistry& set);

  Data::Command& operator[](V2Statement statement) const { return *commands_[static_cast<size_t>(statement)]; }
  const Parameters& ParametersOf(V2Statement statement) const { return parameters_[static_cast<size_t>(statement)]; }

 private:
  std::array<Data::Command*, kV2StatementCount> commands_{};
  std::array<Parameters, kV2StatementCount> parameters_{};
};

// The statements of one store, kept from one transaction to the next: they are taken again only
// when the connection's registry of the set is another one (a connection opened afresh).
class KeptV2Commands {
 public:
  // Uses the set on the registry (defining it there on first use) and gives its statements; the
  // pointer keeps them and their registry.
  std::shared_ptr<const V2Commands> Take(Data::CommandRegistry& registry, const TableNamesV2& names);

 private:
  std::mutex lock_;
  std::weak_ptr<Data::CommandRegistry> set_;   // guarded by lock_
  std::shared_ptr<const V2Commands> commands_;  // guarded by lock_
};

// The index value of a Double row of NormTuple ("inf" and "-inf" read as infinities), and the
// condition that leaves out its NaNs, which get no index row.
std::string DoubleIndexValueSql();
std::string DoubleIndexFilterSql();

// The statement that copies the Double rows (codes 10 and 28) of the predicates `predicate_filter`
// admits (an SQL condition on NormTuple's Predicate column, such as "IN ('3', '7')") from NormTuple
// into NumericTuple, as numbers: "inf" and "-inf" become infinities, a NaN gets no row.
std::string CopyDoubleIndexRowsSql(const std::string& prefix, const std::string& predicate_filter);

// Runs a prepared command once.
class ExecuteCommandAction final : public Async::Action {
 public:
  explicit ExecuteCommandAction(Data::Command& command) : command_(command) {}
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override { return command_.Execute(handler); }

 private:
  Data::Command& command_;
};

// Value type families by flat value type code; codes outside 0-33 (255 included) are in none.
// Blob, Error, Array, non-scalar trait and the Blob and Error items are bound as blobs.
bool IsBlobBoundType(int code);
// The integer types and their items, and Doubles (10, 28): kept in NumericTuple as numbers.
bool IsNumericIndexType(int code);
// Guid, String and their items: kept in NumericTuple as "murmur" hashes.
bool IsStringIndexType(int code);

}  // namespace Dml

#endif  // VELRUN_DML_DB_V2_COMMAND_SET_H_
