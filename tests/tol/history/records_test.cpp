#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "common/text.h"
#include "dml/support/dml_fixtures.h"
#include "por/unit_value.h"
#include "por/util/construction_keywords.h"
#include "por/util/construction_text.h"
#include "por/util/paths.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_to_text.h"
#include "tol/history/activity.h"
#include "tol/history/close_session.h"
#include "tol/history/details.h"
#include "tol/history/environment.h"
#include "tol/history/progress.h"
#include "tol/value_goldens.h"

namespace {

using namespace Por::Testing;
namespace Plain = Tol::History::Plain;
using DmlTest::ErrorOf;

// The class descriptions, written out by hand: every declared property carries "Nil", then its
// marks; one "Is" per class of the chain.
UnitPtr Unset(UnitPtr value) { return With(std::move(value), "Nil", Nil()); }
void Is(Por::Construction::Unit& unit, const char* class_name) {
  Trait(unit, "Is", Str(u"Tol::History::Plain::" + Common::FromUtf8(class_name)));
}
const Common::Guid kZero;

void ActivityProgressSchema(Por::Construction::Unit& u) { Is(u, "ActivityProgress"); }
void CoreProgressSchema(Por::Construction::Unit& u) {
  ActivityProgressSchema(u);
  Is(u, "CoreProgress");
  Trait(u, "Is", Str(u"Core::Progress"));
  Set(u, "Total", Unset(DW(0)));
  Set(u, "Current", Unset(DW(0)));
  Set(u, "Message", Unset(Str(u"")));
  Set(u, "ApplicationData", Unset(Bytes({})));
  Set(u, "Timestamp", Unset(SQW(0)));
}
void InfiniteProgressSchema(Por::Construction::Unit& u) {
  ActivityProgressSchema(u);
  Is(u, "InfiniteProgress");
}
UnitPtr Bytes0() { return With(Unset(QW(0)), "Measure", Str(u"byte")); }
void ExtendedActivityProgressSchema(Por::Construction::Unit& u) {
  CoreProgressSchema(u);
  Is(u, "ExtendedActivityProgress");
  Set(u, "ItemName", Unset(Str(u"")));
  Set(u, "TotalItems", Unset(DW(0)));
  Set(u, "ItemsProcessed", Unset(DW(0)));
  Set(u, "ItemsDeleted", Unset(DW(0)));
  Set(u, "BytesProcessed", Bytes0());
  Set(u, "BytesSaved", Bytes0());
  Set(u, "BytesDeduped", Bytes0());
  Set(u, "ProgressSpeed", Unset(Dbl(0.0)));
  Set(u, "EstimatedTime", Unset(SQW(0)));
  Set(u, "ElapsedTime", Unset(SQW(0)));
}

void ActivityEnvironmentSchema(Por::Construction::Unit& u) { Is(u, "ActivityEnvironment"); }
void TaskExecutionEnvironmentSchema(Por::Construction::Unit& u) {
  ActivityEnvironmentSchema(u);
  Is(u, "TaskExecutionEnvironment");
  Set(u, "TaskId", With(Unset(GuidU(kZero)), "ForeignKey", Nil()));
  Set(u, "TaskName", Unset(Str(u"")));
}
void InstanceEnvironmentSchema(Por::Construction::Unit& u) {
  ActivityEnvironmentSchema(u);
  Is(u, "InstanceEnvironment");
  Set(u, "InstanceID", With(With(Unset(GuidU(kZero)), "ForeignKey", Nil()), "Instance", Nil()));
  Set(u, "InstanceName", Unset(Str(u"")));
}
void MachineDetailsSchema(Por::Construction::Unit& u) {
  ActivityEnvironmentSchema(u);
  Is(u, "MachineDetails");
  Set(u, "MachineName", Unset(Str(u"")));
  Set(u, "MachineAvailability", Unset(DW(0)));
}
void EntityDetailsSchema(Por::Construction::Unit& u) {
  MachineDetailsSchema(u);
  Is(u, "EntityDetails");
  Set(u, "ManagedEntity", Unset(Str(u"")));
  Set(u, "ManagedEntityType", Unset(DW(0)));
}

void ActivityDetailsSchema(Por::Construction::Unit& u) {
  Is(u, "ActivityDetails");
  Set(u, "Specific", Unset(Str(u"")));
  Set(u, "MessageID", Unset(Str(u"")));
  Set(u, "CommandID", Unset(GuidU(kZero)));
  Set(u, "ProcessID", Unset(DW(0)));
  Set(u, "MachineName", Unset(Str(u"")));
}
void TaskDetailsSchema(Por::Construction::Unit& u) {
  ActivityDetailsSchema(u);
  Is(u, "TaskDetails");
  Set(u, "TaskId", Unset(GuidU(kZero)));
  Set(u, "Name", Unset(Str(u"")));
  Set(u, "Comments", Unset(Str(u"")));
  Set(u, "Result", Unset(DW(0)));
  Set(u, "ExecutionState", Unset(DW(0)));
  Set(u, "Type", Unset(Str(u"")));
  Set(u, "Schedule", Unset(DW(0)));
}
void BackupPlanDetailsSchema(Por::Construction::Unit& u) {
  Is(u, "BackupPlanDetails");
  Set(u, "BackupPlanId", Unset(GuidU(kZero)));
  Set(u, "Name", Unset(Str(u"")));
  Set(u, "Origin", Unset(DW(0)));
  Set(u, "Status", Unset(DW(0)));
}
UnitPtr Described(void (*schema)(Por::Construction::Unit&)) {
  UnitPtr unit = Comp({});
  schema(*unit);
  return unit;
}
void BackupTaskDetailsSchema(Por::Construction::Unit& u) {
  TaskDetailsSchema(u);
  Is(u, "BackupTaskDetails");
  Set(u, "BackupPlan", Unset(Described(BackupPlanDetailsSchema)));
}
void CumulativeActivityDetailsSchema(Por::Construction::Unit& u) {
  ActivityDetailsSchema(u);
  Is(u, "CumulativeActivityDetails");
  Set(u, "FrameID", Unset(Str(u"")));
  Set(u, "PlanID", Unset(GuidU(kZero)));
}

void ActivitySchema(Por::Construction::Unit& u) {
  Is(u, "Activity");
  Set(u, "ID", With(Unset(GuidU(kZero)), "PrimaryKey", Nil()));
  Set(u, "Owner", Unset(TolTest::UserGolden()));
  Set(u, "Progress", Unset(Described(ActivityProgressSchema)));
  Set(u, "Origin", Unset(TolTest::OriginGolden()));
  Set(u, "Period", Unset(TolTest::PeriodGolden()));
  Set(u, "Status", Unset(DW(0)));
  Set(u, "State", Unset(DW(0)));
  Set(u, "Environment", Unset(Described(ActivityEnvironmentSchema)));
  Set(u, "Details", Unset(Described(ActivityDetailsSchema)));
  Set(u, "Name", Unset(Str(u"")));
  Set(u, "Description", Unset(Str(u"")));
  Set(u, "Result", Unset(Nil()));
  Set(u, "EscalatedIssue", Unset(Nil()));
  Set(u, "EscalationSolution", Unset(Nil()));
  Set(u, "CompletionResult", Unset(F().CreateError(Common::Error())));
  Set(u, "Importance", Unset(SQW(0)));
}
void CumulativeActivitySchema(Por::Construction::Unit& u) {
  ActivitySchema(u);
  Is(u, "CumulativeActivity");
  Set(u, "AccumulatedMachinesCount", Unset(DW(0)));
}

void CloseSessionRequestSchema(Por::Construction::Unit& u) {
  Trait(u, "Is", Str(u"Tol::CloseSessionRequest"));
  Set(u, "ID", Unset(GuidU(kZero)));
}
void CloseSessionResponseSchema(Por::Construction::Unit& u) { Trait(u, "Is", Str(u"Tol::CloseSessionResponse")); }

struct Class {
  const Common::WString& type;
  const Por::View::Unit& (*description)();
  std::function<UnitPtr()> make;  // a new record's unit
  void (*schema)(Por::Construction::Unit&);
  size_t marks;
  size_t properties;
};

template <class Record>
Class Of(void (*schema)(Por::Construction::Unit&), size_t marks, size_t properties) {
  return {Record::TypeName(), &Record::ClassDescription, [] { return Record(F()).CreateUnit(); }, schema, marks,
          properties};
}

// Every record class, in the order of registration.
std::vector<Class> AllClasses() {
  return {
      Of<Plain::Activity>(ActivitySchema, 1, 16),
      Of<Plain::CumulativeActivity>(CumulativeActivitySchema, 2, 17),
      Of<Plain::ActivityProgress>(ActivityProgressSchema, 1, 0),
      Of<Plain::CoreProgress>(CoreProgressSchema, 3, 5),
      Of<Plain::InfiniteProgress>(InfiniteProgressSchema, 2, 0),
      Of<Plain::ExtendedActivityProgress>(ExtendedActivityProgressSchema, 4, 15),
      Of<Plain::ActivityEnvironment>(ActivityEnvironmentSchema, 1, 0),
      Of<Plain::TaskExecutionEnvironment>(TaskExecutionEnvironmentSchema, 2, 2),
      Of<Plain::InstanceEnvironment>(InstanceEnvironmentSchema, 2, 2),
      Of<Plain::MachineDetails>(MachineDetailsSchema, 2, 2),
      Of<Plain::EntityDetails>(EntityDetailsSchema, 3, 4),
      Of<Plain::ActivityDetails>(ActivityDetailsSchema, 1, 5),
      Of<Plain::TaskDetails>(TaskDetailsSchema, 2, 12),
      Of<Plain::BackupPlanDetails>(BackupPlanDetailsSchema, 1, 4),
      Of<Plain::BackupTaskDetails>(BackupTaskDetailsSchema, 3, 13),
      Of<Plain::CumulativeActivityDetails>(CumulativeActivityDetailsSchema, 2, 7),
      Of<Tol::CloseSessionRequest>(CloseSessionRequestSchema, 1, 1),
      Of<Tol::CloseSessionResponse>(CloseSessionResponseSchema, 1, 0),
  };
}

std::string Text(const Por::View::Unit& unit) { return Common::ToUtf8(Por::Util::UnitToText(unit)); }

size_t CountProperties(const Por::View::Unit& unit) {
  size_t count = 0;
  auto each = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property&) { return ++count, false; });
  Por::Util::EnumerateProperties(unit, each);
  return count;
}

