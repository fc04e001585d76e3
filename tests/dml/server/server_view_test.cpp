#include "dml/server/server_view.h"

#include <gtest/gtest.h>

#include <thread>

#include "async/errors.h"
#include "dml/dml_error.h"
#include "dml/server/content_readers.h"
#include "dml/server/server_fixtures.h"
#include "por/util/paths.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"

namespace {

using namespace ServerTest;
using namespace Por::Testing;
using DmlTest::RunSync;

// Every object (Flush's marker, a Nil, is no object).
class Everything : public Dml::ObjectPattern {
 public:
  bool Matches(const Por::View::Unit& unit) const override { return Por::Util::IsComposite(unit); }
};

// Records its one completion; Wait blocks until it has come.
class Completion : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    std::lock_guard<std::mutex> hold(mutex_);
    results_.push_back(std::move(result));
    if (log_ != nullptr) log_->push_back(name_);
    done_.notify_all();
  }
  Common::Error Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    done_.wait(hold, [&] { return !results_.empty(); });
    return results_.front();
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return results_.size();
  }
  void LogTo(std::vector<std::string>* log, std::string name) {
    log_ = log;
    name_ = std::move(name);
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<Common::Error> results_;
  std::vector<std::string>* log_ = nullptr;
  std::string name_;
};

class ServerViewTest : public testing::Test {
 protected:
  std::unique_ptr<Dml::Subscription> MakeView() {
    std::unique_ptr<Dml::ContentReader> reader =
        Dml::MakeDynamicContentReader(dispatcher_, std::make_unique<Everything>(), nullptr);
    reader->Start();
    return Dml::MakeServerView(std::move(reader), manager_, settings_);
  }
  Common::Error Dispose(Dml::Subscription& view) {
    return RunSync([&](Async::ActionHandler& h) { return dynamic_cast<Dml::Disposable&>(view).Dispose(h); });
  }

  Dml::MessageDispatcher dispatcher_;
  Dml::DisposableObjectRegistry manager_;
  Dml::PresentationSettings settings_{Dml::ViewSpec(DmlTest::Share(Comp({})), nullptr), F()};
};

TEST_F(ServerViewTest, ReadsDeliverTheChangesSinceThePreviousRead) {
  std::unique_ptr<Dml::Subscription> view = MakeView();
  dispatcher_.Consume(Created(Obj(1)));
  dispatcher_.Consume(Updated(Obj(1), Obj(1, 5)));
  Flush(dispatcher_);
  LoggingSubscriptionReader subscriber;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return view->Read(subscriber, h); }));
  EXPECT_EQ(subscriber.Log(), (std::vector<std::string>{"C1", "Uk1>?"}));
  dispatcher_.Consume(Deleted(Obj(1, 5)));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return view->Read(subscriber, h); }));
  EXPECT_EQ(subscriber.Log().back(), "Dk1");
}

TEST_F(ServerViewTest, DisposeWithoutAReadAndReadsAfterIt) {
  std::unique_ptr<Dml::Subscription> view = MakeView();
  EXPECT_EQ(manager_.GetCount(), 1u);
  EXPECT_FALSE(Dispose(*view));
  EXPECT_EQ(manager_.GetCount(), 0u);
  LoggingSubscriptionReader subscriber;
  std::shared_ptr<Async::Job> job;
  Common::Error read = RunSync([&](Async::ActionHandler& h) { return job = view->Read(subscriber, h); });
  EXPECT_EQ(job, nullptr);
  EXPECT_EQ(read.GetCode(), Dml::ErrorCode::kDisposed);
  EXPECT_EQ(read.GetText(), u"DML: Cannot access a disposed object.");
  EXPECT_FALSE(Dispose(*view));
}

TEST_F(ServerViewTest, DisposeCancelsAWaitingReadAndWaitsForIt) {
  std::unique_ptr<Dml::Subscription> view = MakeView();
  LoggingSubscriptionReader subscriber;
  std::vector<std::string> order;
  Completion read;
  read.LogTo(&order, "read");
  std::shared_ptr<Async::Job> read_job = view->Read(subscriber, read);
  ASSERT_NE(read_job, nullptr);
  Completion closed;
  closed.LogTo(&order, "dispose");
  dynamic_cast<Dml::Disposable&>(*view).Dispose(closed);
  EXPECT_FALSE(closed.Wait());
  EXPECT_EQ(read.Wait().GetCode(), Async::kErrorCancelled);
  EXPECT_EQ(order, (std::vector<std::string>{"read", "dispose"}));
  // The reader is off the dispatcher: later messages reach nobody.
  dispatcher_.Consume(Created(Obj(1)));
  Flush(dispatcher_);
  EXPECT_TRUE(subscriber.Log().empty());
}

TEST_F(ServerViewTest, DisposeAfterAFinishedReadDoesNotWait) {
  std::unique_ptr<Dml::Subscription> view = MakeView();
  dispatcher_.Consume(Created(Obj(1)));
  Flush(dispatcher_);
  LoggingSubscriptionReader subscriber;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return view->Read(subscriber, h); }));
  std::shared_ptr<Async::Job> close;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return close = dynamic_cast<Dml::Disposable&>(*view).Dispose(h);
  }));
  EXPECT_EQ(close, nullptr);
}

TEST_F(ServerViewTest, AViewDestroyedLiveUnregistersItself) {
  std::unique_ptr<Dml::Subscription> a = MakeView();
  std::unique_ptr<Dml::Subscription> b = MakeView();
  EXPECT_EQ(manager_.GetCount(), 2u);
  a.reset();
  EXPECT_EQ(manager_.GetCount(), 1u);
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return manager_.DisposeAll(h); }));
  EXPECT_EQ(manager_.GetCount(), 0u);
  b.reset();  // disposed: does not touch the manager again
}

