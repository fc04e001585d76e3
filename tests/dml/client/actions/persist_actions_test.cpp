#include "dml/client/actions/persist_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/fake_service.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/fake_post_office.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/paths.h"
#include "por/util/unit_compare.h"

namespace {

using namespace Por::Testing;
using DmlTest::FakePostOffice;
using DmlTest::RecordingRegistry;

Dml::UnitPtr Object(uint32_t n, std::initializer_list<Prop> more = {}) { return DmlTest::KeyedObject(n, more); }
Common::Error Failure(uint32_t code) { return Common::Error::Create(1, code); }

// Records Found and NotFound in order; each completes with the next of `results` (success after).
class RecordingProcessor : public Dml::ObjectProcessor {
 public:
  std::shared_ptr<Async::Job> Found(const Dml::UnitPtr& object, Async::ActionHandler& handler) override {
    calls.push_back("found");
    found.push_back(object);
    return Next(handler);
  }
  std::shared_ptr<Async::Job> NotFound(Async::ActionHandler& handler) override {
    calls.push_back("not found");
    return Next(handler);
  }
  std::vector<std::string> calls;
  std::vector<Dml::UnitPtr> found;
  std::vector<Common::Error> results;

 private:
  std::shared_ptr<Async::Job> Next(Async::ActionHandler& handler) {
    const size_t n = calls.size() - 1;
    return Async::CompleteWithResult(n < results.size() ? results[n] : Common::Error(), handler);
  }
};

Common::Error Process(FakePostOffice& office, const std::shared_ptr<RecordingProcessor>& processor) {
  return DmlTest::RunSync([&](Async::ActionHandler& h) {
    return Dml::ObjectProcessing::ProcessObjects(Dml::ViewSpec(Nil(), nullptr), office, processor, F(), h);
  });
}

TEST(ObjectProcessing, FoundPerObjectInOrderNotFoundOnlyAfterAnEmptyReport) {
  const struct {
    std::vector<Dml::UnitPtr> objects;
    Common::Error report;
    std::vector<std::string> calls;
  } cases[] = {
      {{Object(1), Object(2), Object(3)}, {}, {"found", "found", "found"}},
      {{}, {}, {"not found"}},
      {{}, Failure(0xFC0024), {}},
  };
  for (const auto& c : cases) {
    FakePostOffice office;
    office.objects = c.objects;
    office.result = c.report;
    auto processor = std::make_shared<RecordingProcessor>();
    Common::Error result = Process(office, processor);
    EXPECT_EQ(result.HasCode(0xFC0024), !c.report.IsEmpty());
    EXPECT_EQ(processor->calls, c.calls);
    for (size_t i = 0; i < processor->found.size(); ++i) {
      EXPECT_TRUE(Por::Util::UnitsEqual(*processor->found[i], *c.objects[i]));
    }
  }
}

TEST(ObjectProcessing, AFailingFoundFailsTheJob) {
  FakePostOffice office;
  office.objects = {Object(1), Object(2)};
  auto processor = std::make_shared<RecordingProcessor>();
  processor->results = {Failure(0xFC0025)};
  EXPECT_TRUE(Process(office, processor).HasCode(0xFC0025));
  EXPECT_EQ(processor->calls, (std::vector<std::string>{"found"}));
}

// Each Found completes inside its call: a long report must not grow the stack per object.
TEST(ObjectProcessing, ALongReportProcessedInPlace) {
  FakePostOffice office;
  office.objects.assign(20000, Object(1));
  auto processor = std::make_shared<RecordingProcessor>();
  EXPECT_FALSE(Process(office, processor));
  EXPECT_EQ(processor->calls.size(), 20000u);
}

TEST(PersistActions, WriteObjectUpdatesEvenAnEqualObjectAndRegistersAMissingOne) {
  FakePostOffice office;
  RecordingRegistry registry;
  office.objects = {Object(1)};
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) {
    return Dml::PersistActions::WriteObject(Object(1), office, registry, F(), h);
  }));
  ASSERT_EQ(registry.calls.size(), 1u);
  EXPECT_STREQ(registry.calls[0].operation, "Update");
  EXPECT_TRUE(Por::Util::UnitsEqual(*registry.calls[0].first, *DmlTest::KeyOf(1)));
  // The "EmptyDiff" Nil unit of equal objects (packed: it also carries "PackedDiff").
  EXPECT_TRUE(Por::Util::UnitsEqual(*registry.calls[0].second, *Por::Util::CreatePackedDiff(*Object(1), *Object(1), F())));
  EXPECT_NE(Por::Util::FindUnitByPath(u"^EmptyDiff", *registry.calls[0].second), nullptr);

  office.objects.clear();
  Dml::UnitPtr object = Object(2);
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) {
    return Dml::PersistActions::WriteObject(object, office, registry, F(), h);
  }));
  ASSERT_EQ(registry.calls.size(), 2u);
  EXPECT_STREQ(registry.calls[1].operation, "Register");
  EXPECT_EQ(registry.calls[1].first, object);
}

TEST(PersistActions, StoreNewObjectLeavesAnExistingObject) {
  FakePostOffice office;
  RecordingRegistry registry;
  office.objects = {Object(1, {{"x", DW(1)}})};
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) {
    return Dml::PersistActions::StoreNewObject(Object(1), office, registry, F(), h);
  }));
  EXPECT_TRUE(registry.calls.empty());
  AsyncTest::RecordingHandler handler;
  EXPECT_EQ(DmlTest::ErrorOf([&] {
              Dml::PersistActions::StoreNewObject(Comp({}), office, registry, F(), handler);
            }).GetCode(),
            0xFC000Au);
  EXPECT_EQ(office.reports, 1);
  EXPECT_EQ(handler.Count(), 0);
}

TEST(PersistActions, FindPlainObjectKeepsTheLastFound) {
  FakePostOffice office;
  std::unique_ptr<Por::Construction::Unit> slot = Por::Util::CopyUnit(*Object(9), F());
  auto find = [&] {
    return DmlTest::RunSync([&](Async::ActionHandler& h) {
      return Dml::PersistActions::FindPlainObject(Dml::ViewSpec(Nil(), nullptr), office, slot, F(), h);
    });
  };
  EXPECT_FALSE(find());
  EXPECT_TRUE(Por::Util::UnitsEqual(*slot, *Object(9)));
  office.objects = {Object(1), Object(2)};
  EXPECT_FALSE(find());
  EXPECT_TRUE(Por::Util::UnitsEqual(*slot, *Object(2)));
}

TEST(InformationDeskAdaptor, RefusesSubscribeAndReportsWithoutADesk) {
  Dml::InformationDeskAdaptor adaptor;
  struct : Dml::ReportReader {
    void OnReport(const Por::View::Unit&) override {}
  } reader;
  std::unique_ptr<Dml::Subscription> slot;
  EXPECT_EQ(DmlTest::RunSync([&](Async::ActionHandler& h) {
              return adaptor.Subscribe(Dml::ViewSpec(Nil(), nullptr), reader, slot, h);
            }).GetCode(),
            0xFC0001u);
  EXPECT_EQ(DmlTest::RunSync([&](Async::ActionHandler& h) {
              return adaptor.Report(Dml::ViewSpec(Nil(), nullptr), reader, h);
            }).GetCode(),
            0xFC0001u);
}

}  // namespace
