// The C++ row of bench/python/remote_dml_bench.py: selects through the C++ remote post office
// against the test host the script started (its environment names the pipes, the client registry
// and the force-TCP switch), over the pipe ("dml" through the local service browser) and over TCP
// ("zoq" through the agent at "127.0.0.1", logged on as argv[1] with password argv[2]), the roads a
// script's Connection takes.
// Prints "ready ROAD..." once connected (the roads reached), then answers each line "ROAD COUNT
// SECONDS" of its standard input with the seconds per call of selects of COUNT objects (1: by
// "Index", 100: by "Group"), run one after another for about SECONDS after ten to warm up. Every
// select must report COUNT objects. Ends at the end of its input.
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "bench_timing.h"
#include "binding/binder.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "dml/client/remote/remote_post_office.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/properties.h"

namespace {

constexpr uint32_t kObjects = 1000;  // as the script creates them

using UnitPtr = std::unique_ptr<Por::Construction::Unit>;
Por::Construction::InMemoryUnitFactory& F() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

class Counter final : public Dml::ReportReader {
 public:
  void OnReport(const Por::View::Unit&) override { ++count; }
  size_t count = 0;
};

// The script's query n: {"Index": n % 1000} for 1 object, {"Group": n % 10} for 100, with the
// integer type a script's int gets.
Dml::ViewSpec Query(uint32_t count, uint32_t n) {
  UnitPtr pattern = F().CreateComposite();
  if (count == 1) {
    Por::Util::AddProperty(*pattern, "Index", F().CreateSQWord(n % kObjects), F());
  } else {
    Por::Util::AddProperty(*pattern, "Group", F().CreateSQWord(n % 10), F());
  }
  return Dml::ViewSpec(Dml::UnitPtr(std::move(pattern)), nullptr);
}

void Select(Dml::PostOffice& office, const Dml::ViewSpec& view, uint32_t count) {
  Counter counter;
  Async::ActionAdaptor action([&](Async::ActionHandler& h) { return office.Report(view, counter, h); });
  if (Common::Error error = Async::ExecuteSync(action)) {
    throw std::runtime_error(Common::ToUtf8(Common::Error::ToText(error)));
  }
  if (counter.count != count) throw std::runtime_error("a select reported " + std::to_string(counter.count));
}

// Seconds per select, as the script times its own.
double Time(Dml::PostOffice& office, uint32_t count, double seconds) {
  std::vector<Dml::ViewSpec> queries;
  for (uint32_t n = 0; n < kObjects; ++n) queries.push_back(Query(count, n));
  for (uint32_t n = 0; n < 10; ++n) Select(office, queries[n], count);
  const VelrunBench::Stopwatch watch;
  for (uint32_t calls = 0;;) {
    for (int i = 0; i < 10; ++i, ++calls) Select(office, queries[calls % kObjects], count);
    const double elapsed = watch.Elapsed().wall;
    if (elapsed >= seconds) return elapsed / calls;
  }
}

struct Road {
  std::shared_ptr<Binding::AccessPoint> access_point;
  std::unique_ptr<Dml::PostOffice> office;
};

Road Open(std::unique_ptr<Binding::ServiceBrowser> browser, uint32_t code) {
  std::unique_ptr<Binding::AccessPoint> access_point;
  if (Common::Error error = browser->Connect(code, nullptr, access_point)) {
    throw std::runtime_error(Common::ToUtf8(Common::Error::ToText(error)));
  }
  Road road{std::move(access_point), nullptr};
  road.office = Dml::Client::MakeRemotePostOffice(road.access_point);
  return road;
}

}  // namespace

int main(int argc, char** argv) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE) || argc != 3) {
    std::fprintf(stderr, "usage: remote_dml_driver USER PASSWORD (with the message catalogue built)\n");
    return 2;
  }
  try {
    const std::unique_ptr<Binding::Binder> binder = Binding::CreateBinder();
    std::map<std::string, Road> roads;
    std::unique_ptr<Binding::ServiceBrowser> local;
    Common::Error error;
    binder->CreateLocalServiceBrowser(error, 0, local);
    if (error) throw std::runtime_error(Common::ToUtf8(Common::Error::ToText(error)));
    roads["pipe"] = Open(std::move(local), 46);
    Binding::ConnectionTarget target;
    target.ComputerName = "127.0.0.1";
    target.UserName = Common::FromUtf8(argv[1]);
    target.Password = Common::FromUtf8(argv[2]);
    std::unique_ptr<Binding::ServiceBrowser> remote;
    binder->CreateServiceBrowser(error, target, remote);
    try {
      if (error) throw std::runtime_error(Common::ToUtf8(Common::Error::ToText(error)));
      roads["tcp"] = Open(std::move(remote), 35);
    } catch (const std::exception& failed) {
      std::fprintf(stderr, "remote_dml_driver: tcp not reached: %s\n", failed.what());
    }
    std::printf("ready%s%s\n", roads.count("pipe") ? " pipe" : "", roads.count("tcp") ? " tcp" : "");
    std::fflush(stdout);
    std::string road;
    uint32_t count = 0;
    double seconds = 0;
    while (std::cin >> road >> count >> seconds) {
      const auto found = roads.find(road);
      if (found == roads.end() || (count != 1 && count != 100)) throw std::runtime_error("no such row: " + road);
      std::printf("%.9f\n", Time(*found->second.office, count, seconds));
      std::fflush(stdout);
    }
  } catch (const std::exception& failed) {
    std::fprintf(stderr, "remote_dml_driver: %s\n", failed.what());
    return 1;
  }
  return 0;
}
