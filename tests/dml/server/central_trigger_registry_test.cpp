#include "dml/server/central_trigger_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "dml/db/memory_object_store.h"
#include "dml/dml_error.h"
#include "dml/server/disposable_trigger_registry.h"
#include "dml/server/server_fixtures.h"
#include "async/fake_service.h"
#include "async/job_harness.h"

namespace {

using AsyncTest::RecordingHandler;
using Por::Testing::F;

class NamedTrigger : public Dml::Trigger {
 public:
  explicit NamedTrigger(std::string name) : name(std::move(name)) {}
  std::shared_ptr<Async::Job> OnCreated(const Por::View::Unit&, Dml::TriggerContext&, Async::ActionHandler& h) override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> OnUpdated(const Por::View::Unit&, const Por::View::Unit&, Dml::TriggerContext&,
                                        Async::ActionHandler& h) override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> OnDeleted(const Por::View::Unit&, Dml::TriggerContext&, Async::ActionHandler& h) override {
    return Async::CompleteWithSuccess(h);
  }
  Async::EntityDescription Describe() override { return Async::EntityDescription(1, u"trigger"); }
  const std::string name;
};

// Records the triggers it is offered; fails on the one named `fail`.
class RecordingVisitor : public Dml::TriggerVisitor {
 public:
  std::shared_ptr<Async::Job> Visit(const Dml::ObjectPattern&, Dml::Trigger& trigger, Async::ActionHandler& h) override {
    const std::string& name = static_cast<NamedTrigger&>(trigger).name;
    seen.push_back(name);
    return Async::CompleteWithResult(name == fail ? Common::Error::Create(0x1234, 0xAB0001) : Common::Error(), h);
  }
  std::vector<std::string> seen;
  std::string fail;
};

Dml::ViewSpec AnyObject() { return Dml::ViewSpec(DmlTest::Share(Por::Testing::Comp({})), nullptr); }

struct Registry {
  std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  Dml::CentralTriggerRegistry registry{F(), *patterns, nullptr};

  uint32_t Add(const std::string& name) {
    uint32_t id = 0;
    EXPECT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) {
                  return registry.Register(AnyObject(), std::make_shared<NamedTrigger>(name), id, h);
                }).IsEmpty());
    return id;
  }
  Common::Error Remove(uint32_t id) {
    return DmlTest::RunSync([&](Async::ActionHandler& h) { return registry.Unregister(id, h); });
  }
  Common::Error Visit(RecordingVisitor& visitor) {
    return DmlTest::RunSync([&](Async::ActionHandler& h) { return registry.Visit(visitor, h); });
  }
};

TEST(CentralTriggerRegistry, IdsAreNotReusedAndTriggersAreVisitedInRegistrationOrder) {
  Registry r;
  RecordingVisitor empty;
  EXPECT_TRUE(r.Visit(empty).IsEmpty());
  EXPECT_EQ(r.Add("a"), 1u);
  EXPECT_EQ(r.Add("b"), 2u);
  EXPECT_EQ(r.Add("c"), 3u);
  EXPECT_TRUE(r.Remove(2).IsEmpty());
  Common::Error twice = r.Remove(2);
  EXPECT_EQ(twice.GetCode(), Dml::ErrorCode::kNoTriggerForIndex);
  EXPECT_EQ(twice.GetText(), u"DML: No trigger is registered for the given index.");
  EXPECT_EQ(r.Add("d"), 4u);
  uint32_t unset = 0;
  EXPECT_EQ(DmlTest::RunSync([&](Async::ActionHandler& h) {
              return r.registry.Register(Dml::ViewSpec(), std::make_shared<NamedTrigger>("x"), unset, h);
            }).GetCode(),
            Dml::ErrorCode::kEmptyRequest);
  EXPECT_EQ(unset, 0u);

  RecordingVisitor all;
  EXPECT_TRUE(r.Visit(all).IsEmpty());
  EXPECT_EQ(all.seen, (std::vector<std::string>{"a", "c", "d"}));

  RecordingVisitor failing;
  failing.fail = "c";
  EXPECT_EQ(r.Visit(failing).GetCode(), 0xAB0001u);  // the visit's own error
  EXPECT_EQ(failing.seen, (std::vector<std::string>{"a", "c"}));
}

