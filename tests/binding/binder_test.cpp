// The binder: the port split of a target's computer name, the browsers it makes, the shared computer
// browser, and a service process reached by its pipe name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binding/binder.h"
#include "common/text.h"
#include "network/computer_browser.h"
#include "network/pipe_listener.h"
#include "binding/recording_owner.h"
#include "support/test_host.h"

namespace Binding {
namespace {

TEST(SplitComputerPort, Table) {
  struct Case {
    const char* name;
    const char* computer;  // the name afterwards
    uint32_t port;         // the port afterwards; 7 is the target's own
  };
  const Case cases[] = {
      {"host:9000", "host", 9000},
      {"host", "host", 7},
      {"host:", "host:", 7},
      {"host:0", "host:0", 7},
      {"host:000", "host:000", 7},
      {"host:90ab", "host:90ab", 7},
      {"host:9000 ", "host:9000 ", 7},  // nothing may follow the digits
      {"host:+9000", "host:+9000", 7},
      {"host:-1", "host:-1", 7},
      {"host:0x10", "host:0x10", 7},
      {"host: \t9000", "host", 9000},  // leading blanks are skipped
      {"host:  ", "host:  ", 7},
      {"host:65535", "host", 65535},
      {"host:65536", "host:65536", 7},  // no port: it would be cut to port 0
      {"host:106936", "host:106936", 7},
      {"host:4294967295", "host:4294967295", 7},
      {"host:4294967296", "host:4294967296", 7},
      {"host:99999999999999999999999", "host:99999999999999999999999", 7},
      {"host:0009", "host", 9},
      {":9000", "", 9000},
      {"fd00:1234::1", "fd00:1234::1", 7},  // IPv6 literals stay whole
      {"::1", "::1", 7},
      {"fe80::1:80", "fe80::1:80", 7},
      {"[::1]:443", "[::1]:443", 7},
      {"tcp://host:9000", "tcp://host:9000", 7},  // the scheme's colon comes first
  };
  for (const Case& c : cases) {
    std::string computer = c.name;
    uint32_t port = 7;
    const bool split = SplitComputerPort(computer, port);
    EXPECT_EQ(split, computer != c.name) << c.name;
    EXPECT_EQ(computer, c.computer) << c.name;
    EXPECT_EQ(port, c.port) << c.name;
  }
}

TEST(BinderTest, ServiceBrowsersTakeThePortAfterTheName) {
  struct Case {
    const char* name;
    const char* computer;
    const char* display;  // the target's own port is 7
  };
  const Case cases[] = {
      {"host:9000", "host", "host:9000"},
      {"host:0", "host:0", "host:0:7"},
      {"host:106936", "host:106936", "host:106936:7"},  // no port: the name stays whole
      {"fd00:1234::1", "fd00:1234::1", "fd00:1234::1:7"},
  };
  std::unique_ptr<Binder> binder = CreateBinder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionTarget target;
    target.ComputerName = c.name;
    target.Port = 7;
    Common::Error error;
    std::unique_ptr<ServiceBrowser> browser;
    binder->CreateServiceBrowser(error, target, browser);
    ASSERT_FALSE(error);
    auto* remote = dynamic_cast<ServiceBrowserImpl*>(browser.get());
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->GetTargetComputerName(), c.computer);
    EXPECT_EQ(Common::ToUtf8(remote->GetDisplayName()), c.display);
    EXPECT_EQ(target.ComputerName, c.name);  // the caller's target is not changed
  }

  Common::Error error;
  std::unique_ptr<ServiceBrowser> local;
  binder->CreateLocalServiceBrowser(error, 1, local);
  ASSERT_FALSE(error);
  EXPECT_NE(dynamic_cast<LocalServiceBrowserImpl*>(local.get()), nullptr);
}

// A barrier for a fixed number of threads, used again round after round.
class Barrier {
 public:
  explicit Barrier(int count) : count_(count) {}
  void Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    const int round = round_;
    if (++arrived_ == count_) {
      arrived_ = 0;
      ++round_;
      all_.notify_all();
      return;
    }
    all_.wait(hold, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  const int count_;
  int arrived_ = 0;
  int round_ = 0;
};

TEST(SharedComputerBrowserTest, OneWhileAnyHolderKeepsItANewOneAfterAllLetGo) {
  std::weak_ptr<ComputerBrowser> first;
  {
    std::shared_ptr<ComputerBrowser> a = GetSharedComputerBrowser();
    std::shared_ptr<ComputerBrowser> b = GetSharedComputerBrowser();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    first = a;
  }
  EXPECT_TRUE(first.expired());
  std::shared_ptr<ComputerBrowser> second = GetSharedComputerBrowser();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetSharedComputerBrowser(), second);
}

// Threads take the browser at once, check they all hold the same one, and let go at once; between
// rounds some let go while others take the next.
TEST(SharedComputerBrowserTest, ThreadsTakingAndDroppingAtOnceShareOne) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  Barrier barrier(kThreads);
  std::vector<ComputerBrowser*> held(kThreads);
  std::vector<int> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::shared_ptr<ComputerBrowser> mine = GetSharedComputerBrowser();
        held[t] = mine.get();
        barrier.Wait();  // every thread holds one
        for (ComputerBrowser* other : held) mismatches[t] += other != mine.get();
        barrier.Wait();  // every thread has compared
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

// Family 43 has no pipe of its own: only the explicit name reaches a pipe (here the host's ZOQ one).
TEST(BinderTest, AServiceProcessByItsPipeName) {
  velrun_test::TestHost host;
  ASSERT_TRUE(host.Started()) << host.Output();
  ::setenv(Network::kPipeDirSetting, host.PipeDir().c_str(), 1);
  velrun_test::RecordingOwner owner;
  Common::Error error;
  std::unique_ptr<AccessPoint> access_point;
  CreateBinder()->CreateProcessAccessPoint(error, "local_zoq_pipe", &owner, access_point);
  ::unsetenv(Network::kPipeDirSetting);
  ASSERT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
  ASSERT_NE(access_point, nullptr);
  EXPECT_EQ(access_point->GetComponentId(), 43u);
  EXPECT_EQ(owner.connected, std::vector<AccessPoint*>{access_point.get()});
}

}  // namespace
}  // namespace Binding
