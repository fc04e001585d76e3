#include "dml/sql/pattern_to_sql.h"

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "common/token_replacer.h"
#include "dml/client/options/report_options.h"
#include "dml/dml_error.h"
#include "dml/sql/array_holds.h"
#include "dml/sql/predicate_paths.h"
#include "dml/sql/tuple_query.h"
#include "dml/sql/v1_double_text.h"
#include "por/flat/value_text.h"
#include "por/flat/value_type.h"
#include "por/flat/value_to_text.h"
#include "por/limits.h"
#include "por/module_error.h"
#include "por/util/patterns.h"
#include "por/value_type_index.h"
#include "por/visitors.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/sql/pattern_to_sql.cpp");
constexpr uint32_t kPatternError = 1;
constexpr uint32_t kInvalidTupleQuery = 0xFC0014;

using Por::View::Unit;
using Tuples::TupleQuery;
using Tuples::TupleVariable;

Common::Error PatternError(Common::LineTag tag, Common::Msg::Id text) {
  return Common::Error::CreateWithText(tag, kPatternError, Common::CatalogueText(text));
}

Common::Error PatternError(Common::LineTag tag, Common::Msg::Id text, const Common::WString& value) {
  return Common::Error::CreateWithText(tag, kPatternError,
                                       Core::FormatTokens(Common::CatalogueText(text), value));
}

[[noreturn]] void ThrowIllegalItem(const std::string& predicate, const Common::Error& cause) {
  Common::Error error = PatternError(VELRUN_TAG(1), Common::Msg::DmlIllegalPatternItem, Common::WidenBytes(predicate));
  error.SetCause(cause);
  throw error;
}

int ItemCode(const Unit& value) { return Por::Util::GetValueTypeIndex(value) + Tuples::kItemCodeOffset; }

// Tells Booleans and Doubles from the other values.
struct ScalarKind {
  void operator()(const Por::View::ScalarValue<bool>& v) { boolean = v.Get() ? 1 : 0; }
  void operator()(const Por::View::ScalarValue<double>& v) {
    is_double = true;
    number = v.Get();
  }
  template <class V>
  void operator()(const V&) {}
  int boolean = -1;
  bool is_double = false;
  double number = 0;
};

// The text of a scalar constant as the store holds it.
Common::WString ScalarText(const Unit& value, bool boolean_as_digit, int dialect) {
  ScalarKind op;
  Por::View::Detail::UnitVisitorAdaptor<ScalarKind> adaptor(&op);
  value.Accept(adaptor);
  if (op.boolean >= 0 && boolean_as_digit) return op.boolean != 0 ? u"1" : u"0";
  if (op.is_double) {
    // The second schema's index keeps infinities as numbers; SQLite reads "9e999" as one, not "inf".
    if (dialect == 0 && std::isinf(op.number)) return op.number > 0 ? u"9e999" : u"-9e999";
    char buffer[Por::Flat::kValueTextSize];
    size_t size = dialect == 1 ? FormatV1Double(buffer, op.number) : Por::Flat::FormatDouble(buffer, op.number);
    return Common::WidenBytes(std::string_view(buffer, size));
  }
  Common::WString text;
  if (!Por::Flat::ValueToText(value, text)) throw PatternError(VELRUN_TAG(2), Common::Msg::DmlNotScalar);
  return text;
}

// The operations of the constraint traits on the variable of one pattern unit.
class UnitVariable {
 public:
  UnitVariable(TupleVariable& variable, const Unit& unit)
      : variable_(variable), unit_(unit), own_(Por::Util::GetValueTypeIndex(unit)) {}

  int GetValueType() const { return own_; }
  int GetLastValueType() const { return last_; }
  const Unit& GetUnit() const { return unit_; }

