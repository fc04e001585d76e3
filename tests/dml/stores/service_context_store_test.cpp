#include "dml/stores/service_context_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "async/fake_service.h"
#include "common/identity.h"
#include "connectivity/external_token.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/test_store.h"

namespace {

using namespace Por::Testing;
using DmlTest::Request;

// Notes the identity each call runs under and completes it on a thread of its own, which has
// neither the caller's identity nor its environment.
class ProbeTransaction : public Dml::ObjectStoreTransaction {
 public:
  struct Call {
    std::string name;
    Common::Identity identity;
  };
  std::vector<Call> calls;

  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit&, const Dml::ModificationResultPtr&,
                                           Async::ActionHandler& h) override {
    return Run("Create", h);
  }
  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit&, const Por::View::Unit&,
                                           const Dml::ModificationResultPtr&, Async::ActionHandler& h) override {
    return Run("Update", h);
  }
  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit&, const Dml::ModificationResultPtr&,
                                           Async::ActionHandler& h) override {
    return Run("Delete", h);
  }
  std::shared_ptr<Async::Job> ReadCount(const Dml::ReportSpecification&, Dml::ObjectConsumer&,
                                        Async::ActionHandler& h) const override {
    return Run("ReadCount", h);
  }
  std::shared_ptr<Async::Job> ReadObjects(const Dml::ReportSpecification&, Dml::ObjectConsumer&,
                                          Async::ActionHandler& h) const override {
    return Run("ReadObjects", h);
  }
  std::shared_ptr<Async::Job> BeginIteration(const Dml::ReportSpecification&, std::unique_ptr<Dml::ObjectIterator>&,
                                             Async::ActionHandler& h) const override {
    return Run("BeginIteration", h);
  }
  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit&, Dml::ObjectConsumer&,
                                                Async::ActionHandler& h) const override {
    return Run("Select", h);
  }
  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& h) override { return Run("Commit", h); }
  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& h) override { return Run("Rollback", h); }

  Common::Error fail_with;

 private:
  std::shared_ptr<Async::Job> Run(const char* name, Async::ActionHandler& handler) const {
    const_cast<ProbeTransaction*>(this)->calls.push_back({name, Common::ThreadIdentity()});
    std::thread completing([&] { handler.OnCompletion(fail_with); });
    completing.join();
    return nullptr;
  }
};

// Notes the environment its completion ran in.
class EnvironmentProbe : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    environment = AsyncTest::t_environment;
    error = result;
  }
  int environment = -1;
  Common::Error error;
};

class ServiceContextStoreTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Async::Service::Instance()->RegisterThreadEnvironment(std::make_unique<AsyncTest::IntAccessor>());
  }
  ServiceContextStoreTest() {
    auto probe = std::make_unique<ProbeTransaction>();
    probe_ = probe.get();
    transaction_ = std::make_unique<Dml::ServiceContextTransaction>(std::move(probe));
  }
  ~ServiceContextStoreTest() override {
    Connectivity::GetExternalTokenAccessor().Clear();
    Common::ClearThreadIdentity();
    AsyncTest::t_environment = 0;
  }

  // Makes every call once; answers the environment each completion saw, by call name.
  std::map<std::string, int> CallEach() {
    UnitPtr unit = Comp({});
    const Dml::ReportSpecification request = Request(Comp({}));
    DmlTest::CollectingConsumer consumer;
    std::unique_ptr<Dml::ObjectIterator> iterator;
    const std::vector<std::pair<std::string, std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)>>> calls{
        {"Create", [&](Async::ActionHandler& h) { return transaction_->CreateObject(*unit, nullptr, h); }},
        {"Update", [&](Async::ActionHandler& h) { return transaction_->UpdateObject(*unit, *unit, nullptr, h); }},
        {"Delete", [&](Async::ActionHandler& h) { return transaction_->DeleteObject(*unit, nullptr, h); }},
        {"ReadCount", [&](Async::ActionHandler& h) { return transaction_->ReadCount(request, consumer, h); }},
        {"ReadObjects", [&](Async::ActionHandler& h) { return transaction_->ReadObjects(request, consumer, h); }},
        {"BeginIteration", [&](Async::ActionHandler& h) { return transaction_->BeginIteration(request, iterator, h); }},
        {"Select", [&](Async::ActionHandler& h) { return transaction_->SelectObjectByKey(*unit, consumer, h); }},
        {"Commit", [&](Async::ActionHandler& h) { return transaction_->Commit(h); }},
        {"Rollback", [&](Async::ActionHandler& h) { return transaction_->Rollback(h); }},
    };
    std::map<std::string, int> environments;
    for (const auto& [name, call] : calls) {
      EnvironmentProbe probe;
      call(probe);
      EXPECT_EQ(probe.error.GetCode(), probe_->fail_with.GetCode()) << name;
      environments[name] = probe.environment;
    }
    return environments;
  }

  ProbeTransaction* probe_;
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction_;
};

