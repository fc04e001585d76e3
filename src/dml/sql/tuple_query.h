// The tuple query model. Tuple stores keep every object as rows of (Subject, Predicate, Value,
// ValueType). A query over them is a set of tuple variables, each one row of a tuple table under an
// alias t1, t2, ...; constraints tie a column of a variable to a bound parameter or to a column of
// another variable; one output variable's Subject is the result; sort columns, limit, offset and a
// count flag complete it. Pattern translation builds queries (pattern_to_sql.h), the constraint
// operations of TupleVariable give their SQL, and TupleQuery compiles them (select_assembly.h).
//
// Constants never enter the SQL text: a parameter binds its value into the query's bindings when its
// text is first taken, so placeholder numbers follow the order of assembly. Only nested selects of
// the compiler itself are pasted as literal text.
//
// A query, its variables and its bindings belong to one translation on one thread.
#ifndef VELRUN_DML_SQL_TUPLE_QUERY_H_
#define VELRUN_DML_SQL_TUPLE_QUERY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/types.h"
#include "dml/sql/query_recipient.h"
#include "dml/sql/value_bindings.h"

namespace Dml {
namespace Tuples {

// Value type codes of the flat form: 0..16 the unit model's value types, +18 for an element of a
// searchable array.
constexpr int kDoubleType = 10;
constexpr int kItemCodeOffset = 18;
// Boolean to SQWord and their item codes.
bool IsIntegerType(int code);
// Guid, String and their item codes.
bool IsTextType(int code);
// Double and its item code.
bool IsDoubleType(int code);
// QWord and its item code.
inline bool IsUnsigned64Type(int code) { return code == 8 || code == 8 + kItemCodeOffset; }

enum class Column { kSubject, kPredicate, kValue, kValueType };

class TupleVariable;

class SymbolRegistry : public Common::NonCopyable {
 public:
  virtual const Common::WString& AliasOf(const TupleVariable* variable) const = 0;
};

// A column of a variable; its text under a registry is "<alias>.<column>".
struct ColumnRef {
  Column column;
  TupleVariable* variable;
  Common::WString Text(const SymbolRegistry& registry) const;
};

// The right-hand side of a single constraint. Bound kinds bind their value at the first GetText and
// keep the placeholder text; a list with no element renders as the empty text.
class ConstraintParameter : public Common::NonCopyable {
 public:
  enum Kind { kBoundNumber = 0, kBoundString = 1, kLiteral = 2, kBoundNumberList = 3, kBoundStringList = 4 };

  static std::shared_ptr<ConstraintParameter> BoundNumber(Common::WString text,
                                                          std::shared_ptr<ValueBindings> bindings);
  static std::shared_ptr<ConstraintParameter> BoundString(Common::WString text,
                                                          std::shared_ptr<ValueBindings> bindings);
  static std::shared_ptr<ConstraintParameter> BoundList(bool numbers, std::vector<Common::WString> texts,
                                                        std::shared_ptr<ValueBindings> bindings);

  Kind GetKind() const { return kind_; }
  // The value as given (kinds 0, 1, 2).
  const Common::WString& RawText() const { return value_; }
  const Common::WString& GetText();

 private:
  friend class TupleVariable;  // the only maker of literals: nested selects it compiled itself

  ConstraintParameter(Kind kind, Common::WString value, std::vector<Common::WString> list,
                      std::shared_ptr<ValueBindings> bindings);
  static std::shared_ptr<ConstraintParameter> Literal(Common::WString sql);

  Kind kind_;
  Common::WString value_;
  std::vector<Common::WString> list_;
  std::shared_ptr<ValueBindings> bindings_;
  Common::WString text_;
};

class QueryRegistry;

class TupleConstraint : public Common::NonCopyable {
 public:
  // Met through the variable that owns it, or through its second variable.
  virtual void CollectAsOwner(QueryRegistry& registry) = 0;
  virtual void CollectAsPeer(QueryRegistry& registry) = 0;
  virtual Common::WString LeftText(const SymbolRegistry& registry) const = 0;
  virtual Common::WString RightText(const SymbolRegistry& registry) = 0;
  virtual Common::WString Render(const Common::WString& left, const Common::WString& right) const = 0;
  // 0, 1 or 2, for the index hints.
  virtual int IndexClass(const SqlQueryRecipient& recipient) const = 0;
};

// A column of one variable against a parameter, through a template with "{0}" and "{1}".
class SingleTupleConstraint final : public TupleConstraint {
 public:
  SingleTupleConstraint(ColumnRef left, std::shared_ptr<ConstraintParameter> parameter,
                        Common::WString template_text);
  void CollectAsOwner(QueryRegistry& registry) override;
  void CollectAsPeer(QueryRegistry&) override {}
  Common::WString LeftText(const SymbolRegistry& registry) const override { return left_.Text(registry); }
  Common::WString RightText(const SymbolRegistry&) override { return parameter_->GetText(); }
  Common::WString Render(const Common::WString& left, const Common::WString& right) const override;
  // The recipient's ClassifyPredicate of the parameter's value on the Predicate column, else 1.
  int IndexClass(const SqlQueryRecipient& recipient) const override;

