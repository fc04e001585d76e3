// Shared pieces of the activity listening tests: activity records built from a few fields, a
// writer that stores them through a local database, and a listener that logs what it is told.
#ifndef VELRUN_TESTS_TOL_LISTENING_LISTENING_FIXTURES_H_
#define VELRUN_TESTS_TOL_LISTENING_LISTENING_FIXTURES_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "dml/object_key.h"
#include "dml/server/local_database.h"
#include "dml/support/dml_fixtures.h"
#include "fs/temp_dir.h"
#include "por/object_properties.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/unit_to_text.h"
#include "tol/history/activity.h"
#include "tol/listening/activity_listener.h"

namespace TolTest {

using namespace Por::Testing;
using Plain = Tol::History::Plain::Activity;
using DmlTest::RunSync;

inline Common::Guid Id(uint32_t n) {
  Common::Guid id;
  id.data1 = n;
  return id;
}

// The fields a test sets, chained: Record(1).State(DW(2)).Issue(Arr({...})). A field left unset
// keeps the class default (Nil).
struct Record {
  using Value = std::shared_ptr<Por::Construction::Unit>;
  explicit Record(uint32_t n = 1) : id(n) {}
  Record& State(Value v) { return state = std::move(v), *this; }
  Record& Progress(Value v) { return progress = std::move(v), *this; }
  Record& Result(Value v) { return result = std::move(v), *this; }
  Record& Issue(Value v) { return issue = std::move(v), *this; }
  Record& Solution(Value v) { return solution = std::move(v), *this; }
  Record& Completion(Value v) { return completion = std::move(v), *this; }
  Record& NilId() { return nil_id = true, *this; }

  uint32_t id;
  Value state = DW(1);
  Value progress, result, issue, solution, completion;
  bool nil_id = false;  // "ID" keeps its "Nil"
};

// Clears the property's "Nil", then stores the value keeping the old value's other traits.
inline void Assign(Plain& activity, const Por::NameRef& name, const Por::View::Unit& value) {
  Por::Util::ClearPropertyNilTrait(activity.GetUnit(), name);
  Por::Modification::SetPropertySievingIsEmpty(&value, activity.GetUnit(), name, activity.GetFactory());
}

inline UnitPtr MakeActivityUnit(const Record& record) {
  Plain activity(F());
  if (record.nil_id) {
    Por::Modification::SetPropertySievingIsEmpty(GuidU(Id(record.id)).get(), activity.GetUnit(), Plain::IDProperty(), F());
  } else {
    Assign(activity, Plain::IDProperty(), *GuidU(Id(record.id)));
  }
  const std::pair<const Por::NameRef&, const Record::Value&> fields[] = {
      {Plain::StateProperty(), record.state},
      {Plain::ProgressProperty(), record.progress},
      {Plain::ResultProperty(), record.result},
      {Plain::EscalatedIssueProperty(), record.issue},
      {Plain::EscalationSolutionProperty(), record.solution},
      {Plain::CompletionResultProperty(), record.completion},
  };
  for (const auto& field : fields) {
    if (field.second) Assign(activity, field.first, *field.second);
  }
  return activity.CreateUnit();
}

inline Dml::UnitPtr MakeActivity(const Record& record) { return Dml::UnitPtr(MakeActivityUnit(record)); }

// Stores activity records: the first Put of an id registers it, later ones send the diff from the
// record put before.
class ActivityWriter {
 public:
  explicit ActivityWriter(Dml::ObjectRegistry& editor) : editor_(editor) {}

  void Put(const Record& record) { Put(MakeActivity(record)); }
  void Put(const Dml::UnitPtr& object) {
    const Dml::UnitPtr key(Por::Util::CopyUnit(Dml::GetObjectKey(*object), F()));
    const uint32_t n = Por::Util::GetUnitValue<Common::Guid>(*key).data1;
    auto last = written_.find(n);
    Common::Error error;
    if (last == written_.end()) {
      error = RunSync([&](Async::ActionHandler& h) { return editor_.Register(object, h); });
    } else {
      const Dml::UnitPtr diff(Por::Util::CreatePackedDiff(*last->second, *object, F()));
      error = RunSync([&](Async::ActionHandler& h) { return editor_.Update(key, diff, h); });
    }
    ASSERT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
    written_[n] = object;
  }
  void Delete(uint32_t n) {
    const Dml::UnitPtr key(Por::Util::CopyUnit(Dml::GetObjectKey(*written_.at(n)), F()));
    const Common::Error error = RunSync([&](Async::ActionHandler& h) { return editor_.Unregister(key, h); });
    ASSERT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
    written_.erase(n);
  }