// Holds the activation open until released.
class PendingProcessor : public Dml::TriggerProcessor {
 public:
  std::shared_ptr<Async::Job> ProcessModifications(Async::SyncObjectReader<Dml::Message>&, Dml::ObjectStoreTransaction&,
                                                   Async::ActionHandler& h) override {
    handler = &h;
    return std::make_shared<AsyncTest::ScriptedJob>();
  }
  Async::ActionHandler* handler = nullptr;
};

class NoChanges : public Async::SyncObjectReader<Dml::Message> {
 public:
  void Read(Async::ObjectConsumer<Dml::Message>&) override {}
};

// A commit with no trigger registered passes without the gateway and without the processor; once
// one is registered, the next commit runs the processor, and again after it is gone.
TEST(CentralTriggerRegistry, ACommitWithoutTriggersNeitherWaitsNorActivates) {
  Registry r;
  auto processor = std::make_unique<PendingProcessor>();
  PendingProcessor* pending = processor.get();
  r.registry.SetProcessor(std::move(processor));
  Dml::MemoryObjectStore store(F(), *r.patterns);
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = DmlTest::BeginSync(store);
  NoChanges changes;
  RecordingHandler without;
  EXPECT_EQ(r.registry.ProcessModifications(changes, *transaction, without), nullptr);
  EXPECT_EQ(without.Count(), 1);
  EXPECT_EQ(pending->handler, nullptr);

  const uint32_t id = r.Add("a");
  RecordingHandler with;
  std::shared_ptr<Async::Job> job = r.registry.ProcessModifications(changes, *transaction, with);
  ASSERT_NE(pending->handler, nullptr);
  EXPECT_EQ(with.Count(), 0);
  pending->handler->OnCompletion(Common::Error());
  EXPECT_EQ(with.Count(), 1);

  pending->handler = nullptr;
  EXPECT_TRUE(r.Remove(id).IsEmpty());
  RecordingHandler after;
  EXPECT_EQ(r.registry.ProcessModifications(changes, *transaction, after), nullptr);
  EXPECT_EQ(after.Count(), 1);
  EXPECT_EQ(pending->handler, nullptr);
}

TEST(CentralTriggerRegistry, ARegistrationWaitsForTheActivationInProgress) {
  Registry r;
  auto processor = std::make_unique<PendingProcessor>();
  PendingProcessor* pending = processor.get();
  r.registry.SetProcessor(std::move(processor));
  EXPECT_EQ(r.Add("first"), 1u);  // an activation waits only while some trigger is registered
  Dml::MemoryObjectStore store(F(), *r.patterns);
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = DmlTest::BeginSync(store);
  NoChanges changes;
  RecordingHandler activation;
  std::shared_ptr<Async::Job> job = r.registry.ProcessModifications(changes, *transaction, activation);
  ASSERT_NE(pending->handler, nullptr);

  uint32_t id = 0;
  RecordingHandler registered;
  std::shared_ptr<Async::Job> registration =
      r.registry.Register(AnyObject(), std::make_shared<NamedTrigger>("a"), id, registered);
  EXPECT_EQ(registered.Count(), 0);
  EXPECT_EQ(id, 0u);
  pending->handler->OnCompletion(Common::Error());
  EXPECT_EQ(activation.Count(), 1);
  ASSERT_EQ(registered.Count(), 1);
  EXPECT_EQ(id, 2u);
}

