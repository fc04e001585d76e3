// Test support of the remote Dml client: the test host with its ViewManager at version 1, access
// points to it over its pipe or its --packet-port, a handler that records its results and a reader
// that logs what it receives as one-line construction text.
#ifndef VELRUN_TESTS_DML_CLIENT_REMOTE_REMOTE_TEST_SUPPORT_H_
#define VELRUN_TESTS_DML_CLIENT_REMOTE_REMOTE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/action.h"
#include "binding/access_point_impl.h"
#include "binding/pipe_connector.h"
#include "common/text.h"
#include "common/watchdog.h"
#include "dml/readers.h"
#include "por/util/construction_text.h"
#include "support/eventually.h"
#include "support/service_host.h"
#include "support/tcp_test_connector.h"

namespace velrun_test {

// The family pipe, the host's plain --packet-port, and TCP through the host's agent
// (support/agent_road.h).
enum class Road { kPipe, kTcp, kAgent };

inline std::string RoadText(Road road) { return road == Road::kPipe ? "Pipe" : road == Road::kTcp ? "Tcp" : "Agent"; }

inline std::string RoadName(const ::testing::TestParamInfo<Road>& info) { return RoadText(info.param); }

// A unit's construction text on one line.
inline std::string OneLine(const Por::View::Unit& unit) {
  std::string text;
  for (const char c : Common::ToUtf8(UnitConstructorFormat::WriteUnitConstructionText(unit))) {
    if (c == '\n') continue;
    if (c == ' ' && (text.empty() || text.back() == ' ' || text.back() == ')')) continue;
    text += c;
  }
  return text;
}

class Completion final : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    if (then) then(result);
    std::lock_guard<std::mutex> hold(mutex_);
    results_.push_back(result);
    thread_ = std::this_thread::get_id();
    done_.notify_all();
  }
  // The first result; 0xDEAD after 30 s without one.
  Common::Error Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!done_.wait_for(hold, std::chrono::seconds(30), [&] { return !results_.empty(); }))
      return Common::Error::Create(0, 0xDEAD);
    return results_.front();
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return results_.size();
  }
  std::thread::id Thread() {
    std::lock_guard<std::mutex> hold(mutex_);
    return thread_;
  }

  // Runs first, on the completing thread.
  std::function<void(const Common::Error&)> then;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<Common::Error> results_;
  std::thread::id thread_;
};

// Logs "report TEXT", "created TEXT", "updated KEY PATCH", "deleted KEY"; throws at the call
// numbered `throw_at` (from 0).
class LoggingReader final : public Dml::ReportReader, public Dml::SubscriptionReader {
 public:
  void OnReport(const Por::View::Unit& object) override { Log("report " + OneLine(object)); }
  void OnCreated(const Por::View::Unit& object) override { Log("created " + OneLine(object)); }
  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit& patch) override {
    Log("updated " + OneLine(key) + " " + OneLine(patch));
  }
  void OnDeleted(const Por::View::Unit& key) override { Log("deleted " + OneLine(key)); }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  int throw_at = -1;

 private:
  void Log(const std::string& line) {
    int index;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      lines_.push_back(line);
      index = static_cast<int>(lines_.size()) - 1;
    }
    if (index == throw_at) throw std::runtime_error("reader refused");
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The host, and access points to it over the road of the test's parameter.
class RemoteDmlTest : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override { ASSERT_TRUE(host.Host().Started()) << host.Host().Output(); }

  // Settings of the services with the ViewManager at version 1, then an access point to them; the
  // calls of the connection's start are forgotten.
  std::shared_ptr<Binding::AccessPoint> Connect(const std::string& settings = "") {
    Script(settings);
    std::unique_ptr<Binding::Connector> connector =
        GetParam() == Road::kPipe
            ? Binding::MakePipeConnector(u"localhost", 46, 2, Connectivity::ConnectionInfo(), false)
            : MakeTcpTestConnector(host.Host().Port("packet"));
    std::shared_ptr<Binding::AccessPoint> access_point = Binding::AccessPointImpl::Create(46, std::move(connector), nullptr);
    host.ClearCalls();
    return access_point;
  }
  void Script(const std::string& settings) { host.Settings("view-version 1\n" + settings); }
  // The file whose existence releases the calls held by "hold-file METHOD FILE", and its creation.
  std::string Release() const { return host.SettingsPath() + ".release"; }
  void Unblock() { std::ofstream(Release()).put('x'); }

  // The recorded calls that start with `prefix`.
  std::vector<std::string> CallsOf(const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& call : host.Calls())
      if (call.rfind(prefix, 0) == 0) found.push_back(call);
    return found;
  }
  bool Sees(const std::string& line, int seconds = 10) {
    return Eventually([&] {
      for (const std::string& call : host.Calls())
        if (call == line) return true;
      return false;
    }, seconds);
  }

  TestSupport::Watchdog watchdog{std::chrono::seconds(240)};
  ServiceHost host;
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_DML_CLIENT_REMOTE_REMOTE_TEST_SUPPORT_H_