size_t CountIs(const Por::View::Unit& unit) {
  size_t count = 0;
  for (const auto& [name, value] : TraitList(unit)) count += name == "Is";
  return count;
}

// Each property's value carries "Nil".
bool AllUnset(const Por::View::Unit& unit) {
  bool all = true;
  auto each = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& p) {
    all = all && Por::Util::HasTrait(p.GetUnit(), "Nil");
    return false;
  });
  Por::Util::EnumerateProperties(unit, each);
  return all;
}

TEST(HistoryRecords, DescriptionsDefaultUnitsAndKeywords) {
  Plain::RegisterSchemas();
  for (const Class& c : AllClasses()) {
    SCOPED_TRACE(Common::ToUtf8(c.type));
    const UnitPtr expected = Described(c.schema);
    const Por::View::Unit& description = c.description();
    EXPECT_TRUE(Por::Util::UnitsEqual(description, *expected)) << Text(description) << "\nexpected\n" << Text(*expected);
    EXPECT_EQ(CountIs(description), c.marks);
    EXPECT_EQ(CountProperties(description), c.properties);
    EXPECT_TRUE(AllUnset(description));
    EXPECT_EQ(&c.description(), &description);
    EXPECT_TRUE(Por::Util::UnitsEqual(*c.make(), description));

    // The type name is a construction keyword whose builder, applied in a composite, writes it.
    Por::Util::ConstructionKeyword keyword = Por::Util::ConstructionDynamicContext::Instance().Find(c.type);
    ASSERT_NE(keyword, nullptr);
    Por::Util::BuilderCursor cursor = Por::Util::MakeBuilderCursor(F());
    cursor.Composite().ApplySchema(keyword).End();
    EXPECT_TRUE(Por::Util::UnitsEqual(*cursor.Release(), description));

    // And the description travels through the construction text, unless it holds a Double, Blob
    // or Error default, which the text reader refuses.
    const Common::WString text = UnitConstructorFormat::WriteUnitConstructionText(description);
    if (text.find(u".Double(") == Common::WString::npos && text.find(u".Blob(") == Common::WString::npos &&
        text.find(u".Error(") == Common::WString::npos) {
      Por::Util::BuilderCursor reader = Por::Util::MakeBuilderCursor(F());
      UnitConstructorFormat::InterpretUnitConstructionText(text, reader, nullptr);
      EXPECT_TRUE(Por::Util::UnitsEqual(*reader.Release(), description));
    }
  }

  // Registering again changes nothing.
  Plain::RegisterSchemas();
  EXPECT_EQ(Por::Util::ConstructionDynamicContext::Instance().Find(Plain::Activity::TypeName()),
            &Plain::Activity::Describe);

  // A record's description is its class's one unit, a derived record's its own class's.
  Plain::CumulativeActivity cumulative(F());
  EXPECT_EQ(&cumulative.GetDescription(), &Plain::CumulativeActivity::ClassDescription());
  const Plain::Activity& as_activity = cumulative;
  EXPECT_EQ(&as_activity.GetDescription(), &Plain::CumulativeActivity::ClassDescription());
  EXPECT_EQ(&Plain::Activity().GetDescription(), &Plain::Activity::ClassDescription());
}

