#include "dml/sql/select_assembly.h"

#include <utility>
#include <vector>

#include "dml/dml_error.h"
#include "dml/sql/join_leader.h"
#include "dml/sql/sql_template.h"

namespace Dml {
namespace Tuples {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/sql/select_assembly.cpp");
constexpr uint32_t kInvalidTupleQuery = 0xFC0014;

const char16_t kInner[] = u"SELECT DISTINCT t1.Subject FROM {0}{1}{2}{3}{4}";
// The inner select drives the loop (CROSS JOIN keeps SQLite from reordering it), so the tuples of
// one subject are adjacent and the subjects keep the inner order.
const char16_t kOuter[] =
    u"SELECT t.Subject as Subject, t.Predicate as Predicate, t.Value as Value, t.ValueType as ValueType "
    u"FROM ({0}) as ti CROSS JOIN {1} t WHERE t.Subject = ti.Subject {2}";
const char16_t kOuterV1[] = u"{0}{1}";
const char16_t kCount[] = u"SELECT COUNT(0) FROM({0}) AS Source";
const char16_t kLimit[] = u" LIMIT {1},{0}";
const char16_t kWhere[] = u" WHERE";
const char16_t kOrderBy[] = u" ORDER BY";
const char16_t kDescending[] = u" DESC";
const char16_t kListSeparator[] = u", ";
const char16_t kConditionSeparator[] = u" AND ";

Common::WString Where(const SelectParts& parts) { return Clause(kWhere, JoinTexts(parts.conditions, kConditionSeparator)); }

}  // namespace

void SelectParts::AddSort(Common::WString text, bool descending) {
  if (descending) text += kDescending;
  order_items.push_back(std::move(text));
}

void SelectParts::SetLimit(std::shared_ptr<ConstraintParameter> limit_parameter,
                           std::shared_ptr<ConstraintParameter> offset_parameter) {
  limit = std::move(limit_parameter);
  offset = std::move(offset_parameter);
  has_limit = true;
}

Common::WString JoinTexts(const std::vector<Common::WString>& items, const char16_t* separator) {
  Common::WString out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += separator;
    out += items[i];
  }
  return out;
}

Common::WString Clause(const char16_t* word, const Common::WString& body) {
  if (body.empty()) return Common::WString();
  Common::WString out = word;
  out.push_back(u' ');
  out += body;
  return out;
}

Common::WString AssemblePlain(SelectParts& parts) {
  return FillTemplate(kInner, {JoinTexts(parts.from_items, kListSeparator), Where(parts), u"", u"", u""});
}

Common::WString AssembleFull(SelectParts& parts) {
  Common::WString order = JoinTexts(parts.order_items, kListSeparator);
  Common::WString limit;
  if (parts.has_limit && !parts.count) {
    Common::WString offset_text = parts.offset->GetText();
    limit = FillTemplate(kLimit, {parts.limit->GetText(), offset_text});
  }
  Common::WString combined;
  if (parts.count)
    combined = FillTemplate(kCount, {kInner});
  else if (parts.dialect != 1)
    combined = FillTemplate(kOuter, {kInner, parts.main_table, u""});
  else
    combined = FillTemplate(kOuterV1, {kInner, u""});
  Common::WString where = Where(parts);
  Common::WString from = JoinTexts(parts.from_items, kListSeparator);
  return FillTemplate(combined, {from, where, Clause(kOrderBy, order), limit, u""});
}

Common::WString TupleQuery::CompilePlain() const { return Compile(false); }
Common::WString TupleQuery::CompileFull() const { return Compile(true); }

Common::WString TupleQuery::Compile(bool full) const {
  if (outputs_.empty()) throw MakeError(VELRUN_TAG(1), kInvalidTupleQuery, Common::Msg::DmlInvalidTupleQuery);
  SelectParts parts(recipient_.Dialect(), recipient_.MainTable());
  parts.count = count_;
  QueryRegistry registry;
  for (const std::shared_ptr<TupleVariable>& output : outputs_) registry.Register(output.get(), nullptr);
  for (const SortColumn& sort : sorts_) {
    registry.Register(sort.variable.get(), nullptr);
    Common::WString column = ColumnRef{Column::kValue, sort.variable.get()}.Text(registry);
    if (!sort.cast_template.empty()) column = FillTemplate(sort.cast_template, {column});
    parts.AddSort(std::move(column), sort.descending);
  }
  // The first schema's subjects come in id order (their texts sort as the ids do): pages and ties
  // follow it, as on every store.
  if (full && !count_ && parts.dialect == 1) {
    parts.AddSort(ColumnRef{Column::kSubject, outputs_.front().get()}.Text(registry), false);
  }
  for (TupleConstraint* constraint : registry.Constraints()) {
    Common::WString left = constraint->LeftText(registry);
    parts.AddCondition(constraint->Render(left, constraint->RightText(registry)));
  }
  std::vector<const TupleVariable*> variables;
  for (const QueryRegistry::Entry& entry : registry.Entries()) variables.push_back(entry.variable);
  std::vector<bool> follows = FollowingVariables(variables, recipient_);
  for (size_t i = 0; i < variables.size(); ++i)
    parts.AddFromItem(variables[i]->FromItem(recipient_, registry, variables.size(), follows[i]));
  // SQLite drops the ORDER BY of a subquery without LIMIT, so a sorted select of tuples limits its
  // subjects even when nothing was asked (-1, all of them).
  bool keep_order = full && !count_ && parts.dialect != 1 && !sorts_.empty();
  if (limit_ != -1 || offset_ != 0 || keep_order) {
    parts.SetLimit(ConstraintParameter::BoundNumber(Common::WidenBytes(std::to_string(limit_)), bindings_),
                   ConstraintParameter::BoundNumber(Common::WidenBytes(std::to_string(offset_)), bindings_));
  }
  return full ? AssembleFull(parts) : AssemblePlain(parts);
}

}  // namespace Tuples
}  // namespace Dml