  // A scalar's type alone is asked of every row (the index tables keep no NaN, no blob).
  void AnyValue(const Unit& value) {
    if (own_ == Por::Type::kArray) {
      variable_.SetValueType(ItemCode(value));
    } else if (own_ != Por::Type::kNil) {
      variable_.RequireValueType(own_);
      typed_ = true;
    }
  }
  // AnyValue asked for the unit's type.
  bool Typed() const { return typed_; }
  void EqualValue(const Unit& value) {
    int code = Code(value);
    last_ = code;
    variable_.AddValueEquals(Text(value), code);
  }
  void Compare(const Unit& value, const char16_t* op) {
    Common::WString text = Text(value);
    int code = Code(value);
    last_ = code;
    variable_.AddValueCompare(text, code, op);
  }
  // A value of the unit's type alone matches (Por::Util::MatchesPattern): elements of another type
  // equal none (every element must still be a scalar).
  void ValueIn(const Unit& value) {
    std::vector<Common::WString> texts;
    auto each = Por::MakeProcessor<const Unit>([&](const Unit& element) {
      Common::WString text = Text(element);
      if (own_ == Por::Type::kArray || Por::Util::GetValueTypeIndex(element) == own_) texts.push_back(std::move(text));
      return false;
    });
    Por::View::ForEachArrayElementVisitor visitor(each);
    value.Accept(visitor);
    variable_.AddValueIn(own_, std::move(texts));
  }
  void ValueIncludedInArray(const Unit& value) {
    if (own_ != Por::Type::kArray) Por::Util::ThrowTypeMismatch(Por::Type::kArray, own_);
    int code = ItemCode(value);
    last_ = code;
    variable_.AddValueEquals(Text(value), code);
  }
  void Like(const Unit& value) {
    int code = own_ == Por::Type::kArray ? Por::Type::kString + Tuples::kItemCodeOffset : Por::Type::kString;
    last_ = code;
    // An empty pattern matches every text, as "%" does; SQL's LIKE '' would find only empty ones.
    Common::WString text = Text(value);
    variable_.AddValueLike(text.empty() ? u"%" : text, code);
  }

 private:
  int Code(const Unit& value) const {
    int code = Por::Util::GetValueTypeIndex(value);
    return own_ == Por::Type::kArray ? code + Tuples::kItemCodeOffset : code;
  }
  Common::WString Text(const Unit& value) const {
    return ScalarText(value, variable_.NativeNumbers(), variable_.Dialect());
  }

  TupleVariable& variable_;
  const Unit& unit_;
  int own_;
  int last_ = 0;
  bool typed_ = false;
};

// Runs `use` on the property `name` of a composite; anything else is the unit model's missing
// element.
template <class F>
void WithChild(const Unit& unit, const char* name, F use) {
  bool found = false;
  struct Finder final : Por::View::NullVisitor {
    Finder(const char* name, Por::ItemProcessor<const Por::View::Property>& processor)
        : name(name), processor(processor) {}
    void VisitComposite(const Por::View::CompositeValue& value) override { value.Find(Por::NameRef(std::string_view(name)), processor); }
    const char* name;
    Por::ItemProcessor<const Por::View::Property>& processor;
  };
  auto found_one = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
    found = true;
    use(property.GetUnit());
    return true;
  });
  Finder finder(name, found_one);
  unit.Accept(finder);
  if (!found) {
    Por::ThrowModuleError(VELRUN_TAG(3), Por::ErrorCode::kElementNotFound, Common::Msg::PorElementNotFound,
                          Common::WidenBytes(name));
  }
}

enum TraitKind { kNotConstraint = 0, kConstraint = 1, kOrdered = 2 };

