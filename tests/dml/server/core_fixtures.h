// Helpers of the core-dispatching tests: a fake core whose services log what reaches them, a record
// collection over fixed records, and units that name classes.
#ifndef VELRUN_TESTS_DML_SERVER_CORE_FIXTURES_H_
#define VELRUN_TESTS_DML_SERVER_CORE_FIXTURES_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dml/dml_error.h"
#include "dml/server/activity_monitor.h"
#include "dml/server/core_dispatcher_log.h"
#include "dml/server/core_records.h"
#include "dml/server/managed_core.h"
#include "dml/server_core.h"
#include "dml/support/dml_fixtures.h"

namespace CoreTest {

using namespace Por::Testing;

// A log shared by the fakes: "core1 Register", ...
class CallLog {
 public:
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A core whose services complete at once with success and log each call under its name; its
// registries give ids 100, 101, ... and refuse while `refuse` is set.
class FakeCore : public Dml::ServerCore {
 public:
  FakeCore(std::string name, CallLog& log, Dml::Monitoring::DmlObserverRegistry* monitor = nullptr)
      : name_(std::move(name)), log_(log), monitor_(monitor) {}

  bool refuse = false;
  int shutdowns = 0;
  // What the editor's Register answers.
  Common::Error register_result;

  std::unique_ptr<Dml::ObjectRegistry> CreateObjectEditor() override { return std::make_unique<Editor>(*this); }
  std::unique_ptr<Dml::PostOffice> CreatePostOffice() override { return std::make_unique<Office>(*this); }
  std::unique_ptr<Dml::PostOfficeRegistry> CreatePostOfficeRegistry() override {
    return std::make_unique<OfficeRegistry>(*this);
  }
  std::unique_ptr<Dml::TriggerRegistry> CreateTriggerRegistry() override {
    return std::make_unique<TriggerRegistry>(*this);
  }
  Dml::Monitoring::DmlObserverRegistry* GetDmlActivityMonitor() override { return monitor_; }
  void Shutdown() override { ++shutdowns; }

 private:
  std::shared_ptr<Async::Job> Done(const std::string& call, Async::ActionHandler& handler,
                                   Common::Error result = Common::Error()) {
    log_.Add(name_ + " " + call);
    handler.OnCompletion(std::move(result));
    return nullptr;
  }
  std::shared_ptr<Async::Job> Registered(const std::string& call, uint32_t& id, Async::ActionHandler& handler) {
    if (refuse) return Done(call + " refused", handler, Common::Error::Create(Common::LineTag(), 0xFC0042));
    id = next_id_++;
    return Done(call + " " + std::to_string(id), handler);
  }

  struct Editor : Dml::ObjectRegistry {
    explicit Editor(FakeCore& core) : core(core) {}
    std::shared_ptr<Async::Job> Register(const Dml::UnitPtr&, Async::ActionHandler& h) override {
      return core.Done("Register", h, core.register_result);
    }
    std::shared_ptr<Async::Job> Update(const Dml::UnitPtr&, const Dml::UnitPtr&, Async::ActionHandler& h) override {
      return core.Done("Update", h);
    }
    std::shared_ptr<Async::Job> Unregister(const Dml::UnitPtr&, Async::ActionHandler& h) override {
      return core.Done("Unregister", h);
    }
    FakeCore& core;
  };
  struct Office : Dml::PostOffice {
    explicit Office(FakeCore& core) : core(core) {}
    std::shared_ptr<Async::Job> Subscribe(const Dml::ViewSpec&, Dml::ReportReader&, std::unique_ptr<Dml::Subscription>&,
                                          Async::ActionHandler& h) override {
      return core.Done("Subscribe", h);
    }
    std::shared_ptr<Async::Job> Report(const Dml::ViewSpec&, Dml::ReportReader&, Async::ActionHandler& h) override {
      return core.Done("Report", h);
    }
    FakeCore& core;
  };
  struct OfficeRegistry : Dml::PostOfficeRegistry {
    explicit OfficeRegistry(FakeCore& core) : core(core) {}
    std::shared_ptr<Async::Job> Register(const Dml::ViewSpec&, Dml::PostOffice&, uint32_t& id,
                                         Async::ActionHandler& h) override {
      return core.Registered("RegisterOffice", id, h);
    }
    std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& h) override {
      return core.Done("UnregisterOffice " + std::to_string(id), h);
    }
    FakeCore& core;
  };
  struct TriggerRegistry : Dml::TriggerRegistry {
    explicit TriggerRegistry(FakeCore& core) : core(core) {}
    std::shared_ptr<Async::Job> Register(const Dml::ViewSpec&, std::shared_ptr<Dml::Trigger>, uint32_t& id,
                                         Async::ActionHandler& h) override {
      return core.Registered("RegisterTrigger", id, h);
    }
    std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& h) override {
      return core.Done("UnregisterTrigger " + std::to_string(id), h);
    }
    FakeCore& core;
  };