 private:
  ColumnRef left_;
  std::shared_ptr<ConstraintParameter> parameter_;
  Common::WString template_;
};

// A column of one variable against a column of another (the subject joins).
class MutualTupleConstraint final : public TupleConstraint {
 public:
  MutualTupleConstraint(ColumnRef left, ColumnRef right, Common::WString template_text);
  void CollectAsOwner(QueryRegistry& registry) override;
  void CollectAsPeer(QueryRegistry& registry) override;
  Common::WString LeftText(const SymbolRegistry& registry) const override { return left_.Text(registry); }
  Common::WString RightText(const SymbolRegistry& registry) override { return right_.Text(registry); }
  Common::WString Render(const Common::WString& left, const Common::WString& right) const override;
  int IndexClass(const SqlQueryRecipient&) const override { return 1; }

 private:
  ColumnRef left_;
  ColumnRef right_;
  Common::WString template_;
};

// One row of a tuple table. Its constraint operations add the conditions of one pattern item.
class TupleVariable : public Common::NonCopyable {
 public:
  // Matched by predicate id (a BoundNumber) or by predicate text (a BoundString of the bytes
  // widened).
  static std::shared_ptr<TupleVariable> ByPredicateId(std::shared_ptr<ValueBindings> bindings, int32_t id,
                                                      int dialect);
  static std::shared_ptr<TupleVariable> ByPredicateText(std::shared_ptr<ValueBindings> bindings,
                                                        const std::string& predicate, int dialect);

  void SetNativeNumbers(bool native) { native_numbers_ = native; }
  // Text values of this variable are compared by the recipient's key texts.
  void SetKeyRecipient(const SqlQueryRecipient* recipient) { key_recipient_ = recipient; }

  // Code 0 does nothing; otherwise one more ValueType condition.
  void SetValueType(int code);
  // A ValueType condition alone: the variable still reads every row of its predicate (in dialect
  // 0 the main table, which holds the values the index tables leave out: Nils, NaNs, blobs).
  void RequireValueType(int code);
  void AddValueEquals(const Common::WString& text, int code);
  // `op` is one of "<", "<=", ">", ">=".
  void AddValueCompare(const Common::WString& text, int code, const char16_t* op);
  void AddValueLike(const Common::WString& text, int code);
  void AddValueIn(int code, std::vector<Common::WString> texts);
  // Ids: distinct, in ascending text order.
  void AddSubjectNotIn(const std::set<Common::WString>& ids, bool numeric);
  void AddSubjectNotInSelect(const Common::WString& sql);
  void AddSubjectInSelect(const Common::WString& sql);
  // This variable's Subject equals the root's.
  void JoinSubject(TupleVariable& root);
  void MarkSorted() { needs_text_ = true; }

  // "<table> <alias><hint>": the string table when text values are read by text, else the numeric
  // one; in dialect 0 an index hint by the predicate's class, and the subject index when the
  // variable `follows` the one that leads the join (join_leader.h). A dialect-0 variable that only
  // asks for its predicate reads the main table: the value tables hold no rows of Nil values.
  Common::WString FromItem(const SqlQueryRecipient& recipient, const SymbolRegistry& registry,
                           size_t variable_count, bool follows = false) const;
  // 0 for "^Is", 2 for a predicate read by value, else 1 (the recipient's ClassifyPredicate).
  int IndexClass(const SqlQueryRecipient& recipient) const;
  bool ReadsStringTable(const SqlQueryRecipient& recipient) const;

  // A dialect-0 variable matched by predicate id whose value equals one number or text key, as the
  // numeric table holds it: one index seek finds its rows.
  struct ValueSeek {
    int32_t predicate;
    int value_type;
    Common::WString value;
  };
  // Null when the variable fixes no such value.
  const ValueSeek* Seek() const { return seek_ ? &*seek_ : nullptr; }

