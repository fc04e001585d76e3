#include "tol/listening/activity_event_translator.h"

#include "common/message_catalogue.h"
#include "dml/dml_error.h"
#include "por/unit_value.h"
#include "por/util/apply_diff.h"
#include "por/util/arrays.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_locator.h"
#include "tol/listening/tol_errors.h"

namespace Runtime {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("tol/listening/activity_event_translator.cpp");

using Plain = Tol::History::Plain::Activity;

constexpr uint32_t kRunning = 1;
constexpr uint32_t kPaused = 2;
constexpr uint32_t kCompleted = 5;

}  // namespace

ActivityEventTranslator::ActivityEventTranslator(ActivityListener& listener, Por::Construction::UnitFactory& factory,
                                                 uint32_t mask)
    : listener_(listener), factory_(factory), mask_(mask) {
  static constexpr uint32_t kBits[kWatchedCount] = {kProgressEvents, kEscalationEvents, kResultEvents, kResultEvents,
                                                    kResultEvents};
  for (uint8_t watched = 0; watched < kWatchedCount; ++watched) {
    if ((mask & kBits[watched]) != 0) watches_[watch_count_++] = static_cast<Watched>(watched);
  }
}

const Por::NameRef& ActivityEventTranslator::WatchedName(Watched watched) {
  switch (watched) {
    case kProgress:
      return Plain::ProgressProperty();
    case kSolution:
      return Plain::EscalationSolutionProperty();
    case kResult:
      return Plain::ResultProperty();
    case kCompletionResult:
      return Plain::CompletionResultProperty();
    default:
      return Plain::StateProperty();
  }
}

void ActivityEventTranslator::OnCreated(const Por::View::Unit& object) {
  activity_.Assign(Plain(Por::BaseObjectState(object, &factory_)));
  listener_.OnInInterest(activity_);
  const Por::View::UnitLocator record(object);
  for (size_t i = 0; i < watch_count_; ++i) {
    const Por::View::Unit& value = record.Child(WatchedName(watches_[i])).Get();
    OnChanged(watches_[i], value, value);
  }
}

void ActivityEventTranslator::OnUpdated(const Por::View::Unit&, const Por::View::Unit& diff) {
  // The record stays alive through this call, whatever the listener does.
  const std::shared_ptr<Por::Construction::Unit> record = activity_.GetSharedUnit();
  const Por::View::UnitLocator changes(diff);
  const Por::View::UnitLocator current(*record);
  // The watched values the diff names, as they were; the record is then patched where it is.
  std::unique_ptr<Por::Construction::Unit> old_values[kWatchedCount];
  bool named[kWatchedCount] = {};
  for (size_t i = 0; i < watch_count_; ++i) {
    const Por::NameRef& name = WatchedName(watches_[i]);
    if (!changes.Child(name).IsFound()) continue;
    named[i] = true;
    const Por::View::UnitLocator old_value = current.Child(name);
    if (old_value.IsFound()) old_values[i] = Por::Util::CopyUnit(old_value.Get(), factory_);
  }
  if (!Por::Util::ApplyDiffInPlace(*record, diff, factory_)) {
    ReplaceRecord(*record, diff);
    return;
  }
  for (size_t i = 0; i < watch_count_; ++i) {
    if (!named[i]) continue;
    const Por::NameRef& name = WatchedName(watches_[i]);
    const Por::View::UnitLocator new_value = current.Child(name);
    if (!new_value.IsFound()) continue;
    // A watched property the record lacked before: the same error as when it is looked up.
    const Por::View::Unit& old_value = old_values[i] ? *old_values[i] : Por::View::UnitLocator(name).Get();
    if (!Por::Util::UnitsEqual(old_value, new_value.Get())) OnChanged(watches_[i], old_value, new_value.Get());
  }
}

void ActivityEventTranslator::ReplaceRecord(const Por::View::Unit& old_record, const Por::View::Unit& diff) {
  std::unique_ptr<Por::Construction::Unit> new_record = Por::Util::ApplyDiff(old_record, diff, factory_);
  const Por::View::Unit& updated = *new_record;
  activity_.Assign(Plain(Por::BaseObjectState(std::move(new_record), &factory_)));
  const Por::View::UnitLocator before(old_record);
  const Por::View::UnitLocator after(updated);
  for (size_t i = 0; i < watch_count_; ++i) {
    const Por::NameRef& name = WatchedName(watches_[i]);
    const Por::View::UnitLocator new_value = after.Child(name);
    if (!new_value.IsFound()) continue;
    const Por::View::Unit& old_value = before.Child(name).Get();
    if (!Por::Util::UnitsEqual(old_value, new_value.Get())) OnChanged(watches_[i], old_value, new_value.Get());
  }
}

void ActivityEventTranslator::OnDeleted(const Por::View::Unit&) { listener_.OnOutOfInterest(activity_.GetID()); }

void ActivityEventTranslator::OnChanged(Watched watched, const Por::View::Unit& old_value,
                                        const Por::View::Unit& new_value) {
  switch (watched) {
    case kProgress:
      listener_.OnProgress(activity_.GetID(), new_value);
      break;
    case kSolution:
      listener_.OnResume(activity_.GetID(), new_value);
      break;
    case kResult:
      listener_.OnResult(activity_.GetID(), new_value);
      break;
    case kCompletionResult:
      listener_.OnCompletion(activity_.GetID(), new_value);
      break;
    default:
      OnStateChanged(old_value, new_value);
      break;
  }
}

void ActivityEventTranslator::OnStateChanged(const Por::View::Unit& old_value, const Por::View::Unit& new_value) {
  const uint32_t old_state = Por::Util::GetUnitValue<uint32_t>(old_value);
  const uint32_t new_state = Por::Util::GetUnitValue<uint32_t>(new_value);
  switch (new_state) {
    case kRunning:
      if (old_state != kPaused) listener_.OnStarted(activity_.GetID());
      break;
    case kPaused:
      if ((mask_ & kEscalationEvents) != 0) ReportIssue();
      break;
    case kCompleted:
      listener_.OnCompleted(activity_.GetID());
      break;
    default:
      break;
  }
}

void ActivityEventTranslator::ReportIssue() {
  if (!activity_.HasEscalatedIssue()) return;
  const std::shared_ptr<const Por::View::Unit> issue = activity_.GetEscalatedIssue();
  const uint32_t size = Por::Util::GetArraySize(*issue);
  if (size > 0) {
    listener_.OnEscalate(activity_.GetID(), *Por::Util::GetArrayElement(*issue, size - 1));
    return;
  }
  if (!invalid_issue_) {
    invalid_issue_ = factory_.CreateError(
        Dml::MakeError(VELRUN_TAG(1), Tol::ErrorCode::kInvalidEntry, Common::Msg::TolInvalidIssueFormat));
  }
  listener_.OnEscalate(activity_.GetID(), *invalid_issue_);
}

}  // namespace Runtime
