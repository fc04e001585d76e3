// The remote object registry against the test host's ObjectManager, and the edits by pattern over
// the remote pair (post office and registry), over the host's pipe and its --packet-port.
#include "dml/client/remote/remote_object_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dml/client/operations/delete_by_pattern.h"
#include "dml/client/remote/remote_post_office.h"
#include "dml/client/remote/remote_test_support.h"
#include "por/in_memory_unit_factory.h"
#include "por/unit_fixtures.h"
#include "pycommon/dml/dml_actions.h"

namespace Dml {
namespace Client {
namespace {

using Por::Testing::Comp;
using Por::Testing::DW;
using Por::Testing::Str;
using velrun_test::Completion;
using velrun_test::Road;

class RemoteObjectRegistryTest : public velrun_test::RemoteDmlTest {
 protected:
  Por::Construction::UnitFactory& Factory() { return *Por::Construction::InMemoryUnitFactory::Instance(); }
};

INSTANTIATE_TEST_SUITE_P(Roads, RemoteObjectRegistryTest, ::testing::Values(Road::kPipe, Road::kTcp),
                         velrun_test::RoadName);

TEST_P(RemoteObjectRegistryTest, EditsReachTheServiceWithTheUnitsAsTheyWereAtTheCall) {
  std::unique_ptr<ObjectRegistry> registry = MakeRemoteObjectRegistry(Connect(), Factory());
  std::vector<std::shared_ptr<Async::Job>> jobs;
  Completion registered, updated, unregistered;
  {
    // The caller's units go as soon as each call returns.
    UnitPtr object(Comp({{"name", Str(u"o")}}));
    jobs.push_back(registry->Register(object, registered));
    UnitPtr key(DW(1));
    UnitPtr patch(DW(2));
    jobs.push_back(registry->Update(key, patch, updated));
    jobs.push_back(registry->Unregister(key, unregistered));
  }
  EXPECT_FALSE(registered.Wait());
  EXPECT_FALSE(updated.Wait());
  EXPECT_FALSE(unregistered.Wait());
  EXPECT_TRUE(Sees("call RegisterObject object=.Composite().Property(\"name\").String(\"o\").End().End()"));
  EXPECT_TRUE(Sees("call UpdateObject objectId=.DWord(1).End() patch=.DWord(2).End()"));
  EXPECT_TRUE(Sees("call UnregisterObject objectId=.DWord(1).End()"));

  // The service's refusal reaches the handler unchanged.
  Script("fail UpdateObject 0xFC001B\n");
  Completion refused;
  jobs.push_back(registry->Update(UnitPtr(DW(1)), UnitPtr(DW(3)), refused));
  EXPECT_EQ(refused.Wait().GetCode(), 0xFC001Bu);
}

// Without an explicit limit a remote report asks for 2000 objects at most; the edits by pattern
// must state theirs, or a service that honours it would end them early.
TEST_P(RemoteObjectRegistryTest, DeleteByPatternCountsEveryMatchAndRegistersAllPages) {
  std::shared_ptr<Binding::AccessPoint> access_point = Connect("matches 2500\n");
  RemotePostOffice office(access_point);
  std::unique_ptr<ObjectRegistry> registry = MakeRemoteObjectRegistry(access_point, Factory());
  Completion done;
  std::shared_ptr<Async::Job> job = DeleteByPattern::Run(
      ViewSpec(UnitPtr(Comp({{"Is", Str(u"thing")}})), nullptr), office, *registry, Factory(), done);
  ASSERT_FALSE(done.Wait());

  const std::vector<std::string> reports = CallsOf("call OpenStaticView");
  ASSERT_EQ(reports.size(), 26u);
  EXPECT_NE(reports[0].find("\"Counter\""), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("\"LimitOptions\").DWord(4294967295)"), std::string::npos) << reports[0];
  for (size_t page = 1; page < reports.size(); ++page)
    EXPECT_NE(reports[page].find("\"LimitOptions\").DWord(100)"), std::string::npos) << reports[page];
  EXPECT_EQ(CallsOf("call RegisterObject").size(), 25u);
}

TEST_P(RemoteObjectRegistryTest, UpdateByPatternReportsEveryMatch) {
  std::shared_ptr<Binding::AccessPoint> access_point = Connect("matches 3\n");
  RemotePostOffice office(access_point);
  std::unique_ptr<ObjectRegistry> registry = MakeRemoteObjectRegistry(access_point, Factory());
  PyBind::UpdateByPatternAction update(ViewSpec(UnitPtr(Comp({{"Is", Str(u"thing")}})), nullptr), UnitPtr(DW(0)),
                                       office, *registry, Factory());
  Completion done;
  std::shared_ptr<Async::Job> job = update.Execute(done);
  ASSERT_FALSE(done.Wait());
  const std::vector<std::string> reports = CallsOf("call OpenStaticView");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("\"LimitOptions\").DWord(4294967295)"), std::string::npos) << reports[0];
  EXPECT_EQ(CallsOf("call UpdateObject").size(), 3u);
}

}  // namespace
}  // namespace Client
}  // namespace Dml
