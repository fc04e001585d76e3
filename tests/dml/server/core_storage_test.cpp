// The write path of a core: core storage over the in-memory store, every write a batch in a core
// transaction whose commit runs pre-commit, the store commit and post-commit.
#include "dml/server/core_storage.h"

#include <gtest/gtest.h>

#include "dml/db/memory_object_store.h"
#include "dml/server/content_readers.h"
#include "dml/server/core_transaction.h"
#include "dml/server/server_view.h"
#include "dml/server/server_fixtures.h"
#include "dml/support/test_store.h"
#include "async/life_cycle.h"
#include "dml/stores/run_in_turn.h"
#include "por/util/diff.h"

namespace {

using namespace ServerTest;
using namespace Por::Testing;
using DmlTest::KeyedObject;
using DmlTest::RunSync;

const Dml::PatternFactory& Patterns() {
  static const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  return *patterns;
}

// Pre-commit logs the snapshot and, when asked, creates object 100 + n for every created n, or
// fails; post-commit logs the changes.
class RecordingCommitHandler : public Dml::CommitHandler {
 public:
  std::shared_ptr<Async::Job> PreCommit(Async::SyncObjectReader<Message>& changes,
                                        Dml::ObjectStoreTransaction& transaction,
                                        Async::ActionHandler& handler) override {
    RecordingConsumer seen;
    changes.Read(seen);
    pre.push_back(seen.Log());
    if (fail_pre) return Async::CompleteWithResult(Common::Error::Create(1, 0xFC0042), handler);
    if (!trigger) return Async::CompleteWithSuccess(handler);
    std::vector<Dml::StoreCall> creates;
    for (const Message& m : seen.Messages()) {
      if (!m.IsCreation()) continue;
      Dml::ObjectPtr made = Obj(static_cast<uint32_t>(100 + NumberOf(m.after.get())));
      creates.push_back([made, &transaction](Async::ActionHandler& h) {
        return Async::AttachLifeCycle(transaction.CreateObject(*made, nullptr, h), made);
      });
    }
    return Dml::RunInTurn(std::move(creates), handler);
  }
  std::shared_ptr<Async::Job> PostCommit(Async::SyncObjectReader<Message>& changes,
                                         Async::ActionHandler& handler) override {
    RecordingConsumer seen;
    changes.Read(seen);
    post.push_back(seen.Log());
    return Async::CompleteWithSuccess(handler);
  }

  bool trigger = false;
  bool fail_pre = false;
  std::vector<std::vector<std::string>> pre;
  std::vector<std::vector<std::string>> post;
};

class CoreStorageTest : public testing::Test {
 protected:
  CoreStorageTest() : store_(F(), Patterns()), provider_(store_, F()), storage_(provider_.CreateStorage(commits_)) {}

  Common::Error Register(Dml::UnitPtr object) {
    return RunSync([&](Async::ActionHandler& h) { return storage_->Register(object, h); });
  }
  // The numbers of the stored objects, read through the storage's data source.
  std::vector<std::string> Stored() {
    Dml::ReportSpecification request = DmlTest::Request(Comp({}));
    std::unique_ptr<Async::ObjectReader<Message>> reader = storage_->OpenReader(request);
    RecordingConsumer consumer;
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return reader->Read(consumer, h); }));
    return consumer.Log();
  }

  Dml::MemoryObjectStore store_;
  Dml::CoreStorageProvider provider_;
  RecordingCommitHandler commits_;
  std::unique_ptr<Dml::Storage> storage_;
};

