// The triggers' log file: its lines, the timing decorator, and the registry writing through it.
#include "dml/server/trigger_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/text.h"
#include "dml/dml_error.h"
#include "dml/server/central_trigger_registry.h"
#include "dml/server/core_dispatcher_log.h"
#include "dml/support/dml_fixtures.h"
#include "fs/temp_dir.h"

namespace {

using Por::Testing::F;

// Completes each notification as it is told: at once, with `error`, or `delay` later on a thread of
// its own; throws when `raise` is set.
class ScriptedTrigger : public Dml::Trigger {
 public:
  std::shared_ptr<Async::Job> OnCreated(const Por::View::Unit&, Dml::TriggerContext&, Async::ActionHandler& h) override {
    return Answer(h);
  }
  std::shared_ptr<Async::Job> OnUpdated(const Por::View::Unit&, const Por::View::Unit&, Dml::TriggerContext&,
                                        Async::ActionHandler& h) override {
    return Answer(h);
  }
  std::shared_ptr<Async::Job> OnDeleted(const Por::View::Unit&, Dml::TriggerContext&, Async::ActionHandler& h) override {
    return Answer(h);
  }
  Async::EntityDescription Describe() override { return Async::EntityDescription(0xABCDEF0123ULL, u"Counting trigger"); }

  Common::Error error;
  std::chrono::milliseconds delay{0};
  bool raise = false;

 private:
  std::shared_ptr<Async::Job> Answer(Async::ActionHandler& h) {
    if (raise) throw std::runtime_error("trigger threw");
    if (delay.count() == 0) return Async::CompleteWithResult(error, h);
    std::thread([&h, delay = delay, error = error] {
      std::this_thread::sleep_for(delay);
      h.OnCompletion(error);
    }).detach();
    return nullptr;
  }
};

// The decorator passes the context on untouched.
class UnusedContext : public Dml::TriggerContext {
 public:
  Dml::ObjectRegistry& GetObjectRegistry() override { throw std::logic_error("not used"); }
  Dml::InformationDesk& GetInformationDesk() override { throw std::logic_error("not used"); }
};

class NeverCalled : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error) override { ADD_FAILURE() << "a notification that threw completed"; }
};

std::string WithoutTimes(std::string text) {
  return std::regex_replace(text, std::regex("\\(\\d+\\): "), "(T): ");
}

TEST(TriggerLog, WithTracingOffTheRegistryKeepsTheTriggerItself) {
  const std::shared_ptr<Dml::TriggerLogger> logger = Dml::MakeTriggerLogger();
  ASSERT_NE(dynamic_cast<Dml::NullTriggerLogger*>(logger.get()), nullptr);
  auto trigger = std::make_shared<ScriptedTrigger>();
  EXPECT_EQ(logger->Register(nullptr, trigger, 1), trigger);
}