 private:
  Dml::ObjectRegistry& editor_;
  std::map<uint32_t, Dml::UnitPtr> written_;
};

// Logs "<event> <first group of the id>" per call ("failure <code>" for OnListenFailure) and keeps
// a copy of each value it is handed, under the same index.
class RecordingListener : public Runtime::ActivityListener {
 public:
  void OnInInterest(const Plain& activity) override {
    Plain copy(Por::BaseObjectState(activity.GetUnit(), &F()));
    Log("in", copy.HasID() ? copy.GetID() : Id(0xFFFFFFFF), nullptr);
  }
  void OnStarted(const Common::Guid& id) override { Log("started", id, nullptr); }
  void OnCompleted(const Common::Guid& id) override { Log("completed", id, nullptr); }
  void OnProgress(const Common::Guid& id, const Por::View::Unit& v) override { Log("progress", id, &v); }
  void OnResult(const Common::Guid& id, const Por::View::Unit& v) override { Log("result", id, &v); }
  void OnCompletion(const Common::Guid& id, const Por::View::Unit& v) override { Log("completion", id, &v); }
  void OnEscalate(const Common::Guid& id, const Por::View::Unit& v) override { Log("escalate", id, &v); }
  void OnResume(const Common::Guid& id, const Por::View::Unit& v) override { Log("resume", id, &v); }
  void OnListenFailure(const Common::Error& error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    failures.push_back(error);
    log_.push_back("failure");
    values_.emplace_back();
    changed_.notify_all();
  }
  void OnOutOfInterest(const Common::Guid& id) override { Log("out", id, nullptr); }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  // The value handed with entry `index` of the log (null for events without one).
  std::shared_ptr<const Por::View::Unit> Value(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.at(index);
  }
  // Waits until the log holds `entry`; false after a generous guard against a hang.
  bool WaitFor(const std::string& entry) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const std::string& e : log_) {
        if (e == entry) return true;
      }
      return false;
    });
  }
  std::vector<Common::Error> failures;

 private:
  void Log(const char* event, const Common::Guid& id, const Por::View::Unit* value) {
    std::shared_ptr<const Por::View::Unit> copy;
    if (value != nullptr) copy = Por::Util::CopyUnit(*value, F());
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(std::string(event) + " " + std::to_string(id.data1));
    values_.push_back(std::move(copy));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::vector<std::shared_ptr<const Por::View::Unit>> values_;
};

// A job's handler: counts its calls and keeps the last result.
class CompletionWaiter : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = std::move(result);
    ++calls_;
    done_.notify_all();
  }
  // The result; fails the test after a generous guard against a hang.
  Common::Error Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_TRUE(done_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_ > 0; })) << "no completion";
    return result_;
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  Common::Error result_;
  int calls_ = 0;
};

inline std::string Text(const Common::Error& error) { return Common::ToUtf8(Common::Error::ToText(error)); }

// The stores a listen is run on: in memory, and a second-schema file whose finished activities
// move to the "History" store.
struct Store {
  const char* name;
  const char16_t* scheme;
  bool file;
};

inline const Store kStores[] = {
    {"InMemory", u"in-memory://", false},
    {"SqliteV2SplitHistory", u"sqlite-v2://", true},
};

inline Dml::LocalDatabase OpenStore(const Store& store, TempDir& dir) {
  Common::WString descriptor = store.scheme;
  if (store.file) descriptor += Common::FromUtf8(dir.at("history.db3")) + u"#Feature=SplitHistory";
  return Dml::OpenLocalDatabase(descriptor, F());
}

// Every activity record.
inline Dml::ViewSpec AllActivities(UnitPtr options = nullptr) {
  return Dml::ViewSpec(Dml::UnitPtr(With(Comp({}), "Is", Str(u"Tol::History::Plain::Activity"))),
                       options ? Dml::UnitPtr(std::move(options)) : nullptr);
}

}  // namespace TolTest

#endif  // VELRUN_TESTS_TOL_LISTENING_LISTENING_FIXTURES_H_
