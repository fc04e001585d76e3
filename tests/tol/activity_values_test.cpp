#include "core/activity_values.h"

#include <gtest/gtest.h>

#include "binding/user.h"
#include "common/text.h"
#include "por/unit_fixtures.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_to_text.h"
#include "tol/recording_serializer.h"
#include "tol/value_goldens.h"
#include "tol/history/value_units.h"

namespace {

using namespace Por::Testing;
using Strings = std::vector<std::string>;
using namespace TolTest;

const Common::Guid kProcess = Common::TextToGuid(std::string("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
const Common::Guid kActivity = Common::TextToGuid(std::string("11111111-2222-3333-4444-555555555555"));

template <class Value>
Strings Written(const Value& value, uint64_t version) {
  TolTest::RecordingSerializer recorder;
  Serialization::EntryInfo root("Root", version);
  root.traits_one = Value::GetTypeMeta();
  Value::WriteEntry(recorder, root, value);
  return recorder.calls;
}

void ExpectEqualUnits(const Por::View::Unit& actual, const Por::View::Unit& expected) {
  EXPECT_TRUE(Por::Util::UnitsEqual(actual, expected))
      << Common::ToUtf8(Por::Util::UnitToText(actual)) << "\nexpected\n"
      << Common::ToUtf8(Por::Util::UnitToText(expected));
}

TEST(ActivityValues, WrittenFields) {
  // "Name" before "UID"; a null optional writes its flag alone.
  EXPECT_EQ(Written(Core::User(), 2), (Strings{"begin Root v2 {Is:StringValue:Core::User}",
                                               "WString Name = ", "WString UID = ",
                                               "begin HasAdminPrivileges", "begin optional_type",
                                               "Bool is_null = true", "end", "end", "end"}));
  Core::User admin;
  admin.UID = u"S-1-5-21";
  admin.Name = u"Ann";
  admin.HasAdminPrivileges = {false, true};
  EXPECT_EQ(Written(admin, 2), (Strings{"begin Root v2 {Is:StringValue:Core::User}",
                                        "WString Name = Ann", "WString UID = S-1-5-21",
                                        "begin HasAdminPrivileges", "begin optional_type",
                                        "Bool is_null = false", "Bool value = true", "end", "end", "end"}));

  EXPECT_EQ(Written(Tol::ActivityTimePeriod{10, -20, 30}, 1),
            (Strings{"begin Root v1 {Is:StringValue:Tol::ActivityTimePeriod}",
                     "Int64 CreationTime / {Measure:StringValue:seconds} = 10",
                     "Int64 StartTime / {Measure:StringValue:seconds} = -20",
                     "Int64 FinishTime / {Measure:StringValue:seconds} = 30", "end"}));
  EXPECT_EQ(Written(Tol::ActivityOrigin{kProcess, kActivity}, 1),
            (Strings{"begin Root v1 {Is:StringValue:Tol::ActivityOrigin}",
                     "Guid ParentProcess = 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
                     "Guid ParentActivity = 11111111-2222-3333-4444-555555555555", "end"}));

  // Field versions 0 leave a serializer's own version alone.
  TolTest::RecordingSerializer versioned;
  versioned.SetVersion(5);
  versioned.calls.clear();
  Core::User::WriteFields(versioned, Core::User());
  EXPECT_EQ(versioned.GetVersion(), 5u);
  EXPECT_EQ(versioned.calls.front(), "WString Name = ");
}

TEST(ActivityValues, MetasAreMadeOnce) {
  EXPECT_EQ(Core::User::GetTypeMeta().get(), Core::User::GetTypeMeta().get());
  ASSERT_EQ(Tol::ActivityTimePeriod::GetFieldMeta().size(), 3u);
  // A field the map does not know gets no meta.
  EXPECT_EQ(Tol::ActivityTimePeriod::GetFieldMeta().count("Other"), 0u);
}

TEST(ActivityValues, UnitFormsOfTheDefaults) {
  ExpectEqualUnits(*Tol::History::Plain::UserToUnit(Core::User(), F()), *UserGolden());
  ExpectEqualUnits(*Tol::History::Plain::OriginToUnit(Tol::ActivityOrigin(), F()), *OriginGolden());
  ExpectEqualUnits(*Tol::History::Plain::PeriodToUnit(Tol::ActivityTimePeriod(), F()), *PeriodGolden());

  // Values other than the defaults land in the same places.
  Core::User user;
  user.Name = u"Ann";
  user.HasAdminPrivileges = {false, false};
  ForwardingFactory forwarding;
  ExpectEqualUnits(*Tol::History::Plain::UserToUnit(user, forwarding),
                   *Root(Comp({{"Name", Str(u"Ann")},
                               {"UID", Str(u"")},
                               {"HasAdminPrivileges",
                                With(With(Bool(false), "IsOptional", Str(u"optional_type")), "is_null", Bool(false))}}),
                         2, u"Core::User"));
  ExpectEqualUnits(*Tol::History::Plain::PeriodToUnit(Tol::ActivityTimePeriod{1, INT64_MIN, INT64_MAX}, F()),
                   *Root(Comp({{"CreationTime", Seconds(1)},
                               {"StartTime", Seconds(INT64_MIN)},
                               {"FinishTime", Seconds(INT64_MAX)}}),
                         1, u"Tol::ActivityTimePeriod"));
}

}  // namespace