TEST(HistoryRecords, DescriptionsMadeOnceUnderRace) {
  // Two threads asking at once for a description not asked for yet get the same unit.
  std::atomic<int> ready{0};
  const Por::View::Unit* seen[2] = {};
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      seen[i] = &Plain::TaskExecutionEnvironment::ClassDescription();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &Plain::TaskExecutionEnvironment::ClassDescription());
}

// Records what the record reports instead of throwing.
class RecordingHandler final : public Por::ErrorHandler {
 public:
  void MissingField(const Por::NameRef& name) override { calls.push_back("MissingField " + name.ToString()); }
  void TypeMismatch(const Por::NameRef& name, int expected, int actual) override {
    calls.push_back("TypeMismatch " + name.ToString() + " " + std::to_string(expected) + " " + std::to_string(actual));
  }
  void InvalidValue(const Por::NameRef& name, const Common::Error&) override {
    calls.push_back("InvalidValue " + name.ToString());
  }
  std::vector<std::string> calls;
};

const Common::Guid kId = Common::TextToGuid(std::string("6B29FC40-CA47-1067-B31D-00DD010662DA"));

TEST(HistoryRecords, ActivityAccessors) {
  Plain::Activity activity(F());
  EXPECT_FALSE(activity.HasID());
  EXPECT_EQ(activity.GetID(), kZero);
  EXPECT_TRUE(activity.HasID());  // reading marked it assigned
  EXPECT_TRUE(Por::Util::UnitsEqual(*Por::Util::FindUnitByPath(u".ID", activity.GetUnit()),
                                    *With(GuidU(kZero), "PrimaryKey", Nil())));
  EXPECT_FALSE(activity.HasEscalatedIssue());
  // A Nil issue is copied as it is, without its "Nil".
  std::shared_ptr<const Por::View::Unit> nil_issue = activity.GetEscalatedIssue();
  ASSERT_NE(nil_issue, nullptr);
  EXPECT_TRUE(Por::Util::UnitsEqual(*nil_issue, *Nil()));
  EXPECT_TRUE(activity.HasEscalatedIssue());

  // Over a received unit: a String "ID" is a mismatch (expected Guid 12, found String 13).
  RecordingHandler handler;
  Plain::Activity received(Por::BaseObjectState(Comp({{"ID", Str(u"x")}}), &F(), &handler));
  EXPECT_EQ(received.GetID(), kZero);
  EXPECT_EQ(handler.calls, std::vector<std::string>{"TypeMismatch ID 12 13"});
  EXPECT_TRUE(received.HasID());
  EXPECT_FALSE(received.HasEscalatedIssue());
  handler.calls.clear();
  EXPECT_EQ(received.GetEscalatedIssue(), nullptr);
  EXPECT_EQ(handler.calls, std::vector<std::string>{"MissingField EscalatedIssue"});
  handler.calls.clear();
  Plain::Activity keyless(Por::BaseObjectState(Comp({}), &F(), &handler));
  EXPECT_EQ(keyless.GetID(), kZero);
  EXPECT_EQ(handler.calls, std::vector<std::string>{"MissingField ID"});

  // The default handler raises.
  Plain::Activity text_id(Por::BaseObjectState(Comp({{"ID", Str(u"x")}}), &F()));
  EXPECT_EQ(ErrorOf([&] { text_id.GetID(); }).GetCode(), 0xFA000Au);
  EXPECT_EQ(ErrorOf([&] { text_id.GetEscalatedIssue(); }).GetCode(), 0xFA000Du);

  // A present issue comes as a deep copy: the record's own unit stays as it was.
  Plain::Activity escalated(
      Por::BaseObjectState(Comp({{"ID", GuidU(kId)}, {"EscalatedIssue", Unset(Comp({{"Question", Str(u"go?")}}))}}), &F()));
  EXPECT_TRUE(escalated.HasID());
  EXPECT_EQ(escalated.GetID(), kId);
  EXPECT_FALSE(escalated.HasEscalatedIssue());
  std::shared_ptr<const Por::View::Unit> issue = escalated.GetEscalatedIssue();
  ASSERT_NE(issue, nullptr);
  EXPECT_TRUE(Por::Util::UnitsEqual(*issue, *Comp({{"Question", Str(u"go?")}})));
  const Por::View::Unit* stored = Por::Util::FindUnitByPath(u".EscalatedIssue", escalated.GetUnit());
  EXPECT_NE(issue.get(), stored);
  EXPECT_TRUE(escalated.HasEscalatedIssue());

  // Without unit and factory every access raises.
  Plain::Activity empty;
  for (const std::function<void()>& access : std::vector<std::function<void()>>{
           [&] { empty.GetID(); }, [&] { empty.HasID(); }, [&] { empty.HasEscalatedIssue(); },
           [&] { empty.GetEscalatedIssue(); }, [&] { empty.CreateUnit(); }}) {
    EXPECT_EQ(ErrorOf(access).GetCode(), 0xFA0001u);
  }
}

TEST(HistoryRecords, CloseSessionRequestSetID) {
  Tol::CloseSessionRequest request(F());
  request.SetID(kId);
  EXPECT_TRUE(Por::Util::UnitsEqual(request.GetUnit(),
                                    *With(Comp({{"ID", GuidU(kId)}}), "Is", Str(u"Tol::CloseSessionRequest"))));
  // A missing "ID" is made; a String one is refused and kept.
  Tol::CloseSessionRequest bare(Por::BaseObjectState(Comp({}), &F()));
  bare.SetID(kId);
  EXPECT_TRUE(Por::Util::UnitsEqual(bare.GetUnit(), *Comp({{"ID", GuidU(kId)}})));
  Tol::CloseSessionRequest text(Por::BaseObjectState(Comp({{"ID", Str(u"x")}}), &F()));
  EXPECT_EQ(ErrorOf([&] { text.SetID(kId); }).GetCode(), 0xFA000Au);
  EXPECT_TRUE(Por::Util::UnitsEqual(text.GetUnit(), *Comp({{"ID", Str(u"x")}})));
}

}  // namespace