TEST(TriggerLog, WritesRegistrationsOperationsAndTheTriggersLeft) {
  TempDir dir;
  const Common::Error failure = Common::Error::Create(0x1234, 0xAB0001);
  const std::shared_ptr<const Por::View::Unit> pattern = DmlTest::Share(Por::Testing::Comp({{"v", Por::Testing::DW(1)}}));
  const Por::Testing::UnitPtr object = Por::Testing::Comp({});
  UnusedContext context;
  auto trigger = std::make_shared<ScriptedTrigger>();
  std::string elapsed_line;
  {
    Dml::FileTriggerLogger logger(Common::FromUtf8(dir.at("triggers.log")));
    const std::shared_ptr<Dml::Trigger> kept = logger.Register(nullptr, trigger, 7);
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, trigger);
    EXPECT_EQ(kept->Describe().text, u"Counting trigger");
    logger.Register(pattern, std::make_shared<ScriptedTrigger>(), 1);
    logger.Register(nullptr, std::make_shared<ScriptedTrigger>(), 12);
    logger.Unregister(9);

    // Each notification's result reaches the caller unchanged, inline or from another thread.
    EXPECT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) { return kept->OnCreated(*object, context, h); }).IsEmpty());
    trigger->error = failure;
    EXPECT_EQ(DmlTest::RunSync([&](Async::ActionHandler& h) { return kept->OnUpdated(*object, *object, context, h); })
                  .GetCode(),
              0xAB0001u);
    trigger->error = Common::Error();
    trigger->delay = std::chrono::milliseconds(30);
    EXPECT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) { return kept->OnDeleted(*object, context, h); }).IsEmpty());
    trigger->raise = true;
    NeverCalled never;
    EXPECT_THROW(kept->OnCreated(*object, context, never), std::runtime_error);
    logger.LogOperation(7, 5, 3);
    logger.Unregister(7);
  }
  const std::string text = dir.read("triggers.log");
  const std::regex deleted("TriggerRegistryID: 7\tOperation: OnDeleted\tElapsed: (\\d+)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, deleted)) << text;
  EXPECT_GE(std::stoll(m[1]), 30);  // the monotonic clock only moves forward
  const std::string expected =
      "Register trigger(T): \tTriggerRegistryID:7\tDescription: Counting trigger LineTag: 0xabcdef0123\n"
      "ViewSpec: Null pattern\n"
      "Register trigger(T): \tTriggerRegistryID:1\tDescription: Counting trigger LineTag: 0xabcdef0123\n"
      "ViewSpec: " + Dml::PatternText(pattern) + "\n"
      "Register trigger(T): \tTriggerRegistryID:12\tDescription: Counting trigger LineTag: 0xabcdef0123\n"
      "ViewSpec: Null pattern\n"
      "Trying to unregister missing trigger with TriggerRegistryID: 9\n"
      "TriggerRegistryID: 7\tOperation: OnCreated\tElapsed: E\n"
      "TriggerRegistryID: 7\tOperation: OnUpdated\tElapsed: E\n"
      "TriggerRegistryID: 7\tOperation: OnDeleted\tElapsed: E\n"
      "TriggerRegistryID: 7\tOperation: OnCreated\tElapsed: E\n"
      "TriggerRegistryID: 7\tOperation: Unknown\tElapsed: 3\n"
      "Unregister trigger(T): \tTriggerRegistryID: 7\tDescription: Counting trigger LineTag: 0xabcdef0123\n"
      "Some triggers haven't been unregistered(T): \t112\n";
  EXPECT_EQ(std::regex_replace(WithoutTimes(text), std::regex("(On\\w+\tElapsed: )\\d+"), "$1E"), expected);
}

TEST(TriggerLog, TheRegistryLogsThroughIt) {
  TempDir dir;
  std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  {
    auto logger = std::make_shared<Dml::FileTriggerLogger>(Common::FromUtf8(dir.at("registry.log")));
    Dml::CentralTriggerRegistry registry(F(), *patterns, logger);
    uint32_t id = 0;
    const Dml::ViewSpec spec(DmlTest::Share(Por::Testing::Comp({})), nullptr);
    ASSERT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) {
                  return registry.Register(spec, std::make_shared<ScriptedTrigger>(), id, h);
                }).IsEmpty());
    EXPECT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) { return registry.Unregister(id, h); }).IsEmpty());
    EXPECT_EQ(DmlTest::RunSync([&](Async::ActionHandler& h) { return registry.Unregister(id, h); }).GetCode(),
              Dml::ErrorCode::kNoTriggerForIndex);
  }
  const std::string text = WithoutTimes(dir.read("registry.log"));
  EXPECT_EQ(text.rfind("Register trigger(T): \tTriggerRegistryID:1\t", 0), 0u) << text;
  EXPECT_NE(text.find("Unregister trigger(T): \tTriggerRegistryID: 1\t"), std::string::npos) << text;
  EXPECT_NE(text.find("Trying to unregister missing trigger with TriggerRegistryID: 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Some triggers"), std::string::npos) << text;
}

}  // namespace
