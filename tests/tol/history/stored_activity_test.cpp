// Activities stored as Dml objects through a local database, in memory and in store files, and
// read back with every trait they carried.
#include <gtest/gtest.h>

#include <vector>

#include "common/text.h"
#include "dml/object_key.h"
#include "dml/server/local_database.h"
#include "dml/support/dml_fixtures.h"
#include "fs/temp_dir.h"
#include "por/object_properties.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_to_text.h"
#include "tol/history/activity.h"
#include "tol/history/activity_writer.h"
#include "tol/history/progress.h"

namespace {

using namespace Por::Testing;
namespace Plain = Tol::History::Plain;
using DmlTest::RunSync;

const Common::Guid kId = Common::TextToGuid(std::string("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));

// Clears the property's "Nil", then stores the value keeping the old value's other traits.
void Assign(Plain::Activity& activity, const Por::NameRef& name, const Por::View::Unit& value) {
  Por::Util::ClearPropertyNilTrait(activity.GetUnit(), name);
  Por::Modification::SetPropertySievingIsEmpty(&value, activity.GetUnit(), name, activity.GetFactory());
}

// A running activity with an extended progress, an escalated issue, a nil result and an error as
// its completion result.
Dml::ObjectPtr RunningActivity() {
  Plain::Activity activity(F());
  Assign(activity, Plain::Activity::IDProperty(), *GuidU(kId));
  Assign(activity, Plain::Activity::StateProperty(), *DW(1));
  Plain::ExtendedActivityProgress progress(F());
  Por::Util::ClearPropertyNilTrait(progress.GetUnit(), "BytesSaved");
  Por::Modification::SetPropertySievingIsEmpty(QW(1ull << 40).get(), progress.GetUnit(), "BytesSaved", F());
  Assign(activity, Plain::Activity::ProgressProperty(), progress.GetUnit());
  Assign(activity, Plain::Activity::EscalatedIssueProperty(), *Arr({Str(u"retry?"), DW(3)}));
  Assign(activity, Plain::Activity::ResultProperty(), *Nil());
  Assign(activity, Plain::Activity::CompletionResultProperty(), *Err(0x80004005, "access denied"));
  return Dml::ObjectPtr(activity.CreateUnit());
}

class Collector final : public Dml::ReportReader {
 public:
  void OnReport(const Por::View::Unit& object) override {
    objects.push_back(Dml::ObjectPtr(Por::Util::CopyUnit(object, F())));
  }
  std::vector<Dml::ObjectPtr> objects;
};

struct Store {
  const char* name;
  const char16_t* scheme;
  bool file;
};

class StoredActivity : public testing::TestWithParam<Store> {
 protected:
  Dml::LocalDatabase Open() {
    const Common::WString path = GetParam().file ? Common::FromUtf8(dir_.at("history.db3")) : Common::WString();
    return Dml::OpenLocalDatabase(GetParam().scheme + path, F());
  }

  std::vector<Dml::ObjectPtr> Select(Dml::LocalDatabase& db, UnitPtr pattern) {
    Collector reader;
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) {
      return db.post_office->Report(Dml::ViewSpec(Dml::ObjectPtr(std::move(pattern)), nullptr), reader, h);
    }));
    return reader.objects;
  }

  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Stores, StoredActivity,
                         testing::Values(Store{"InMemory", u"in-memory://", false},
                                         Store{"SqliteV2", u"sqlite-v2://", true},
                                         Store{"FilteredV1", u"filteredv1://", true}),
                         [](const testing::TestParamInfo<Store>& info) { return std::string(info.param.name); });

TEST_P(StoredActivity, ReadsBackAsRegistered) {
  const Dml::ObjectPtr activity = RunningActivity();
  Dml::LocalDatabase db = Open();
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(activity, h); }));

  // An "ID" set by SetGuidProperty loses its "PrimaryKey" with the old value: no key, refused.
  Plain::Activity keyless(F());
  Por::Util::ClearPropertyNilTrait(keyless.GetUnit(), Plain::Activity::IDProperty());
  Por::Modification::SetGuidProperty(kId, keyless.GetUnit(), Plain::Activity::IDProperty(), F());
  const Dml::ObjectPtr refused(keyless.CreateUnit());
  const Common::Error keyless_error = RunSync([&](Async::ActionHandler& h) { return db.editor->Register(refused, h); });
  EXPECT_TRUE(keyless_error.HasCode(0xFC000A)) << Common::ToUtf8(Common::Error::ToText(keyless_error));

  if (GetParam().file) {
    db = Dml::LocalDatabase();
    db = Open();
  }
  const std::vector<Dml::ObjectPtr> found =
      Select(db, With(Comp({{"ID", GuidU(kId)}, {"State", DW(1)}}), "Is", Str(u"Tol::History::Plain::Activity")));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*found[0], *activity))
      << Common::ToUtf8(Por::Util::UnitToText(*found[0])) << "\nregistered\n"
      << Common::ToUtf8(Por::Util::UnitToText(*activity));
  EXPECT_TRUE(Select(db, Comp({{"ID", GuidU(kId)}, {"State", DW(5)}})).empty());

  // Wrapped again, the stored activity answers as the registered one did.
  Plain::Activity read(Por::BaseObjectState(*found[0], &F()));
  EXPECT_TRUE(read.HasID());
  EXPECT_EQ(read.GetID(), kId);
  EXPECT_TRUE(read.HasEscalatedIssue());
  EXPECT_TRUE(Por::Util::UnitsEqual(*read.GetEscalatedIssue(), *Arr({Str(u"retry?"), DW(3)})));
}

// A service's writer keeps each activity's record only until its last change: launched commands,
// ended or left running, leave it holding nothing, and their records stay in the store.
TEST(ActivityWriter, KeepsNothingOfAnActivityItForgot) {
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(u"in-memory://", F());
  Plain::ActivityWriter writer(db.editor, F());
  std::vector<Common::Guid> ids(20);
  for (Common::Guid& id : ids) {
    Common::GuidTemplate::Generate(id);
    ASSERT_FALSE(writer.Start(id, Common::Guid()));
  }
  EXPECT_EQ(writer.Count(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    Common::Error error;
    if (i % 2 == 0) {
      EXPECT_TRUE(writer.Complete(ids[i], nullptr, Common::Error(), error));
      EXPECT_FALSE(error);
    }
    writer.Forget(ids[i]);
  }
  EXPECT_EQ(writer.Count(), 0u);
  Common::Error error;
  EXPECT_FALSE(writer.Complete(ids[1], nullptr, Common::Error(), error)) << "forgotten: nothing is written";
  Collector reader;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return db.post_office->Report(Dml::ViewSpec(Dml::UnitPtr(With(Comp({}), "Is", Str(u"Tol::History::Plain::Activity"))),
                                                nullptr),
                                  reader, h);
  }));
  EXPECT_EQ(reader.objects.size(), ids.size());
}

}  // namespace