// Calls the operation of a constraint trait; kNotConstraint for any other name.
TraitKind DispatchTrait(const char* name, const Unit& value, UnitVariable& uv) {
  switch (name[0]) {
    case 'A':
      if (std::strcmp(name, "AnyValue") == 0) return uv.AnyValue(value), kConstraint;
      break;
    case 'B':
      if (std::strcmp(name, "Between") == 0) {
        WithChild(value, "From", [&](const Unit& from) { uv.Compare(from, u">="); });
        WithChild(value, "To", [&](const Unit& to) { uv.Compare(to, u"<="); });
        return kOrdered;
      }
      break;
    case 'E':
      if (std::strcmp(name, "EqualValue") == 0) return uv.EqualValue(value), kConstraint;
      break;
    case 'G':
      if (std::strcmp(name, "Greater") == 0) return uv.Compare(value, u">"), kOrdered;
      if (std::strcmp(name, "GreaterEqual") == 0) return uv.Compare(value, u">="), kOrdered;
      break;
    case 'I':
      if (std::strcmp(name, "In") == 0) return uv.ValueIn(value), kConstraint;
      break;
    case 'L':
      if (std::strcmp(name, "Less") == 0) return uv.Compare(value, u"<"), kOrdered;
      if (std::strcmp(name, "LessEqual") == 0) return uv.Compare(value, u"<="), kOrdered;
      if (std::strcmp(name, "Like") == 0) return uv.Like(value), kOrdered;
      break;
    case 'V':
      if (std::strcmp(name, "ValueIn") == 0) return uv.ValueIn(value), kConstraint;
      if (std::strcmp(name, "ValueIncludedInArray") == 0) return uv.ValueIncludedInArray(value), kConstraint;
      break;
    default:
      break;
  }
  return kNotConstraint;
}

// Whether the unit carries an order constraint or "Like" (its value is then compared as text).
bool HasOrderedTrait(const Unit& unit) {
  bool ordered = false;
  auto each = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    const char* name = trait.GetName().GetText();
    for (const char* one : {"Between", "Greater", "GreaterEqual", "Less", "LessEqual", "Like"}) {
      if (std::strcmp(name, one) == 0) ordered = true;
    }
    return ordered;
  });
  unit.GetTraits().ForEach(each);
  return ordered;
}

bool IsAllowedPlainTrait(const char* name) {
  for (const char* allowed : {"Is", "Not", "Source", "PrimaryKey", "ForeignKey"}) {
    if (std::strcmp(name, allowed) == 0) return true;
  }
  return false;
}

bool CarriesArrayTrait(const Unit& unit) {
  bool carries = false;
  auto each = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    const char* name = trait.GetName().GetText();
    carries = std::strcmp(name, "ValueIncludedInArray") == 0 || std::strcmp(name, "AnyValue") == 0 ||
              std::strcmp(name, "Like") == 0;
    return carries;
  });
  unit.GetTraits().ForEach(each);
  return carries;
}

// The state of one query (or of one "Not" sub-pattern) while its pattern is walked.
class MatchingContext {
 public:
  MatchingContext(SqlQueryRecipient& recipient, std::shared_ptr<SqliteValueBindings> bindings)
      : recipient_(recipient), bindings_(std::move(bindings)) {}

  // Adds the variables and conditions of `unit`, found at `path`, `depth` levels below the root.
  void Process(const Unit& unit, const Common::WString& path, uint32_t depth);
  void SetSorting(const std::vector<Por::Util::SortingSpec>& keys);
  void SetLimits(int64_t limit, int64_t offset, bool count) {
    limit_ = limit;
    offset_ = offset;
    count_ = count;
  }
  void SetExcluded(std::shared_ptr<const ReportSpecification::KeySet> excluded) { excluded_ = std::move(excluded); }

  bool HasVariables() const { return !variables_.empty(); }
  void ReportPaths(PathConsumer& consumer) const {
    for (const auto& entry : by_predicate_) consumer.OnPath(WidenPath(entry.first));
  }
  std::unique_ptr<TupleQuery> BuildQuery();

 private:
  struct SortKey {
    std::shared_ptr<TupleVariable> variable;
    int code;
    bool descending;
  };

