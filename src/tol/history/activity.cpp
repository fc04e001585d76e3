#include "tol/history/activity.h"

#include "por/interface_names.h"
#include "por/object_properties.h"
#include "tol/history/details.h"
#include "tol/history/environment.h"
#include "tol/history/progress.h"
#include "tol/history/value_units.h"

namespace Tol {
namespace History {
namespace Plain {
namespace {

using Impl::Declared;
using Impl::Default;

const Common::WString kCumulativeActivityType(u"Tol::History::Plain::CumulativeActivity");

const Por::NameRef kId("ID");
const Por::NameRef kState("State");
const Por::NameRef kProgress("Progress");
const Por::NameRef kResult("Result");
const Por::NameRef kEscalatedIssue("EscalatedIssue");
const Por::NameRef kEscalationSolution("EscalationSolution");
const Por::NameRef kCompletionResult("CompletionResult");

// The unit forms of the default owner, origin and period, made once and copied into each new
// activity.
template <std::unique_ptr<Por::Construction::Unit> (*make)()>
const Por::View::Unit& Shared() {
  static const std::unique_ptr<Por::Construction::Unit> unit = make();
  return *unit;
}

std::unique_ptr<Por::Construction::Unit> MakeOwner() {
  return UserToUnit(Core::User(), *Por::Construction::InMemoryUnitFactory::Instance());
}
std::unique_ptr<Por::Construction::Unit> MakeOrigin() {
  return OriginToUnit(ActivityOrigin(), *Por::Construction::InMemoryUnitFactory::Instance());
}
std::unique_ptr<Por::Construction::Unit> MakePeriod() {
  return PeriodToUnit(ActivityTimePeriod(), *Por::Construction::InMemoryUnitFactory::Instance());
}

const Declared kActivityProperties[] = {
    {kId, Default::kGuid, Impl::kPrimaryKey},
    {"Owner", Default::kUnit, Impl::kNoMarks, nullptr, &Shared<&MakeOwner>},
    {kProgress, Default::kRecord, Impl::kNoMarks, &ActivityProgress::Describe},
    {"Origin", Default::kUnit, Impl::kNoMarks, nullptr, &Shared<&MakeOrigin>},
    {"Period", Default::kUnit, Impl::kNoMarks, nullptr, &Shared<&MakePeriod>},
    {"Status", Default::kDWord},
    {kState, Default::kDWord},
    {"Environment", Default::kRecord, Impl::kNoMarks, &ActivityEnvironment::Describe},
    {"Details", Default::kRecord, Impl::kNoMarks, &ActivityDetails::Describe},
    {"Name", Default::kString},
    {"Description", Default::kString},
    {kResult, Default::kNil},
    {kEscalatedIssue, Default::kNil},
    {kEscalationSolution, Default::kNil},
    {kCompletionResult, Default::kError},
    {"Importance", Default::kSQWord},
};

const Declared kCumulativeActivityProperties[] = {
    {"AccumulatedMachinesCount", Default::kDWord},
};

bool IsAssigned(const Por::View::Unit& unit, const Por::NameRef& name) {
  return Por::BaseObject::IsValueSet(Por::View::UnitLocator(unit).Child(name));
}

}  // namespace

const Common::WString& Activity::TypeName() { return Por::InterfaceNames::PlainActivity(); }

Por::Util::BuilderCursor Activity::Describe(Por::Util::BuilderCursor cursor) {
  return Impl::Declare(Impl::Mark(cursor, Por::InterfaceNames::PlainActivity()), kActivityProperties);
}

const Por::NameRef& Activity::IDProperty() { return kId; }
const Por::NameRef& Activity::StateProperty() { return kState; }
const Por::NameRef& Activity::ProgressProperty() { return kProgress; }
const Por::NameRef& Activity::ResultProperty() { return kResult; }
const Por::NameRef& Activity::EscalatedIssueProperty() { return kEscalatedIssue; }
const Por::NameRef& Activity::EscalationSolutionProperty() { return kEscalationSolution; }
const Por::NameRef& Activity::CompletionResultProperty() { return kCompletionResult; }

Common::Guid Activity::GetID() {
  Por::Construction::Unit& unit = GetUnit();
  Por::Util::ClearPropertyNilTrait(unit, kId);
  return Por::Util::GetGuidProperty(unit, kId, Common::Guid(), GetErrorHandler());
}

bool Activity::HasID() const { return IsAssigned(GetUnit(), kId); }

bool Activity::HasEscalatedIssue() const { return IsAssigned(GetUnit(), kEscalatedIssue); }

std::shared_ptr<const Por::View::Unit> Activity::GetEscalatedIssue() {
  Por::Construction::Unit& unit = GetUnit();
  Por::Util::ClearPropertyNilTrait(unit, kEscalatedIssue);
  return Por::Util::GetUnitPropertyCopy(unit, kEscalatedIssue, GetErrorHandler(), GetFactory());
}

const Common::WString& CumulativeActivity::TypeName() { return kCumulativeActivityType; }

Por::Util::BuilderCursor CumulativeActivity::Describe(Por::Util::BuilderCursor cursor) {
  cursor.ApplySchema(&Activity::Describe);
  return Impl::Declare(Impl::Mark(cursor, kCumulativeActivityType), kCumulativeActivityProperties);
}

}  // namespace Plain
}  // namespace History
}  // namespace Tol
