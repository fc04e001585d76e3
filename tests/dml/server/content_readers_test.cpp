#include "dml/server/content_readers.h"

#include <gtest/gtest.h>

#include "async/errors.h"
#include "dml/client/options/key_attentive_mask.h"
#include "dml/dml_error.h"
#include "dml/server/server_fixtures.h"

namespace {

using namespace ServerTest;
using namespace Por::Testing;
using DmlTest::RunSync;

// Objects whose "v" is below 10.
class Small : public Dml::ObjectPattern {
 public:
  bool Matches(const Por::View::Unit& object) const override {
    return Por::Util::GetUnitValue<uint32_t>(Por::Util::FindPropertyIn(&object, "v")->GetUnit()) < 10;
  }
};

// Hands out a fixed list of messages.
class FixedSource : public Dml::DataSource {
 public:
  std::unique_ptr<Async::ObjectReader<Message>> OpenReader(const Dml::ReportSpecification&) override {
    struct Reader : Async::ObjectReader<Message> {
      std::shared_ptr<Async::Job> Read(Async::ObjectConsumer<Message>& consumer, Async::ActionHandler& h) override {
        consumer.Consume(Created(Obj(1)));
        return Async::CompleteWithSuccess(h);
      }
    };
    ++opened;
    return std::make_unique<Reader>();
  }
  int opened = 0;
};

// Logs the registry calls.
class LoggingRegistry : public Dml::ConsumerRegistry {
 public:
  uint32_t AddConsumer(const Dml::MessageConsumerPtr& consumer) override {
    consumers.push_back(consumer);
    log.push_back("add");
    return 7;
  }
  void RemoveConsumer(uint32_t id) override { log.push_back("remove " + std::to_string(id)); }
  std::vector<Dml::MessageConsumerPtr> consumers;
  std::vector<std::string> log;
};

TEST(ContentReaders, ReadsBeforeStartFailAndSucceedAfterIt) {
  FixedSource source;
  LoggingRegistry registry;
  Dml::ReportSpecification request = DmlTest::Request(Comp({}));
  struct Case {
    std::unique_ptr<Dml::ContentReader> reader;
    uint32_t code;
    std::u16string text;
  };
  Case cases[] = {
      {Dml::MakeStaticContentReader(source, request), Dml::ErrorCode::kStaticReaderInactive,
       u"DML: Static content reader was not activated."},
      {Dml::MakeDynamicContentReader(registry, std::make_unique<Small>(), nullptr),
       Dml::ErrorCode::kDynamicReaderInactive, u"DML: Dynamic content reader was not activated."},
      {Dml::MakeDynamicContentReader(registry, std::make_unique<Small>(),
                                     std::make_shared<Por::PositiveMask>(DmlTest::Share(Comp({{"n", DW(0)}})), F())),
       Dml::ErrorCode::kDynamicReaderInactive, u"DML: Dynamic content reader was not activated."},
  };
  for (Case& c : cases) {
    RecordingConsumer consumer;
    std::shared_ptr<Async::Job> job;
    Common::Error result = RunSync([&](Async::ActionHandler& h) { return job = c.reader->Read(consumer, h); });
    EXPECT_EQ(job, nullptr);
    EXPECT_EQ(result.GetCode(), c.code);
    EXPECT_EQ(result.GetText(), c.text);
  }
  EXPECT_EQ(source.opened, 0);
  EXPECT_TRUE(registry.log.empty());

  cases[0].reader->Start();
  RecordingConsumer consumer;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return cases[0].reader->Read(consumer, h); }));
  EXPECT_EQ(consumer.Log(), (std::vector<std::string>{"C1"}));

  // A started dynamic reader registers once and removes itself once when it goes.
  cases[1].reader->Start();
  cases[1].reader.reset();
  EXPECT_EQ(registry.log, (std::vector<std::string>{"add", "remove 7"}));
}

TEST(ContentReaders, ADynamicReaderGetsWhatIsPostedAfterItsStartFilteredByHalves) {
  Dml::MessageDispatcher dispatcher;
  std::unique_ptr<Dml::ContentReader> reader =
      Dml::MakeDynamicContentReader(dispatcher, std::make_unique<Small>(), nullptr);
  dispatcher.Consume(Created(Obj(1, 1)));  // before the start
  reader->Start();
  dispatcher.Consume(Updated(Obj(1, 1), Obj(1, 2)));
  dispatcher.Consume(Updated(Obj(1, 2), Obj(1, 50)));  // leaves the pattern
  dispatcher.Consume(Created(Obj(2, 60)));             // never in it
  Flush(dispatcher);
  RecordingConsumer consumer;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return reader->Read(consumer, h); }));
  EXPECT_EQ(consumer.Log(), (std::vector<std::string>{"U1>1", "D1"}));

  // Empty: the read waits for the next message; a second read meanwhile fails.
  struct Waiting : Async::ActionHandler {
    void OnCompletion(Common::Error r) override { result.set_value(r); }
    std::promise<Common::Error> result;
  } waiting;
  RecordingConsumer later;
  ASSERT_NE(reader->Read(later, waiting), nullptr);
  RecordingConsumer second;
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return reader->Read(second, h); }).GetCode(), Async::kErrorNoResult);
  dispatcher.Consume(Created(Obj(3, 3)));
  EXPECT_FALSE(waiting.result.get_future().get());
  EXPECT_EQ(later.Log(), (std::vector<std::string>{"C3"}));

  // Gone: nothing more is offered to it once the dispatcher has executed the removal.
  reader.reset();
  dispatcher.Consume(Created(Obj(4, 4)));
  Flush(dispatcher);
}

TEST(ContentReaders, AMaskedReaderMasksEveryMessage) {
  Dml::MessageDispatcher dispatcher;
  auto mask = std::make_shared<Dml::KeyAttentiveMask>(DmlTest::Share(Comp({{"n", DW(0)}})), F());
  std::unique_ptr<Dml::ContentReader> reader = Dml::MakeDynamicContentReader(dispatcher, std::make_unique<Small>(), mask);
  reader->Start();
  dispatcher.Consume(Created(Obj(1, 1)));
  dispatcher.Consume(Updated(Obj(1, 1), Obj(1, 2)));  // outside the mask: nothing
  dispatcher.Consume(Deleted(Obj(1, 2)));
  Flush(dispatcher);
  RecordingConsumer consumer;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return reader->Read(consumer, h); }));
  std::vector<Message> got = consumer.Messages();
  ASSERT_EQ(consumer.Log(), (std::vector<std::string>{"C1", "D1"}));
  for (const Message& m : got) {
    const Dml::ObjectPtr& half = m.after ? m.after : m.before;
    EXPECT_EQ(Por::Util::FindPropertyIn(half.get(), "v"), nullptr);
    EXPECT_NE(Por::Util::FindPropertyIn(half.get(), "ID"), nullptr);
  }
}

}  // namespace