TEST_F(ServerViewTest, AViewDestroyedWhileAReadWaitsEndsTheRead) {
  std::unique_ptr<Dml::Subscription> view = MakeView();
  LoggingSubscriptionReader subscriber;
  Completion read;
  std::shared_ptr<Async::Job> job = view->Read(subscriber, read);
  ASSERT_NE(job, nullptr);
  view.reset();
  EXPECT_EQ(read.Count(), 1u);
  EXPECT_EQ(read.Wait().GetCode(), Async::kErrorCancelled);
  dispatcher_.Consume(Created(Obj(1)));
  Flush(dispatcher_);
  EXPECT_TRUE(subscriber.Log().empty());
}

// Reads, deliveries and a dispose from three threads: every read completes exactly once, with
// success, the cancellation or the disposed error, and nothing is left behind.
TEST_F(ServerViewTest, ReadRacingDispose) {
  for (int round = 0; round < 200; ++round) {
    std::unique_ptr<Dml::Subscription> view = MakeView();
    std::atomic<bool> disposed{false};
    std::thread reader([&] {
      LoggingSubscriptionReader subscriber;
      for (;;) {
        Completion done;
        view->Read(subscriber, done);
        Common::Error result = done.Wait();
        if (result.GetCode() == Dml::ErrorCode::kDisposed) return;
        EXPECT_TRUE(!result || result.GetCode() == Async::kErrorCancelled) << result.GetCode();
        if (result && disposed.load()) continue;
      }
    });
    std::thread producer([&] {
      for (uint32_t n = 0; n < 20; ++n) dispatcher_.Consume(Created(Obj(n)));
    });
    std::this_thread::sleep_for(std::chrono::microseconds(round * 5));
    EXPECT_FALSE(Dispose(*view));
    disposed = true;
    producer.join();
    reader.join();
  }
  Flush(dispatcher_);
}

TEST(DeliverObjectChange, ChangesAsReaderCalls) {
  // Object 1 under the key of object 2.
  UnitPtr moved_unit = DmlTest::KeyedObject(1);
  Set(*moved_unit, "ID", DmlTest::KeyOf(2));
  Dml::ObjectPtr moved = DmlTest::Share(std::move(moved_unit));
  struct Case {
    Dml::ObjectPtr before, after;
    std::vector<std::string> calls;
  } cases[] = {
      {nullptr, nullptr, {}},
      {nullptr, Obj(1), {"C1"}},
      {Obj(1), nullptr, {"Dk1"}},
      {Obj(1, 3), Obj(1, 3), {}},
      {Obj(1, 3), Obj(1, 4), {"Uk1>?"}},
      {Obj(1), moved, {"Dk1", "C1"}},
  };
  for (const Case& c : cases) {
    LoggingSubscriptionReader reader;
    Dml::DeliverObjectChange(reader, c.before.get(), c.after.get(), F());
    EXPECT_EQ(reader.Log(), c.calls);
  }
}

TEST(RemoveExtensionTraits, PrunesEmptiedUnitsUpToTheRoot) {
  UnitPtr pattern = Comp({{"a", Comp({{"b", With(Comp({}), "Count", Nil())}})}, {"keep", DW(1)}});
  Dml::RemoveExtensionTraits(*pattern, u".a.b", "Count");
  EXPECT_EQ(Por::Util::FindPropertyIn(pattern.get(), "a"), nullptr);
  EXPECT_NE(Por::Util::FindPropertyIn(pattern.get(), "keep"), nullptr);

  UnitPtr kept = Comp({{"a", With(Comp({{"b", With(Comp({}), "Count", Nil())}}), "Other", Nil())}});
  Dml::RemoveExtensionTraits(*kept, u".a.b", "Count");
  const Por::View::Property* a = Por::Util::FindPropertyIn(kept.get(), "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Por::Util::FindPropertyIn(&a->GetUnit(), "b"), nullptr);

  UnitPtr nowhere = Comp({});
  EXPECT_THROW(Dml::RemoveExtensionTraits(*nowhere, u".x", "Count"), Common::Error);
}

TEST(CopyViewSpec, CopiesThePatternAndDropsTheOptions) {
  Dml::ViewSpec view(DmlTest::Share(Comp({{"n", DW(1)}})), DmlTest::Share(Comp({})));
  Dml::ViewSpec copy = Dml::CopyViewSpec(view, F());
  ASSERT_NE(copy.pattern, nullptr);
  EXPECT_NE(copy.pattern, view.pattern);
  EXPECT_TRUE(Por::Util::UnitsEqual(*copy.pattern, *view.pattern));
  EXPECT_EQ(copy.options, nullptr);
  EXPECT_EQ(Dml::CopyViewSpec(Dml::ViewSpec(), F()).pattern, nullptr);
}

TEST(RunWithSuccessCallback, TheCallbackRunsBeforeTheHandlerOnlyOnSuccess) {
  std::vector<std::string> order;
  struct Logged : Async::ActionHandler {
    explicit Logged(std::vector<std::string>& order) : order(order) {}
    void OnCompletion(Common::Error r) override { order.push_back(r ? "failed" : "handler"); }
    std::vector<std::string>& order;
  } handler(order);
  Async::ImmediateResultAction ok{Common::Error()};
  Dml::RunWithSuccessCallback(ok, handler, [&] { order.push_back("callback"); });
  Async::ImmediateResultAction failing{Common::Error::Create(1, 0xFC0042)};
  Dml::RunWithSuccessCallback(failing, handler, [&] { order.push_back("callback"); });
  EXPECT_EQ(order, (std::vector<std::string>{"callback", "handler", "failed"}));
}

}  // namespace