// A core's view of handed-out registries: the central registry shared, disposed through the manager.
struct HandedOut {
  std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  std::shared_ptr<Dml::CentralTriggerRegistry> central =
      std::make_shared<Dml::CentralTriggerRegistry>(F(), *patterns, nullptr);
  Dml::DisposableObjectRegistry manager;

  std::unique_ptr<Dml::DisposableTriggerRegistry> Make() {
    return std::make_unique<Dml::DisposableTriggerRegistry>(central, manager);
  }
  static Common::Error Add(Dml::TriggerRegistry& registry, const std::string& name, uint32_t& id) {
    return DmlTest::RunSync([&](Async::ActionHandler& h) {
      return registry.Register(AnyObject(), std::make_shared<NamedTrigger>(name), id, h);
    });
  }
  std::vector<std::string> Visited() {
    // Behind the gateway, so the background unregistrations queued before have run.
    EXPECT_EQ(DmlTest::RunSync([&](Async::ActionHandler& h) { return central->Unregister(0, h); }).GetCode(),
              Dml::ErrorCode::kNoTriggerForIndex);
    RecordingVisitor visitor;
    EXPECT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) { return central->Visit(visitor, h); }).IsEmpty());
    return visitor.seen;
  }
};

TEST(DisposableTriggerRegistry, DisposedOrDestroyedItsTriggersAreUnregisteredAndItAnswersDisposed) {
  HandedOut core;
  std::unique_ptr<Dml::DisposableTriggerRegistry> a = core.Make();
  std::unique_ptr<Dml::DisposableTriggerRegistry> b = core.Make();
  std::unique_ptr<Dml::DisposableTriggerRegistry> c = core.Make();
  uint32_t id = 0;
  ASSERT_TRUE(HandedOut::Add(*a, "a1", id).IsEmpty());
  ASSERT_TRUE(HandedOut::Add(*b, "b1", id).IsEmpty());
  ASSERT_TRUE(HandedOut::Add(*core.central, "own", id).IsEmpty());
  ASSERT_TRUE(HandedOut::Add(*a, "a2", id).IsEmpty());
  ASSERT_TRUE(HandedOut::Add(*c, "c1", id).IsEmpty());
  EXPECT_EQ(id, 5u);
  EXPECT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) { return b->Unregister(2, h); }).IsEmpty());

  EXPECT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) { return a->Dispose(h); }).IsEmpty());
  EXPECT_EQ(core.Visited(), (std::vector<std::string>{"own", "c1"}));
  uint32_t unset = 0;
  EXPECT_EQ(HandedOut::Add(*a, "late", unset).GetCode(), Dml::ErrorCode::kDisposed);
  EXPECT_EQ(unset, 0u);
  EXPECT_EQ(DmlTest::RunSync([&](Async::ActionHandler& h) { return a->Unregister(3, h); }).GetText(),
            u"DML: Cannot access a disposed object.");
  EXPECT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) { return a->Dispose(h); }).IsEmpty());

  c.reset();  // live: unregisters in the background
  EXPECT_EQ(core.Visited(), (std::vector<std::string>{"own"}));
  EXPECT_EQ(core.manager.GetCount(), 1u);  // b
  EXPECT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) { return core.manager.DisposeAll(h); }).IsEmpty());
  EXPECT_EQ(HandedOut::Add(*b, "late", unset).GetCode(), Dml::ErrorCode::kDisposed);
}

