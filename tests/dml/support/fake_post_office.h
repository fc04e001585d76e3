// Scripted Dml services for the request-layer tests: a post office that reports a fixed list of
// objects, a subscription fed by the test, and an object registry that records what it is given.
// Each either completes inside the call or, when told to, keeps the handler for the test to finish.
#ifndef VELRUN_TESTS_DML_SUPPORT_FAKE_POST_OFFICE_H_
#define VELRUN_TESTS_DML_SUPPORT_FAKE_POST_OFFICE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "async/errors.h"
#include "dml/post_office.h"

namespace DmlTest {

// A job whose Cancel runs a callback.
class CallbackJob : public Async::BaseJob {
 public:
  explicit CallbackJob(std::function<void()> on_cancel) : on_cancel_(std::move(on_cancel)) {}
  void Cancel() override { on_cancel_(); }

 private:
  std::function<void()> on_cancel_;
};

// One change a FakeSubscription hands to its reader.
struct Change {
  int kind;  // 0 created, 1 updated, 2 deleted
  Dml::UnitPtr first;
  Dml::UnitPtr second;
};

// Reads take the next scripted batch and complete with its result; without one the read waits
// until Push (or a cancel, which completes it with 0xF90002).
class FakeSubscription : public Dml::Subscription {
 public:
  struct Batch {
    std::vector<Change> changes;
    Common::Error result;
  };

  std::shared_ptr<Async::Job> Read(Dml::SubscriptionReader& reader, Async::ActionHandler& handler) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++reads;
    if (batches_.empty()) {
      reader_ = &reader;
      waiting_ = &handler;
      const uint64_t read = ++read_id_;
      return std::make_shared<CallbackJob>([this, read] { Finish(nullptr, Async::MakeCancelledError(1), read); });
    }
    Batch batch = std::move(batches_.front());
    batches_.pop_front();
    lock.unlock();
    Deliver(reader, batch.changes);
    return Async::CompleteWithResult(batch.result, handler);
  }

  // Completes a waiting read with the batch, or keeps it for the next read.
  void Push(Batch batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (waiting_ == nullptr) {
      batches_.push_back(std::move(batch));
      return;
    }
    lock.unlock();
    Finish(&batch.changes, batch.result);
  }

  bool IsWaiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_ != nullptr;
  }

  int reads = 0;

 private:
  static void Deliver(Dml::SubscriptionReader& reader, const std::vector<Change>& changes) {
    for (const Change& change : changes) {
      if (change.kind == 0) reader.OnCreated(*change.first);
      if (change.kind == 1) reader.OnUpdated(*change.first, *change.second);
      if (change.kind == 2) reader.OnDeleted(*change.first);
    }
  }

  // `read` (when not 0) names the read to finish: a late cancel leaves a later read waiting.
  void Finish(const std::vector<Change>* changes, const Common::Error& result, uint64_t read = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (read != 0 && read != read_id_) return;
    Async::ActionHandler* handler = waiting_;
    Dml::SubscriptionReader* reader = reader_;
    waiting_ = nullptr;
    lock.unlock();
    if (handler == nullptr) return;
    if (changes != nullptr) Deliver(*reader, *changes);
    handler->OnCompletion(result);
  }

  std::mutex mutex_;
  std::deque<Batch> batches_;
  Dml::SubscriptionReader* reader_ = nullptr;
  Async::ActionHandler* waiting_ = nullptr;
  uint64_t read_id_ = 0;  // of the read waiting or last waited for
};

// Reports `objects` in order and completes with `result`. A subscribe reports the same way and,
// on success, puts `next_subscription` (or a new FakeSubscription) into the slot.
class FakePostOffice : public Dml::PostOffice {
 public:
  std::shared_ptr<Async::Job> Subscribe(const Dml::ViewSpec& view, Dml::ReportReader& initial,
                                        std::unique_ptr<Dml::Subscription>& out,
                                        Async::ActionHandler& handler) override {
    ++subscribes;
    views.push_back(view);
    for (const Dml::UnitPtr& object : objects) initial.OnReport(*object);
    if (!result) out = next_subscription ? std::move(next_subscription) : std::make_unique<FakeSubscription>();
    return Async::CompleteWithResult(result, handler);
  }

  std::shared_ptr<Async::Job> Report(const Dml::ViewSpec& view, Dml::ReportReader& reader,
                                     Async::ActionHandler& handler) override {
    ++reports;
    views.push_back(view);
    if (on_report) return on_report(view, reader, handler);
    for (const Dml::UnitPtr& object : objects) reader.OnReport(*object);
    return Async::CompleteWithResult(result, handler);
  }

  std::vector<Dml::UnitPtr> objects;
  Common::Error result;
  std::unique_ptr<Dml::Subscription> next_subscription;
  // Replaces the scripted report when set.
  std::function<std::shared_ptr<Async::Job>(const Dml::ViewSpec&, Dml::ReportReader&, Async::ActionHandler&)>
      on_report;
  std::vector<Dml::ViewSpec> views;
  int subscribes = 0;
  int reports = 0;
};

// Records every call; the n-th Register or Update completes with results[n] (success past the end).
class RecordingRegistry : public Dml::ObjectRegistry {
 public:
  struct Call {
    const char* operation;
    Dml::UnitPtr first;
    Dml::UnitPtr second;
  };

  std::shared_ptr<Async::Job> Register(const Dml::UnitPtr& object, Async::ActionHandler& handler) override {
    return Record({"Register", object, nullptr}, handler);
  }
  std::shared_ptr<Async::Job> Update(const Dml::UnitPtr& pattern, const Dml::UnitPtr& patch,
                                     Async::ActionHandler& handler) override {
    return Record({"Update", pattern, patch}, handler);
  }
  std::shared_ptr<Async::Job> Unregister(const Dml::UnitPtr& pattern, Async::ActionHandler& handler) override {
    return Record({"Unregister", pattern, nullptr}, handler);
  }

  std::vector<Call> calls;
  std::vector<Common::Error> results;
  // When set, a call waits until the test completes it through `parked` or cancels its job (which
  // completes it with 0xF90002).
  bool park = false;
  Async::ActionHandler* parked = nullptr;

 private:
  std::shared_ptr<Async::Job> Record(Call call, Async::ActionHandler& handler) {
    const size_t n = calls.size();
    calls.push_back(std::move(call));
    if (park) {
      parked = &handler;
      return std::make_shared<CallbackJob>([this] {
        Async::ActionHandler* waiting = parked;
        parked = nullptr;
        if (waiting != nullptr) waiting->OnCompletion(Async::MakeCancelledError(1));
      });
    }
    return Async::CompleteWithResult(n < results.size() ? results[n] : Common::Error(), handler);
  }
};

}  // namespace DmlTest

#endif  // VELRUN_TESTS_DML_SUPPORT_FAKE_POST_OFFICE_H_
