// The SQL of the conditions, FROM items and index hints of tuple variables.
#include <algorithm>
#include <string>
#include <utility>

#include "dml/sql/sql_template.h"
#include "dml/sql/tuple_query.h"

namespace Dml {
namespace Tuples {
namespace {

const char16_t kEquals[] = u"{0}={1}";
const char16_t kIn[] = u"{0} IN ({1})";
const char16_t kNotIn[] = u"{0} NOT IN ({1})";
const char16_t kLike[] = u"{0} LIKE {1}";
const char16_t kIntegerCast[] = u"CAST({0} AS BIGINT)";
const char16_t kDoubleCast[] = u"CAST({0} AS DOUBLE PRECISION)";
// A QWord from 2^63 on is beyond BIGINT, which would saturate it; NUMERIC reads it as a REAL.
const char16_t kNumericCast[] = u"CAST({0} AS NUMERIC)";
const char16_t kPlainOperand[] = u"{0}";
const char16_t kRightOperand[] = u"{1}";
const char16_t kFromItem[] = u"{0} {1}{2}";
const char16_t kSpoHint[] = u" INDEXED BY {0}SPO ";
const char16_t kOpsHint[] = u" INDEXED BY {0}OPS ";

}  // namespace

TupleVariable::TupleVariable(std::shared_ptr<ValueBindings> bindings, int dialect)
    : bindings_(std::move(bindings)), dialect_(dialect) {}

std::shared_ptr<TupleVariable> TupleVariable::ByPredicateId(std::shared_ptr<ValueBindings> bindings, int32_t id,
                                                            int dialect) {
  std::shared_ptr<TupleVariable> variable(new TupleVariable(std::move(bindings), dialect));
  variable->predicate_id_ = id;
  variable->AddSingle(Column::kPredicate,
                      ConstraintParameter::BoundNumber(Common::WidenBytes(std::to_string(id)), variable->bindings_),
                      kEquals);
  return variable;
}

std::shared_ptr<TupleVariable> TupleVariable::ByPredicateText(std::shared_ptr<ValueBindings> bindings,
                                                              const std::string& predicate, int dialect) {
  std::shared_ptr<TupleVariable> variable(new TupleVariable(std::move(bindings), dialect));
  variable->AddSingle(Column::kPredicate, ConstraintParameter::BoundString(Common::WidenBytes(predicate), variable->bindings_),
                      kEquals);
  return variable;
}

void TupleVariable::AddOwn(std::shared_ptr<TupleConstraint> constraint) {
  own_.push_back(constraint.get());
  owned_.push_back(std::move(constraint));
}

void TupleVariable::AddSingle(Column column, std::shared_ptr<ConstraintParameter> parameter,
                              Common::WString template_text) {
  AddOwn(std::make_shared<SingleTupleConstraint>(ColumnRef{column, this}, std::move(parameter),
                                                 std::move(template_text)));
}

bool TupleVariable::BindsAsNumber(int code) const {
  if (IsDoubleType(code)) return false;
  return native_numbers_ && !(IsTextType(value_type_) && (key_recipient_ == nullptr || needs_text_));
}

// A variable that reads its text (an order or "Like" on it) compares its equalities as text too.
Common::WString TupleVariable::KeyText(const Common::WString& text) const {
  if (IsTextType(value_type_) && key_recipient_ != nullptr && !needs_text_) return key_recipient_->ValueKeyText(text);
  return text;
}

void TupleVariable::SetValueType(int code) {
  if (code == 0) return;
  value_type_ = code;
  is_text_ = IsTextType(code);
  AddSingle(Column::kValueType, ConstraintParameter::BoundNumber(Common::WidenBytes(std::to_string(code)), bindings_),
            kEquals);
}

void TupleVariable::RequireValueType(int code) {
  AddSingle(Column::kValueType, ConstraintParameter::BoundNumber(Common::WidenBytes(std::to_string(code)), bindings_),
            kEquals);
}

void TupleVariable::AddValueEquals(const Common::WString& text, int code) {
  has_value_ = true;
  SetValueType(code);
  Common::WString value = KeyText(text);
  bool number = BindsAsNumber(code);
  if (number && dialect_ == 0 && predicate_id_ > 0 && !seek_) seek_ = ValueSeek{predicate_id_, code, value};
  AddSingle(Column::kValue,
            number ? ConstraintParameter::BoundNumber(std::move(value), bindings_)
                   : ConstraintParameter::BoundString(std::move(value), bindings_),
            kEquals);
}

void TupleVariable::AddValueCompare(const Common::WString& text, int code, const char16_t* op) {
  has_value_ = true;
  SetValueType(code);
  needs_text_ = true;
  const char16_t* operand = kPlainOperand;
  if (code == kDoubleType)
    operand = kDoubleCast;
  else if (IsIntegerType(code) && !native_numbers_)
    operand = IsUnsigned64Type(code) ? kNumericCast : kIntegerCast;
  Common::WString template_text = operand;
  template_text += op;
  template_text += kRightOperand;
  AddSingle(Column::kValue, ConstraintParameter::BoundString(text, bindings_), std::move(template_text));
}

void TupleVariable::AddValueLike(const Common::WString& text, int code) {
  has_value_ = true;
  is_text_ = true;
  SetValueType(code);
  needs_text_ = true;
  AddSingle(Column::kValue, ConstraintParameter::BoundString(text, bindings_), kLike);
}

void TupleVariable::AddValueIn(int code, std::vector<Common::WString> texts) {
  has_value_ = true;
  SetValueType(code);
  for (Common::WString& text : texts) text = KeyText(text);
  AddSingle(Column::kValue, ConstraintParameter::BoundList(BindsAsNumber(code), std::move(texts), bindings_), kIn);
}

void TupleVariable::AddSubjectNotIn(const std::set<Common::WString>& ids, bool numeric) {
  AddSingle(Column::kSubject,
            ConstraintParameter::BoundList(numeric, std::vector<Common::WString>(ids.begin(), ids.end()), bindings_),
            kNotIn);
}

void TupleVariable::AddSubjectNotInSelect(const Common::WString& sql) {
  AddSingle(Column::kSubject, ConstraintParameter::Literal(sql), kNotIn);
}

void TupleVariable::AddSubjectInSelect(const Common::WString& sql) {
  AddSingle(Column::kSubject, ConstraintParameter::Literal(sql), kIn);
}

void TupleVariable::JoinSubject(TupleVariable& root) {
  auto join = std::make_shared<MutualTupleConstraint>(ColumnRef{Column::kSubject, this},
                                                      ColumnRef{Column::kSubject, &root}, kEquals);
  root.peers_.push_back(join.get());
  root.owned_.push_back(join);
  AddOwn(std::move(join));
}

int TupleVariable::IndexClass(const SqlQueryRecipient& recipient) const {
  int index_class = 1;
  for (const TupleConstraint* constraint : own_) index_class = std::min(index_class, constraint->IndexClass(recipient));
  if (index_class > 0) {
    index_class = 1;
    for (const TupleConstraint* constraint : own_) index_class = std::max(index_class, constraint->IndexClass(recipient));
  }
  return index_class;
}

bool TupleVariable::ReadsStringTable(const SqlQueryRecipient& recipient) const {
  return is_text_ && (!recipient.UsesValueKeys() || needs_text_);
}

Common::WString TupleVariable::FromItem(const SqlQueryRecipient& recipient, const SymbolRegistry& registry,
                                        size_t variable_count, bool follows) const {
  if (dialect_ == 0 && OnlyPredicate() && !recipient.MainTable().empty())
    return FillTemplate(kFromItem, {recipient.MainTable(), registry.AliasOf(this), Common::WString()});
  bool string_table = ReadsStringTable(recipient);
  const Common::WString& table = string_table ? recipient.StringTable() : recipient.NumericTable();
  Common::WString hint;
  if (dialect_ == 0) {
    int index_class = IndexClass(recipient);
    if (variable_count >= 2 && (index_class <= 0 || follows))
      hint = FillTemplate(kSpoHint, {table});
    else if (index_class == 2 && !string_table)
      hint = FillTemplate(kOpsHint, {table});
  }
  return FillTemplate(kFromItem, {table, registry.AliasOf(this), hint});
}

}  // namespace Tuples
}  // namespace Dml