const std::map<std::string, int> kPreserved{{"Create", 7}, {"Update", 7}, {"Delete", 7},
                                            {"ReadCount", 7}, {"ReadObjects", 7}, {"BeginIteration", 0},
                                            {"Select", 7}, {"Commit", 7}, {"Rollback", 0}};

TEST_F(ServiceContextStoreTest, TheCallerActsAsItsExternalTokenDuringTheCallOnly) {
  const Common::Identity own = Common::MakeIdentity(1000, {1000}, "own");
  const Common::Identity caller = Common::MakeIdentity(2000, {2000}, "caller");
  Common::SetThreadIdentity(own);
  Connectivity::GetExternalTokenAccessor().Set(std::make_unique<Connectivity::ExternalToken>(1, caller));
  AsyncTest::t_environment = 7;
  probe_->fail_with = Common::Error::Create(1, 0xFC0042);  // errors reach the caller unchanged
  EXPECT_EQ(CallEach(), kPreserved);
  for (const ProbeTransaction::Call& call : probe_->calls) {
    const bool plain = call.name == "BeginIteration" || call.name == "Rollback";
    EXPECT_EQ(call.identity, plain ? own : caller) << call.name;
  }
  EXPECT_EQ(Common::ThreadIdentity(), own);
}

TEST_F(ServiceContextStoreTest, WithoutATokenOnlyTheEnvironmentIsCarried) {
  AsyncTest::t_environment = 7;
  EXPECT_EQ(CallEach(), kPreserved);
  for (const ProbeTransaction::Call& call : probe_->calls) EXPECT_EQ(call.identity, nullptr) << call.name;
}

TEST_F(ServiceContextStoreTest, ATokenThatCannotBeActedAsFailsTheCallBeforeItIsMade) {
  Connectivity::GetExternalTokenAccessor().Set(std::make_unique<Connectivity::ExternalToken>(1, nullptr));
  UnitPtr unit = Comp({});
  EnvironmentProbe probe;
  try {
    transaction_->CreateObject(*unit, nullptr, probe);
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0xB70013u);
  }
  EXPECT_TRUE(probe_->calls.empty());
  EXPECT_EQ(probe.environment, -1);  // the caller's handler was not called
  EXPECT_EQ(Common::ThreadIdentity(), nullptr);
}

TEST(ServiceContextStore, OverTheTestStoreOnWorkers) {
  const Common::Identity caller = Common::MakeIdentity(2000, {2000}, "caller");
  Connectivity::GetExternalTokenAccessor().Set(std::make_unique<Connectivity::ExternalToken>(1, caller));
  DmlTest::TestStoreOptions options;
  options.complete_on_worker = true;
  Dml::ServiceContextObjectStore store(std::make_unique<DmlTest::TestObjectStore>(F(), options));
  auto transaction = DmlTest::BeginSync(store);
  ASSERT_NE(transaction, nullptr);
  ASSERT_FALSE(DmlTest::CreateSync(*transaction, *DmlTest::KeyedObject(1)));
  ASSERT_FALSE(DmlTest::CommitSync(*transaction));
  EXPECT_EQ(Common::ThreadIdentity(), nullptr);
  Connectivity::GetExternalTokenAccessor().Clear();
}

}  // namespace