  // The path one step down, as the store's rows write it.
  Common::WString Step(const Common::WString& path, const Por::NameRef& name, Common::WChar separator) const {
    return recipient_.Dialect() == 0 ? AppendEscapedPathStep(path, name, separator)
                                     : AppendPathStep(path, name, separator);
  }
  std::shared_ptr<TupleVariable> CreateVariable(const std::string& predicate);
  void AddVariable(const std::string& predicate, std::shared_ptr<TupleVariable> variable);
  void TraitAsPattern(const Por::View::Trait& trait, const Common::WString& path, const std::string& predicate,
                      uint32_t depth);
  // "ValueIncludedInArray" where the rows may keep an array whole: the subject has an element row
  // of the value (a Searchable array) or an ARRAY row whose stream holds it.
  void AddArrayHolds(TupleVariable& variable, const Unit& unit, const std::string& predicate, const Unit& value);

  SqlQueryRecipient& recipient_;
  std::shared_ptr<SqliteValueBindings> bindings_;
  std::vector<std::shared_ptr<TupleVariable>> variables_;
  std::multimap<std::string, std::shared_ptr<TupleVariable>> by_predicate_;
  std::vector<SortKey> sort_keys_;
  int64_t limit_ = -1;
  int64_t offset_ = 0;
  bool count_ = false;
  std::vector<Common::WString> not_selects_;
  std::shared_ptr<const ReportSpecification::KeySet> excluded_;
};

std::shared_ptr<TupleVariable> MatchingContext::CreateVariable(const std::string& predicate) {
  std::shared_ptr<TupleVariable> variable =
      recipient_.IsNormalized()
          ? TupleVariable::ByPredicateId(bindings_, recipient_.LookupPredicate(predicate), recipient_.Dialect())
          : TupleVariable::ByPredicateText(bindings_, predicate, recipient_.Dialect());
  variable->SetNativeNumbers(recipient_.StoresNativeNumbers());
  if (recipient_.UsesValueKeys()) variable->SetKeyRecipient(&recipient_);
  return variable;
}

void MatchingContext::AddVariable(const std::string& predicate, std::shared_ptr<TupleVariable> variable) {
  if (!variables_.empty()) variable->JoinSubject(*variables_.front());
  by_predicate_.emplace(predicate, variable);
  variables_.push_back(std::move(variable));
}

void MatchingContext::Process(const Unit& unit, const Common::WString& path, uint32_t depth) {
  std::string predicate = NarrowPath(path);
  if (depth > Por::kMaxUnitNesting)
    ThrowIllegalItem(predicate, MakeError(VELRUN_TAG(4), kInvalidTupleQuery, Common::Msg::DmlInvalidTupleQuery));
  std::shared_ptr<TupleVariable> variable = CreateVariable(predicate);
  UnitVariable uv(*variable, unit);
  int kind = uv.GetValueType();

  int traits = 0;
  TraitKind last = kNotConstraint;
  bool ordered = false;
  const bool whole_arrays = kind == Por::Type::kArray && recipient_.Dialect() == 0 && !recipient_.MainTable().empty();
  // A unit compared by its order or by "Like" reads its values as text, its equalities included.
  if (HasOrderedTrait(unit)) variable->MarkSorted();
  auto each_trait = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    ++traits;
    try {
      if (whole_arrays && std::strcmp(trait.GetName().GetText(), "ValueIncludedInArray") == 0) {
        AddArrayHolds(*variable, unit, predicate, trait.GetValue());
        last = kConstraint;
      } else {
        last = DispatchTrait(trait.GetName().GetText(), trait.GetValue(), uv);
      }
    } catch (const Common::Error& error) {
      ThrowIllegalItem(predicate, error);
    }
    if (last == kNotConstraint) TraitAsPattern(trait, path, predicate, depth);
    ordered = ordered || last == kOrdered;
    return false;
  });
  unit.GetTraits().ForEach(each_trait);
  // Any order constraint reads the ordered rows of the predicate, wherever it stands among the traits.
  if (ordered)
    recipient_.PrepareOrderedPredicate(kind == Por::Type::kArray ? uv.GetLastValueType() : kind, predicate);

  if (kind == Por::Type::kArray) {
    if (!CarriesArrayTrait(unit)) ThrowIllegalItem(predicate, PatternError(VELRUN_TAG(5), Common::Msg::DmlArrayMatching));
    AddVariable(predicate, std::move(variable));
  } else if (kind == Por::Type::kComposite) {
    auto each_property = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
      Process(property.GetUnit(), Step(path, property.GetName(), kPropertySeparator), depth + 1);
      return false;
    });
    struct Properties final : Por::View::NullVisitor {
      explicit Properties(Por::ItemProcessor<const Por::View::Property>& each) : each(each) {}
      void VisitComposite(const Por::View::CompositeValue& value) override { value.ForEach(each); }
      Por::ItemProcessor<const Por::View::Property>& each;
    } properties(each_property);
    unit.Accept(properties);
  } else {
    if ((traits == 0 || Por::Util::IsKeyPattern(unit)) && kind != Por::Type::kNil) uv.EqualValue(unit);
    // A unit with traits matches values of its own type alone: the traits that ask for no value
    // ("Not", "Is", "Source") fix the type, a Nil's too; only a bare Nil stands for any value.
    if (traits != 0 && variable->ValueType() == 0 && !uv.Typed()) variable->RequireValueType(kind);
    AddVariable(predicate, std::move(variable));
  }
}

