// A report and subscription reader for the decorator tests: logs "report 3", "created 3",
// "updated 3", "deleted 3" (the Guid key number of the unit, or its "n") with the thread of each
// call, notes how many calls ran at once, and runs a hook before each call returns (which may
// throw).
#ifndef VELRUN_TESTS_DML_SUPPORT_RECORDING_READER_H_
#define VELRUN_TESTS_DML_SUPPORT_RECORDING_READER_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dml/readers.h"
#include "por/unit_value.h"
#include "por/util/properties.h"
#include "por/util/value_access.h"
#include "por/view.h"

namespace DmlTest {

class RecordingReader : public Dml::ReportReader, public Dml::SubscriptionReader {
 public:
  void OnReport(const Por::View::Unit& object) override { Call("report", object); }
  void OnCreated(const Por::View::Unit& object) override { Call("created", object); }
  void OnUpdated(const Por::View::Unit& first, const Por::View::Unit&) override { Call("updated", first); }
  void OnDeleted(const Por::View::Unit& unit) override { Call("deleted", unit); }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  std::vector<const Por::View::Unit*> Units() {
    std::lock_guard<std::mutex> lock(mutex_);
    return units_;
  }
  int MostAtOnce() const { return most_; }

  // Called with the index of the call (from 0), before the call returns.
  std::function<void(size_t)> hook;
  // Keeps each call busy this long, so that calls that could overlap do.
  std::chrono::microseconds linger{0};

  // The key number of KeyedObject(n) or KeyOf(n): the Guid's first field.
  static uint32_t Number(const Por::View::Unit& unit) {
    if (const Por::View::Unit* id = FindId(unit)) return Por::Util::GetUnitValue<Common::Guid>(*id).data1;
    return Por::Util::GetUnitValue<Common::Guid>(unit).data1;
  }

 private:
  static const Por::View::Unit* FindId(const Por::View::Unit& unit) {
    const Por::View::Unit* found = nullptr;
    Por::Util::WithComposite(unit, [&](const Por::View::CompositeValue& composite) {
      if (const Por::View::Property* id = Por::Util::FindPropertyInValue(composite, "ID")) found = &id->GetUnit();
    });
    return found;
  }

  void Call(const char* what, const Por::View::Unit& unit) {
    const int now = ++inside_;
    int most = most_.load();
    while (now > most && !most_.compare_exchange_weak(most, now)) {
    }
    size_t index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = log_.size();
      log_.push_back(std::string(what) + " " + std::to_string(Number(unit)));
      threads_.push_back(std::this_thread::get_id());
      units_.push_back(&unit);
    }
    if (linger.count() > 0) std::this_thread::sleep_for(linger);
    struct Leave {
      std::atomic<int>& inside;
      ~Leave() { --inside; }
    } leave{inside_};
    if (hook) hook(index);
  }

  std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<std::thread::id> threads_;
  std::vector<const Por::View::Unit*> units_;
  std::atomic<int> inside_{0};
  std::atomic<int> most_{0};
};

}  // namespace DmlTest

#endif  // VELRUN_TESTS_DML_SUPPORT_RECORDING_READER_H_
