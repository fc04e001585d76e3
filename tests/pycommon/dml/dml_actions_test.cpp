#include "pycommon/dml/dml_actions.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "async/job_control.h"
#include "common/text.h"
#include "dml/object_key.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/fake_post_office.h"
#include "por/unit_fixtures.h"

namespace {

using namespace Por::Testing;

class Collector : public Dml::ReportReader {
 public:
  void OnReport(const Por::View::Unit& object) override { ids.push_back(Dml::GetObjectId(object)); }
  std::vector<Common::Guid> ids;
};

Dml::UnitPtr Object(uint32_t n, bool source) {
  UnitPtr object = DmlTest::KeyedObject(n);
  if (source) Trait(*object, "Source", Str(u"here"));
  return Dml::UnitPtr(std::move(object));
}

TEST(SelectAction, TheSyncSiteExpectationFiltersTheReport) {
  DmlTest::FakePostOffice office;
  office.objects = {Object(1, true), Object(2, false), Object(3, true)};
  struct Row {
    int32_t syncsite;
    size_t count;
  };
  for (const Row& row : {Row{PyBind::kSyncSiteNone, 3}, Row{PyBind::kSyncSiteSource, 2},
                         Row{PyBind::kSyncSiteNoSource, 1}}) {
    Collector sink;
    PyBind::SelectAction action(Dml::ViewSpec(Dml::UnitPtr(Comp({})), nullptr), row.syncsite, office, sink);
    EXPECT_FALSE(Async::ExecuteSync(action));
    EXPECT_EQ(sink.ids.size(), row.count) << row.syncsite;
  }
}

TEST(SyncSite, ATraitSourceBelowTheRootDoesNotCount) {
  UnitPtr object = Comp({{"Inner", With(Comp({}), "Source", Nil())}});
  EXPECT_FALSE(PyBind::PassesSyncSite(PyBind::kSyncSiteSource, *object));
  EXPECT_TRUE(PyBind::PassesSyncSite(PyBind::kSyncSiteNoSource, *object));
}

TEST(SyncSite, TheRefusalIsAnInvalidViewSpecOverAnInvalidArgument) {
  const Common::Error error = PyBind::MakeSyncSiteRefusedError(1);
  EXPECT_EQ(error.GetCode(), 0x01FA001Bu);
  EXPECT_EQ(error.GetCause().GetCode(), 0x01FA0004u);
  EXPECT_EQ(Common::ToUtf8(error.GetCause().GetText()),
            "DML operation does not support view spec with sync site expectations.");
}

// Update by pattern: one update per reported object, by its key; a keyless object fails the run
// and the objects updated before it keep their change.
TEST(UpdateByPatternAction, UpdatesEachObjectByItsKeyUntilOneFails) {
  DmlTest::FakePostOffice office;
  office.objects = {Object(1, false), Dml::UnitPtr(Comp({{"n", DW(9)}})), Object(3, false)};
  DmlTest::RecordingRegistry registry;
  const Dml::UnitPtr diff(F().CreateNil());
  PyBind::UpdateByPatternAction action(Dml::ViewSpec(Dml::UnitPtr(Comp({})), nullptr), diff, office, registry, F());
  const Common::Error result = Async::ExecuteSync(action);
  EXPECT_TRUE(result.HasCode(0xFC000A)) << Common::ToUtf8(result.GetText());
  ASSERT_EQ(registry.calls.size(), 1u);
  EXPECT_STREQ(registry.calls[0].operation, "Update");
  EXPECT_EQ(Dml::GetIdByKey(*registry.calls[0].first), Dml::GetObjectId(*office.objects[0]));
  EXPECT_EQ(registry.calls[0].second, diff);
}

TEST(CreateObjectAction, ModeNewRegistersWithoutLookingUp) {
  DmlTest::FakePostOffice office;
  office.objects = {Object(1, false)};
  DmlTest::RecordingRegistry registry;
  PyBind::CreateObjectAction action(Object(1, false), PyBind::kCreateNew, office, registry, F());
  EXPECT_FALSE(Async::ExecuteSync(action));
  EXPECT_EQ(office.reports, 0);
  ASSERT_EQ(registry.calls.size(), 1u);
  EXPECT_STREQ(registry.calls[0].operation, "Register");
}

// A keyless object fails a create that looks its key up with the Dml error itself.
TEST(CreateObjectAction, AKeylessObjectFailsWithTheDmlError) {
  DmlTest::FakePostOffice office;
  DmlTest::RecordingRegistry registry;
  for (uint8_t mode : {PyBind::kCreateIfNotExist, PyBind::kCreateOrReplace}) {
    PyBind::CreateObjectAction action(Dml::UnitPtr(Comp({{"n", DW(1)}})), mode, office, registry, F());
    EXPECT_EQ(Async::ExecuteSync(action).GetCode(), 0xFC000Au) << int(mode);
  }
  EXPECT_TRUE(registry.calls.empty());
}

}  // namespace