void MatchingContext::AddArrayHolds(TupleVariable& variable, const Unit& unit, const std::string& predicate,
                                    const Unit& value) {
  std::shared_ptr<TupleVariable> items = CreateVariable(predicate);
  UnitVariable(*items, unit).ValueIncludedInArray(value);
  TupleQuery elements(recipient_, bindings_);
  elements.AddOutput(std::move(items));
  Common::WString sql = elements.CompilePlain();
  // Bound one by one: the parameters' numbers, and so the statement's text, do not depend on the
  // order in which a compiler evaluates the operands of one expression.
  const Common::WString array_type = bindings_->BindNumber(Por::Flat::kArray);
  const Common::WString predicate_id = bindings_->BindNumber(recipient_.LookupPredicate(predicate));
  const Common::WString operand = bindings_->BindString(ArrayHoldsOperandText(value));
  sql += u" UNION SELECT Subject FROM " + recipient_.MainTable() + u" WHERE Predicate=" + predicate_id +
         u" AND ValueType=" + array_type + u" AND " + Common::WidenBytes(kArrayHoldsFunction) + u"(Value, " + operand +
         u")";
  variable.AddSubjectInSelect(sql);
}

void MatchingContext::TraitAsPattern(const Por::View::Trait& trait, const Common::WString& path,
                                     const std::string& predicate, uint32_t depth) {
  const char* name = trait.GetName().GetText();
  if (!IsAllowedPlainTrait(name)) {
    ThrowIllegalItem(predicate, PatternError(VELRUN_TAG(6), Common::Msg::DmlProhibitedTrait, Common::WidenBytes(name)));
  }
  if (std::strcmp(name, "Not") == 0) {
    MatchingContext sub(recipient_, bindings_);
    sub.Process(trait.GetValue(), path, depth + 1);
    not_selects_.push_back(sub.BuildQuery()->CompilePlain());
    return;
  }
  const Unit& operand = trait.GetValue();
  const int kind = Por::Util::GetValueTypeIndex(operand);
  const Common::WString step = Step(path, trait.GetName(), kTraitSeparator);
  if (kind == Por::Type::kArray || kind == Por::Type::kComposite) {
    // No row compares such a value: the stores decide it on the object (query_decision.h).
    Process(operand, step, depth + 1);
    return;
  }
  // The trait's value equals the operand's value (its traits play no part); a Nil asks for a Nil.
  const std::string trait_predicate = NarrowPath(step);
  std::shared_ptr<TupleVariable> variable = CreateVariable(trait_predicate);
  if (kind == Por::Type::kNil) {
    variable->RequireValueType(Por::Type::kNil);
  } else {
    UnitVariable(*variable, operand).EqualValue(operand);
  }
  AddVariable(trait_predicate, std::move(variable));
}