  const std::string name_;
  CallLog& log_;
  Dml::Monitoring::DmlObserverRegistry* const monitor_;
  uint32_t next_id_ = 100;
};

// A pattern {Is: class}.
inline UnitPtr IsPattern(const Common::WString& class_id) { return With(Comp({}), "Is", Str(class_id)); }

// A configuration serving the given classes (identification patterns {Is: class}).
inline std::shared_ptr<Dml::CoreConfig> ConfigFor(std::initializer_list<Common::WString> classes, int32_t role = 0) {
  auto config = std::make_shared<Dml::CoreConfig>(u"in-memory://");
  for (const Common::WString& class_id : classes) {
    config->identifications.push_back(std::make_shared<Dml::ObjectIdentification>(class_id, u"ID", &F()));
  }
  config->role = role;
  return config;
}

// A key of KeyedObject(n) carrying "Type" = `type` (none when null).
inline UnitPtr TypedKey(uint32_t n, UnitPtr type) {
  UnitPtr key = DmlTest::KeyOf(n);
  if (type) Trait(*key, "Type", std::move(type));
  return key;
}

// {"ID": TypedKey(n, Str(class))}.
inline Dml::UnitPtr ObjectOf(uint32_t n, const Common::WString& class_id) {
  return Dml::UnitPtr(Comp({{"ID", TypedKey(n, Str(class_id))}}));
}

// Fixed records; FindCore as the dispatcher's: the one match, else the record of id 0.
class TestRecords : public Dml::CoreRecordCollection {
 public:
  void Add(uint32_t id, std::shared_ptr<Dml::ManagedCore> core, std::shared_ptr<Dml::CoreConfig> config) {
    records_.push_back(std::make_shared<Dml::CoreRecord>(id, std::move(core), std::move(config)));
  }
  std::shared_ptr<Dml::CoreRecord> FindCore(const std::shared_ptr<Dml::CoreMatcher>& matcher) override {
    Dml::CoreRecordFinder finder(matcher);
    ForEach(finder);
    if (finder.Found()) return finder.Found();
    for (const auto& record : records_) {
      if (record->id == 0) return record;
    }
    throw Common::Error::Create(Common::LineTag(), Dml::ErrorCode::kGeneral);
  }
  void ForEach(Dml::CoreRecordConsumer& consumer) override {
    for (const auto& record : records_) consumer.OnCoreRecord(record);
  }

 private:
  std::vector<std::shared_ptr<Dml::CoreRecord>> records_;
};

// For calls that must throw before they start anything.
class NeverCalled : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error) override { ADD_FAILURE() << "handler called"; }
};

// Logs the operations written to it as "operation" lines.
class RecordingLogger : public Dml::CoreDispatcherLogger {
 public:
  void LogUnit(std::string_view op, const Por::View::Unit&) override { log.Add(std::string(op) + " unit"); }
  void LogViewSpec(std::string_view op, const Dml::ViewSpec&) override { log.Add(std::string(op) + " spec"); }
  void LogIndex(std::string_view op, uint32_t index) override { log.Add(std::string(op) + " " + std::to_string(index)); }
  void LogCore(std::string_view op, const std::shared_ptr<Dml::CoreRecord>& r) override {
    log.Add(std::string(op) + " " + std::to_string(r->id));
  }
  void LogDuration(std::string_view op, const int64_t&) override { log.Add(std::string(op)); }
  void Log(std::string_view op) override { log.Add(std::string(op)); }
  CallLog log;
};

}  // namespace CoreTest

#endif  // VELRUN_TESTS_DML_SERVER_CORE_FIXTURES_H_