  int ValueType() const { return value_type_; }
  bool IsText() const { return is_text_; }
  bool NeedsText() const { return needs_text_; }
  // No value type, value condition or sort: the variable asks only that its predicate exists.
  bool OnlyPredicate() const { return value_type_ == 0 && !has_value_ && !needs_text_; }
  int Dialect() const { return dialect_; }
  bool NativeNumbers() const { return native_numbers_; }
  const std::vector<TupleConstraint*>& OwnConstraints() const { return own_; }
  const std::vector<TupleConstraint*>& PeerConstraints() const { return peers_; }

 private:
  TupleVariable(std::shared_ptr<ValueBindings> bindings, int dialect);

  void AddOwn(std::shared_ptr<TupleConstraint> constraint);
  void AddSingle(Column column, std::shared_ptr<ConstraintParameter> parameter, Common::WString template_text);
  // Binding rule: numbers when the store keeps native numbers, except text values compared as text
  // and Doubles, which go as their text.
  bool BindsAsNumber(int code) const;
  // Key rule: text values become the recipient's key texts.
  Common::WString KeyText(const Common::WString& text) const;

  std::vector<TupleConstraint*> peers_;
  std::vector<TupleConstraint*> own_;
  bool is_text_ = false;
  bool needs_text_ = false;
  bool has_value_ = false;
  std::vector<std::shared_ptr<TupleConstraint>> owned_;
  int value_type_ = 0;
  const SqlQueryRecipient* key_recipient_ = nullptr;
  bool native_numbers_ = false;
  std::shared_ptr<ValueBindings> bindings_;
  int dialect_;
  int32_t predicate_id_ = 0;
  std::optional<ValueSeek> seek_;
};

// The aliases and the collected conditions of one compilation.
class QueryRegistry final : public SymbolRegistry {
 public:
  struct Entry {
    TupleVariable* variable;
    Common::WString alias;
  };

  QueryRegistry() = default;

  const Common::WString& AliasOf(const TupleVariable* variable) const override;
  // Depth first: a variable not yet registered gets the next alias "t<n>", then its own
  // constraints and then its peer constraints are collected, all but `arrived_by`.
  void Register(TupleVariable* variable, const TupleConstraint* arrived_by);
  // Appends the constraint unless it is there already.
  void AddConstraint(TupleConstraint* constraint);

  const std::vector<Entry>& Entries() const { return entries_; }
  const std::vector<TupleConstraint*>& Constraints() const { return constraints_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<const TupleVariable*, size_t> aliases_;
  std::vector<TupleConstraint*> constraints_;
  std::unordered_set<const TupleConstraint*> collected_;
};

// A query ready to compile. Limit -1 means none, offset 0 none.
class TupleQuery : public Common::NonCopyable {
 public:
  struct SortColumn {
    std::shared_ptr<TupleVariable> variable;
    bool descending;
    // Empty, or a cast with "{0}" for the column.
    Common::WString cast_template;
  };

  TupleQuery(const SqlQueryRecipient& recipient, std::shared_ptr<ValueBindings> bindings);

  void SetLimits(int64_t limit, int64_t offset) {
    limit_ = limit;
    offset_ = offset;
  }
  void SetCount(bool count) { count_ = count; }
  void AddOutput(std::shared_ptr<TupleVariable> variable) { outputs_.push_back(std::move(variable)); }
  void AddSort(std::shared_ptr<TupleVariable> variable, bool descending, Common::WString cast_template) {
    sorts_.push_back(SortColumn{std::move(variable), descending, std::move(cast_template)});
  }

  // The distinct subjects of the output variable, without sorting, limit or count.
  Common::WString CompilePlain() const;
  // Every tuple of the matching subjects (dialect 0) or their subjects (dialect 1), sorted and
  // limited, or their number. Both throw Dml error 0xFC0014 "DML: Tuple query is invalid." without
  // an output variable.
  Common::WString CompileFull() const;

 private:
  Common::WString Compile(bool full) const;

  std::vector<SortColumn> sorts_;
  std::vector<std::shared_ptr<TupleVariable>> outputs_;
  const SqlQueryRecipient& recipient_;
  std::shared_ptr<ValueBindings> bindings_;
  int64_t limit_ = -1;
  int64_t offset_ = 0;
  bool count_ = false;
};

}  // namespace Tuples
}  // namespace Dml

#endif  // VELRUN_DML_SQL_TUPLE_QUERY_H_