TEST_F(CoreStorageTest, PreCommitSeesTheWritesOwnChangesAndPostCommitPublishesAll) {
  EXPECT_TRUE(Stored().empty());
  commits_.trigger = true;
  EXPECT_FALSE(Register(Obj(1)));
  EXPECT_EQ(commits_.pre, (std::vector<std::vector<std::string>>{{"C1"}}));
  EXPECT_EQ(commits_.post, (std::vector<std::vector<std::string>>{{"C1", "C101"}}));
  EXPECT_EQ(Stored(), (std::vector<std::string>{"C1", "C101"}));

  // An update and a delete, each merged per object.
  commits_.trigger = false;
  Dml::UnitPtr patch = DmlTest::Share(Por::Util::CreatePackedDiff(*Obj(1, 0), *Obj(1, 7), F()));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return storage_->Update(DmlTest::Share(DmlTest::KeyOf(1)), patch, h); }));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return storage_->Unregister(DmlTest::Share(DmlTest::KeyOf(101)), h); }));
  EXPECT_EQ(commits_.post[1], (std::vector<std::string>{"U1>1"}));
  EXPECT_EQ(commits_.post[2], (std::vector<std::string>{"D101"}));
  EXPECT_EQ(Stored(), (std::vector<std::string>{"C1"}));
}

TEST_F(CoreStorageTest, AFailingPreCommitStoresAndPublishesNothing) {
  commits_.fail_pre = true;
  EXPECT_TRUE(Register(Obj(1)).HasCode(0xFC0042));
  EXPECT_EQ(commits_.pre.size(), 1u);
  EXPECT_TRUE(commits_.post.empty());
  EXPECT_TRUE(Stored().empty());
}

TEST(CoreStorage, AFailingStoreCommitPublishesNothing) {
  DmlTest::TestObjectStore store(F());
  RecordingCommitHandler commits;
  Dml::CoreStorageProvider provider(store, F());
  std::unique_ptr<Dml::Storage> storage = provider.CreateStorage(commits);
  store.FailNext("Commit", Common::Error::Create(1, 0xFC0043));
  EXPECT_TRUE(RunSync([&](Async::ActionHandler& h) { return storage->Register(Obj(1), h); }).HasCode(0xFC0043));
  EXPECT_EQ(commits.pre.size(), 1u);
  EXPECT_TRUE(commits.post.empty());
  EXPECT_TRUE(store.Objects().empty());
  // A failing begin fails the write before any commit half runs.
  store.FailNext("Begin", Common::Error::Create(1, 0xFC0044));
  EXPECT_TRUE(RunSync([&](Async::ActionHandler& h) { return storage->Register(Obj(2), h); }).HasCode(0xFC0044));
  EXPECT_EQ(commits.pre.size(), 1u);
}

UnitPtr Definition(const char16_t* type, std::initializer_list<Prop> arguments) {
  UnitPtr definition = Comp(arguments);
  Trait(*definition, "Is", Str(u"Dml::Operation::Definition"));
  Trait(*definition, "Is", Str(type));
  return definition;
}

TEST_F(CoreStorageTest, AnOperationDefinitionIsAppliedAllOrNothing) {
  EXPECT_FALSE(Register(Obj(1)));
  // Creates 2, deletes 1, then deletes 9, which does not exist: nothing of it stays.
  auto failing = Definition(u"Dml::Operation::BatchOperation",
                            {{"Operations", Arr({Definition(u"Dml::Operation::CreateObject", {{"Object", KeyedObject(2)}}),
                                                 Definition(u"Dml::Operation::DeleteObject", {{"Key", DmlTest::KeyOf(1)}}),
                                                 Definition(u"Dml::Operation::DeleteObject", {{"Key", DmlTest::KeyOf(9)}})})}});
  EXPECT_TRUE(Register(DmlTest::Share(std::move(failing))));
  EXPECT_EQ(Stored(), (std::vector<std::string>{"C1"}));
  EXPECT_EQ(commits_.post.size(), 1u);

  auto good = Definition(u"Dml::Operation::BatchOperation",
                         {{"Operations", Arr({Definition(u"Dml::Operation::CreateObject", {{"Object", KeyedObject(2)}}),
                                              Definition(u"Dml::Operation::DeleteObject", {{"Key", DmlTest::KeyOf(1)}})})}});
  EXPECT_FALSE(Register(DmlTest::Share(std::move(good))));
  EXPECT_EQ(Stored(), (std::vector<std::string>{"C2"}));
  EXPECT_EQ(commits_.post.back(), (std::vector<std::string>{"C2", "D1"}));
  // A definition of no known type.
  EXPECT_EQ(Register(DmlTest::Share(Definition(u"Dml::Operation::Unknown", {}))).GetCode(), 0xFC0001u);
}