void MatchingContext::SetSorting(const std::vector<Por::Util::SortingSpec>& keys) {
  sort_keys_.clear();
  for (const Por::Util::SortingSpec& key : keys) {
    std::string predicate = NarrowPath(recipient_.Dialect() == 0 ? EscapedPredicatePath(key.path) : key.path);
    int code = key.value_type;
    if (!recipient_.PrepareOrderedPredicate(code, predicate)) continue;
    std::shared_ptr<TupleVariable> variable;
    if (!Tuples::IsTextType(code)) {
      auto found = by_predicate_.find(predicate);
      if (found != by_predicate_.end()) variable = found->second;
    }
    if (variable == nullptr) {
      variable = CreateVariable(predicate);
      variable->SetValueType(code);
      AddVariable(predicate, variable);
    }
    variable->MarkSorted();
    sort_keys_.push_back(SortKey{std::move(variable), code, key.descending});
  }
}

std::unique_ptr<TupleQuery> MatchingContext::BuildQuery() {
  auto query = std::make_unique<TupleQuery>(recipient_, bindings_);
  query->SetLimits(limit_, offset_);
  query->SetCount(count_);
  if (variables_.empty()) return query;  // compiling it fails: no output
  TupleVariable& root = *variables_.front();
  for (const Common::WString& sql : not_selects_) root.AddSubjectNotInSelect(sql);
  if (excluded_ != nullptr) {
    std::set<Common::WString> ids;
    bool normalized = recipient_.IsNormalized();
    for (const Common::Guid& guid : *excluded_) {
      if (normalized) {
        int32_t id = recipient_.LookupSubject(guid);
        if (id != 0) ids.insert(Common::WidenBytes(std::to_string(id)));
      } else {
        ids.insert(Common::WidenBytes(MakeSubjectText(guid, "0")));
      }
    }
    if (!ids.empty()) root.AddSubjectNotIn(ids, normalized);
  }
  query->AddOutput(variables_.front());
  for (const SortKey& key : sort_keys_) {
    Common::WString cast;
    if (Tuples::IsIntegerType(key.code)) {
      if (!recipient_.StoresNativeNumbers())
        cast = Tuples::IsUnsigned64Type(key.code) ? u"CAST({0} AS NUMERIC)" : u"CAST({0} AS BIGINT)";
    } else if (key.code == Tuples::kDoubleType) {
      cast = u"CAST({0} AS DOUBLE PRECISION)";
    }
    query->AddSort(key.variable, key.descending, std::move(cast));
  }
  return query;
}

}  // namespace

std::string TupleQuerySql::NarrowText() const { return NarrowPath(text); }

TupleQuerySql BuildTupleQuerySql(const ReportSpecification& spec, PathConsumer& consumer,
                                 SqlQueryRecipient& recipient) {
  TupleQuerySql result;
  result.bindings = std::make_shared<SqliteValueBindings>();
  MatchingContext context(recipient, result.bindings);
  context.Process(spec.GetPattern(), Common::WString(), 1);
  const Unit* options = spec.GetOptions();
  // A count has no order: a sort key would join its rows and leave out the objects lacking it.
  if (ReportOptions::HasSorting(options) && !spec.HasCounter()) context.SetSorting(ReportOptions::ReadSorting(options));
  if (spec.HasKeys()) context.SetExcluded(spec.GetKeys());
  uint32_t limit = spec.GetLimit();
  context.SetLimits(limit == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(limit), spec.GetOffset(), spec.HasCounter());
  context.ReportPaths(consumer);
  if (!context.HasVariables()) return result;
  result.text = context.BuildQuery()->CompileFull();
  return result;
}

TupleQuerySql BuildTupleQuerySql(const ReportSpecification& spec, SqlQueryRecipient& recipient) {
  struct NoConsumer final : PathConsumer {
    void OnPath(const Common::WString&) override {}
  } none;
  return BuildTupleQuerySql(spec, none, recipient);
}

}  // namespace Dml
