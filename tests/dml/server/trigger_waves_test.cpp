// Trigger waves over the in-memory store: what each wave offers, the wave limit, failing triggers.
#include "dml/server/trigger_waves.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "async/errors.h"
#include "dml/db/memory_object_store.h"
#include "dml/dml_error.h"
#include "dml/server/central_trigger_registry.h"
#include "dml/server/server_fixtures.h"

namespace {

using Por::Testing::F;
using ServerTest::Obj;

class Changes : public Async::SyncObjectReader<Dml::Message> {
 public:
  explicit Changes(std::vector<Dml::Message> messages) : messages_(std::move(messages)) {}
  void Read(Async::ObjectConsumer<Dml::Message>& consumer) override {
    for (const Dml::Message& m : messages_)
      if (consumer.Consume(m)) return;
  }

 private:
  std::vector<Dml::Message> messages_;
};

// Creates object n + 1 for each created object n below `last`; logs what it is offered.
class ChainingTrigger : public Dml::Trigger {
 public:
  ChainingTrigger(uint32_t last, Common::Error failure = Common::Error()) : last(last), failure(std::move(failure)) {}
  std::shared_ptr<Async::Job> OnCreated(const Por::View::Unit& after, Dml::TriggerContext& context,
                                        Async::ActionHandler& h) override {
    int64_t n = ServerTest::NumberOf(&after);
    Add("C" + std::to_string(n));
    if (failure) return Async::CompleteWithResult(failure, h);
    if (n >= last) return Async::CompleteWithSuccess(h);
    return context.GetObjectRegistry().Register(Obj(static_cast<uint32_t>(n + 1)), h);
  }
  std::shared_ptr<Async::Job> OnUpdated(const Por::View::Unit&, const Por::View::Unit&, Dml::TriggerContext&,
                                        Async::ActionHandler& h) override {
    Add("U");
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> OnDeleted(const Por::View::Unit&, Dml::TriggerContext&, Async::ActionHandler& h) override {
    Add("D");
    return Async::CompleteWithSuccess(h);
  }
  Async::EntityDescription Describe() override { return Async::EntityDescription(0x77, u"chaining trigger"); }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
  }
  const uint32_t last;
  const Common::Error failure;

 private:
  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(std::move(entry));
  }
  std::mutex mutex;
  std::vector<std::string> log;
};

struct Waves {
  std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  Dml::MemoryObjectStore store{F(), *patterns};
  Dml::CentralTriggerRegistry registry{F(), *patterns, nullptr};

  Waves() { registry.SetProcessor(std::make_unique<Dml::CommonTriggerProcessor>(registry, F())); }

  void Add(std::shared_ptr<Dml::Trigger> trigger) {
    uint32_t id = 0;
    ASSERT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) {
                  return registry.Register(Dml::ViewSpec(DmlTest::Share(Por::Testing::Comp({})), nullptr), trigger, id, h);
                }).IsEmpty());
  }
  // Runs the triggers for the creation of object 1; the objects in the transaction afterwards.
  Common::Error Run(size_t* objects = nullptr) {
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = DmlTest::BeginSync(store);
    EXPECT_TRUE(DmlTest::CreateSync(*transaction, *Obj(1)).IsEmpty());
    Changes changes({ServerTest::Created(Obj(1))});
    Common::Error result = DmlTest::RunSync(
        [&](Async::ActionHandler& h) { return registry.ProcessModifications(changes, *transaction, h); });
    if (objects) *objects = DmlTest::ReadSync(*transaction, DmlTest::Request(Por::Testing::Comp({}))).size();
    return result;
  }
};

TEST(TriggerWaves, NoTriggerOneWaveAndSuccess) {
  Waves w;
  size_t objects = 0;
  EXPECT_TRUE(w.Run(&objects).IsEmpty());
  EXPECT_EQ(objects, 1u);
}

TEST(TriggerWaves, WritesOfAWaveReachEveryTriggerInTheNextAndTheTenthWritingWaveFails) {
  struct Case {
    uint32_t last;  // the triggers write while the object they see is below it
    uint32_t code;
    size_t objects;
  };
  for (const Case& c : {Case{10, 0u, 10u}, Case{11, Dml::ErrorCode::kCyclicModification, 0u}}) {
    Waves w;
    auto first = std::make_shared<ChainingTrigger>(c.last);
    auto second = std::make_shared<ChainingTrigger>(0);  // reads only
    w.Add(first);
    w.Add(second);
    size_t objects = 0;
    Common::Error result = w.Run(&objects);
    EXPECT_EQ(result.GetCode(), c.code) << c.last;
    if (c.code == 0) {
      EXPECT_EQ(objects, c.objects);
      std::vector<std::string> expected;
      for (int n = 1; n <= 10; ++n) expected.push_back("C" + std::to_string(n));
      EXPECT_EQ(first->Log(), expected);
      EXPECT_EQ(second->Log(), expected);
    } else {
      EXPECT_EQ(result.GetText(), u"DML: Cyclic data modification has been prevented.");
      EXPECT_EQ(first->Log().size(), 10u);
    }
  }
}

TEST(TriggerWaves, AFailingTriggerIsNamedAndStopsTheTriggersAfterIt) {
  Waves w;
  auto failing = std::make_shared<ChainingTrigger>(5, Common::Error::Create(0x1234, 0xAB0001));
  auto after = std::make_shared<ChainingTrigger>(5);
  w.Add(failing);
  w.Add(after);
  Common::Error result = w.Run();
  EXPECT_EQ(result.GetCode(), Async::kErrorJobFailed);
  EXPECT_EQ(result.GetText(), u"chaining trigger");
  EXPECT_EQ(result.GetCause().GetCode(), 0xAB0001u);
  EXPECT_TRUE(after->Log().empty());
}

}  // namespace