// A failing inner begin leaves the caller's slot as it was.
TEST(DecoratingDataStore, AFailingBeginLeavesTheSlot) {
  DmlTest::TestObjectStore store(F());
  RecordingCommitHandler commits;
  Dml::CoreTransactionFactory factory(F(), commits);
  Dml::DecoratingDataStore decorating(store, factory);
  auto previous = DmlTest::BeginSync(store);
  Dml::ObjectStoreTransaction* kept = previous.get();
  store.FailNext("Begin", Common::Error::Create(1, 0xFC0044));
  EXPECT_TRUE(RunSync([&](Async::ActionHandler& h) { return decorating.BeginTransaction(previous, h); })
                  .HasCode(0xFC0044));
  EXPECT_EQ(previous.get(), kept);
}

TEST(MessageRetranslator, AConsumerAskingToStopGetsNoMore) {
  Dml::MessageRetranslator messages;
  for (uint32_t n : {1, 2, 3}) messages.Consume(Created(Obj(n)));
  RecordingConsumer stopper(/*answer=*/true);
  messages.Read(stopper);
  EXPECT_EQ(stopper.Log(), (std::vector<std::string>{"C1"}));
  RecordingConsumer all;
  messages.Read(all);
  EXPECT_EQ(all.Log(), (std::vector<std::string>{"C1", "C2", "C3"}));
}

}  // namespace

namespace {

// Commits publish their changes to the notification thread; a subscription opened on a view of the
// core receives them in commit order, merged per object.
TEST(NotificationPath, CommittedChangesReachASubscriptionInCommitOrder) {
  struct Publishing : Dml::CommitHandler {
    explicit Publishing(Dml::MessageDispatcher& dispatcher) : dispatcher(dispatcher) {}
    std::shared_ptr<Async::Job> PreCommit(Async::SyncObjectReader<Message>&, Dml::ObjectStoreTransaction&,
                                          Async::ActionHandler& h) override {
      return Async::CompleteWithSuccess(h);
    }
    std::shared_ptr<Async::Job> PostCommit(Async::SyncObjectReader<Message>& changes, Async::ActionHandler& h) override {
      changes.Read(dispatcher);
      return Async::CompleteWithSuccess(h);
    }
    Dml::MessageDispatcher& dispatcher;
  };
  Dml::MessageDispatcher dispatcher;
  Publishing publishing(dispatcher);
  Dml::MemoryObjectStore store(F(), Patterns());
  Dml::CoreStorageProvider provider(store, F());
  std::unique_ptr<Dml::Storage> storage = provider.CreateStorage(publishing);
  Dml::DisposableObjectRegistry disposables;

  // Objects with "v" = 0 only.
  Dml::ViewSpec view(DmlTest::Share(Comp({{"v", DW(0)}})), nullptr);
  std::unique_ptr<Dml::ContentReader> reader =
      Dml::MakeDynamicContentReader(dispatcher, Patterns().Create(view.pattern), nullptr);
  reader->Start();
  std::unique_ptr<Dml::Subscription> subscription =
      Dml::MakeServerView(std::move(reader), disposables, Dml::PresentationSettings(view, F()));

  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return storage->Register(Obj(1), h); }));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return storage->Register(Obj(2, 5), h); }));
  Dml::UnitPtr leave = DmlTest::Share(Por::Util::CreatePackedDiff(*Obj(1, 0), *Obj(1, 9), F()));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return storage->Update(DmlTest::Share(DmlTest::KeyOf(1)), leave, h); }));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return storage->Register(Obj(3), h); }));
  Flush(dispatcher);
  LoggingSubscriptionReader subscriber;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return subscription->Read(subscriber, h); }));
  // 2 never matched; 1 left the view (a deletion).
  EXPECT_EQ(subscriber.Log(), (std::vector<std::string>{"C1", "Dk1", "C3"}));
}

}  // namespace
