#include "dml/sql/tuple_query.h"

#include <string>
#include <utility>

#include "dml/sql/sql_template.h"
#include "dml/sql/value_bindings.h"

namespace Dml {
namespace Tuples {
namespace {

const char16_t* ColumnName(Column column) {
  switch (column) {
    case Column::kSubject:
      return u"Subject";
    case Column::kPredicate:
      return u"Predicate";
    case Column::kValue:
      return u"Value";
    case Column::kValueType:
      return u"ValueType";
  }
  return u"";
}

// Longer lists go to SQLite as one JSON array, read back by json_each: a statement may bind at
// most 32,766 values, and a join can collect more.
constexpr size_t kMaxInlineListItems = 1000;

Common::WString JsonArrayText(bool numbers, const std::vector<Common::WString>& items) {
  Common::WString json = u"[";
  for (const Common::WString& item : items) {
    if (json.size() > 1) json += u',';
    if (numbers) {
      Common::WString digits;
      json += NumberTextOutOfRange(item, digits) ? digits : Common::WidenBytes(std::to_string(ReadNumberText(item)));
      continue;
    }
    json += u'"';
    for (char16_t c : item) {
      if (c == u'"' || c == u'\\') {
        json += u'\\';
        json += c;
      } else if (c < 0x20) {
        static const char kHex[] = "0123456789abcdef";
        json += u"\\u00";
        json += static_cast<char16_t>(kHex[c >> 4]);
        json += static_cast<char16_t>(kHex[c & 15]);
      } else {
        json += c;
      }
    }
    json += u'"';
  }
  json += u']';
  return json;
}

}  // namespace

bool IsIntegerType(int code) { return (code >= 1 && code <= 9) || (code >= 19 && code <= 27); }
bool IsTextType(int code) { return code == 12 || code == 13 || code == 30 || code == 31; }
bool IsDoubleType(int code) { return code == kDoubleType || code == kDoubleType + kItemCodeOffset; }

Common::WString ColumnRef::Text(const SymbolRegistry& registry) const {
  Common::WString text = registry.AliasOf(variable);
  text.push_back(u'.');
  text += ColumnName(column);
  return text;
}

// ---- parameters ----

ConstraintParameter::ConstraintParameter(Kind kind, Common::WString value, std::vector<Common::WString> list,
                                         std::shared_ptr<ValueBindings> bindings)
    : kind_(kind), value_(std::move(value)), list_(std::move(list)), bindings_(std::move(bindings)) {}

std::shared_ptr<ConstraintParameter> ConstraintParameter::BoundNumber(Common::WString text,
                                                                      std::shared_ptr<ValueBindings> bindings) {
  return std::shared_ptr<ConstraintParameter>(
      new ConstraintParameter(kBoundNumber, std::move(text), {}, std::move(bindings)));
}

std::shared_ptr<ConstraintParameter> ConstraintParameter::BoundString(Common::WString text,
                                                                      std::shared_ptr<ValueBindings> bindings) {
  return std::shared_ptr<ConstraintParameter>(
      new ConstraintParameter(kBoundString, std::move(text), {}, std::move(bindings)));
}

std::shared_ptr<ConstraintParameter> ConstraintParameter::BoundList(bool numbers, std::vector<Common::WString> texts,
                                                                    std::shared_ptr<ValueBindings> bindings) {
  return std::shared_ptr<ConstraintParameter>(new ConstraintParameter(
      numbers ? kBoundNumberList : kBoundStringList, Common::WString(), std::move(texts), std::move(bindings)));
}

std::shared_ptr<ConstraintParameter> ConstraintParameter::Literal(Common::WString sql) {
  return std::shared_ptr<ConstraintParameter>(new ConstraintParameter(kLiteral, std::move(sql), {}, nullptr));
}

const Common::WString& ConstraintParameter::GetText() {
  if (!text_.empty()) return text_;
  switch (kind_) {
    case kBoundNumber:
      text_ = bindings_->BindNumberText(value_);
      break;
    case kBoundString:
      text_ = bindings_->BindString(value_);
      break;
    case kLiteral:
      text_ = value_;
      break;
    case kBoundNumberList:
    case kBoundStringList:
      if (list_.size() > kMaxInlineListItems) {
        text_ = u"SELECT value FROM json_each(" + bindings_->BindString(JsonArrayText(kind_ == kBoundNumberList, list_)) +
                u")";
        break;
      }
      for (const Common::WString& item : list_) {
        if (!text_.empty()) text_ += u", ";
        text_ += kind_ == kBoundNumberList ? bindings_->BindNumberText(item) : bindings_->BindString(item);
      }
      break;
  }
  return text_;
}

// ---- constraints ----

SingleTupleConstraint::SingleTupleConstraint(ColumnRef left, std::shared_ptr<ConstraintParameter> parameter,
                                             Common::WString template_text)
    : left_(left), parameter_(std::move(parameter)), template_(std::move(template_text)) {}

void SingleTupleConstraint::CollectAsOwner(QueryRegistry& registry) { registry.AddConstraint(this); }

Common::WString SingleTupleConstraint::Render(const Common::WString& left, const Common::WString& right) const {
  return FillTemplate(template_, {left, right});
}

int SingleTupleConstraint::IndexClass(const SqlQueryRecipient& recipient) const {
  return left_.column == Column::kPredicate ? recipient.ClassifyPredicate(parameter_->RawText()) : 1;
}

MutualTupleConstraint::MutualTupleConstraint(ColumnRef left, ColumnRef right, Common::WString template_text)
    : left_(left), right_(right), template_(std::move(template_text)) {}

void MutualTupleConstraint::CollectAsOwner(QueryRegistry& registry) {
  registry.AddConstraint(this);
  registry.Register(right_.variable, this);
}

void MutualTupleConstraint::CollectAsPeer(QueryRegistry& registry) {
  registry.AddConstraint(this);
  registry.Register(left_.variable, this);
}

Common::WString MutualTupleConstraint::Render(const Common::WString& left, const Common::WString& right) const {
  return FillTemplate(template_, {left, right});
}

// ---- registry ----

const Common::WString& QueryRegistry::AliasOf(const TupleVariable* variable) const {
  return entries_[aliases_.at(variable)].alias;
}

void QueryRegistry::Register(TupleVariable* variable, const TupleConstraint* arrived_by) {
  if (!aliases_.emplace(variable, entries_.size()).second) return;
  entries_.push_back(Entry{variable, u"t" + Common::WidenBytes(std::to_string(entries_.size() + 1))});
  for (TupleConstraint* constraint : variable->OwnConstraints()) {
    if (constraint != arrived_by) constraint->CollectAsOwner(*this);
  }
  for (TupleConstraint* constraint : variable->PeerConstraints()) {
    if (constraint != arrived_by) constraint->CollectAsPeer(*this);
  }
}

void QueryRegistry::AddConstraint(TupleConstraint* constraint) {
  if (collected_.insert(constraint).second) constraints_.push_back(constraint);
}

// ---- query ----

TupleQuery::TupleQuery(const SqlQueryRecipient& recipient, std::shared_ptr<ValueBindings> bindings)
    : recipient_(recipient), bindings_(std::move(bindings)) {}

}  // namespace Tuples
}  // namespace Dml
