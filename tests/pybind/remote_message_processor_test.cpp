// A connection's message processor against the test host: a started command answers the activity
// the service started; a cancel ends a command the service holds at once and leaves the access
// point usable; cancels racing the reply get exactly one answer each. Meant for ThreadSanitizer too.
#include "pybind/connectivity/remote_message_processor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "async/errors.h"
#include "binding/access_point_impl.h"
#include "binding/pipe_connector.h"
#include "common/watchdog.h"
#include "dml/client/remote/remote_test_support.h"
#include "support/eventually.h"
#include "support/service_host.h"

namespace PyBind {
namespace {

constexpr char kServices[] = "schema 198:3:1:0 221:3:1:0 271:2:1:0 274:1:1:0 304:5:1:0\nactivity-id "
                             "AC71F17E-0000-0000-0000-00000000000A\n";

Common::Guid Activity() {
  Common::Guid guid;
  EXPECT_TRUE(Common::Guid::Parse(guid, "AC71F17E-0000-0000-0000-00000000000A"));
  return guid;
}

class RemoteMessageProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Host().Started()) << host.Host().Output();
    host.Settings(kServices);
  }
  RemoteMessageProcessor Connect() {
    return RemoteMessageProcessor(Binding::AccessPointImpl::Create(
        35, Binding::MakePipeConnector(u"localhost", 35, 2, Connectivity::ConnectionInfo(), false), nullptr));
  }
  // The file whose existence releases the commands held by "hold-file Process".
  std::string Release() const { return host.SettingsPath() + ".release"; }
  size_t Processed() {
    size_t count = 0;
    for (const std::string& call : host.Calls()) count += call.rfind("call Process ", 0) == 0;
    return count;
  }

  TestSupport::Watchdog watchdog{std::chrono::seconds(240)};
  velrun_test::ServiceHost host;
};

TEST_F(RemoteMessageProcessorTest, ACancelEndsACommandTheServiceHoldsAtOnce) {
  RemoteMessageProcessor processor = Connect();
  Tol::CommandMessage message;
  message.ID = u"m-1";
  Common::Guid activity;
  velrun_test::Completion started;
  processor.StartProcess(message, activity, started);
  ASSERT_FALSE(started.Wait());
  EXPECT_EQ(activity, Activity());

  host.AddSettings("hold-file Process " + Release() + "\n");
  Common::Guid untouched;
  velrun_test::Completion held;
  std::shared_ptr<Async::Job> job = processor.StartProcess(message, untouched, held);
  ASSERT_TRUE(velrun_test::Eventually([&] { return Processed() == 2; }));
  EXPECT_EQ(held.Count(), 0u);
  job->Cancel();  // the service still holds the command: only the cancel can end the call
  EXPECT_EQ(held.Count(), 1u);
  EXPECT_TRUE(Async::IsCancelled(held.Wait()));
  EXPECT_TRUE(untouched.IsNull());

  std::ofstream(Release()).put('x');
  Common::Guid next;
  velrun_test::Completion again;
  processor.StartProcess(message, next, again);
  ASSERT_FALSE(again.Wait());
  EXPECT_EQ(next, Activity());
}

// Whatever the caller hears, it hears once, and an activity only with success.
TEST_F(RemoteMessageProcessorTest, CancelsRacingTheReplyGetOneAnswerEach) {
  RemoteMessageProcessor processor = Connect();
  for (int round = 0; round < 30; ++round) {
    Common::Guid activity;
    velrun_test::Completion done;
    std::shared_ptr<Async::Job> job = processor.StartProcess(Tol::CommandMessage(), activity, done);
    std::this_thread::sleep_for(std::chrono::microseconds(round * 97 % 1500));
    job->Cancel();
    const Common::Error result = done.Wait();
    EXPECT_TRUE(!result || Async::IsCancelled(result)) << std::hex << result.GetCode();
    EXPECT_EQ(activity == Activity(), !result);
    EXPECT_EQ(done.Count(), 1u);
  }
}

}  // namespace
}  // namespace PyBind