TEST(DisposableTriggerRegistry, ADisposeWaitsForTheActivationAndTakesARegistrationQueuedBeforeIt) {
  HandedOut core;
  auto processor = std::make_unique<PendingProcessor>();
  PendingProcessor* pending = processor.get();
  core.central->SetProcessor(std::move(processor));
  std::unique_ptr<Dml::DisposableTriggerRegistry> handed = core.Make();
  uint32_t own = 0;
  ASSERT_TRUE(HandedOut::Add(*core.central, "own", own).IsEmpty());  // so that the activation waits
  Dml::MemoryObjectStore store(F(), *core.patterns);
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = DmlTest::BeginSync(store);
  NoChanges changes;
  RecordingHandler activation;
  std::shared_ptr<Async::Job> job = core.central->ProcessModifications(changes, *transaction, activation);
  ASSERT_NE(pending->handler, nullptr);

  uint32_t id = 0;
  RecordingHandler registered;
  std::shared_ptr<Async::Job> registration =
      handed->Register(AnyObject(), std::make_shared<NamedTrigger>("a"), id, registered);
  RecordingHandler disposed;
  std::shared_ptr<Async::Job> dispose = handed->Dispose(disposed);
  EXPECT_EQ(disposed.Count(), 0);
  pending->handler->OnCompletion(Common::Error());
  ASSERT_EQ(registered.Count(), 1);
  EXPECT_EQ(id, 2u);
  ASSERT_EQ(disposed.Count(), 1);
  EXPECT_EQ(core.Visited(), (std::vector<std::string>{"own"}));
}

// Activations that offer every trigger to a visitor holding back the trigger named "slow".
class VisitingProcessor : public Dml::TriggerProcessor {
 public:
  explicit VisitingProcessor(Dml::TriggerCollection& collection) : collection_(collection) {}
  std::shared_ptr<Async::Job> ProcessModifications(Async::SyncObjectReader<Dml::Message>&, Dml::ObjectStoreTransaction&,
                                                   Async::ActionHandler& h) override {
    return collection_.Visit(visitor, h);
  }
  class Visitor : public Dml::TriggerVisitor {
   public:
    std::shared_ptr<Async::Job> Visit(const Dml::ObjectPattern&, Dml::Trigger& trigger,
                                      Async::ActionHandler& h) override {
      const std::string& name = static_cast<NamedTrigger&>(trigger).name;
      seen.push_back(name);
      if (name != "slow") return Async::CompleteWithSuccess(h);
      running = &h;
      return std::make_shared<AsyncTest::ScriptedJob>();
    }
    std::vector<std::string> seen;
    Async::ActionHandler* running = nullptr;
  } visitor;

 private:
  Dml::TriggerCollection& collection_;
};

TEST(DisposableTriggerRegistry, DestroyedWhileItsTriggerRunsItWaitsAndAQueuedWriteDoesNotCallIt) {
  HandedOut core;
  auto processor = std::make_unique<VisitingProcessor>(*core.central);
  VisitingProcessor::Visitor& visitor = processor->visitor;
  core.central->SetProcessor(std::move(processor));
  std::unique_ptr<Dml::DisposableTriggerRegistry> handed = core.Make();
  uint32_t id = 0;
  ASSERT_TRUE(HandedOut::Add(*handed, "slow", id).IsEmpty());
  ASSERT_TRUE(HandedOut::Add(*core.central, "own", id).IsEmpty());
  Dml::MemoryObjectStore store(F(), *core.patterns);
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = DmlTest::BeginSync(store);
  NoChanges changes;
  RecordingHandler first, second;
  std::shared_ptr<Async::Job> running = core.central->ProcessModifications(changes, *transaction, first);
  ASSERT_NE(visitor.running, nullptr);
  std::shared_ptr<Async::Job> queued = core.central->ProcessModifications(changes, *transaction, second);
  std::atomic<bool> destroyed{false};
  std::thread owner([&] {
    handed.reset();
    destroyed = true;
  });
  while (core.manager.GetCount() != 0) std::this_thread::yield();  // the handle is going
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(destroyed);  // it waits for the trigger that runs
  visitor.running->OnCompletion(Common::Error());
  owner.join();
  EXPECT_EQ(first.Count(), 1);
  EXPECT_EQ(second.Count(), 1);
  EXPECT_EQ(visitor.seen, (std::vector<std::string>{"slow", "own", "own"}));
  EXPECT_EQ(core.Visited(), (std::vector<std::string>{"own"}));
}

}  // namespace
