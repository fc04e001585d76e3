// The views of a server post office driven by hand, as the data gateway drives them: Lock, Collect,
// Present; and the presentation endpoints.
#include "dml/client/decorators/server_views.h"

#include <gtest/gtest.h>

#include "dml/dml_error.h"
#include "dml/server/content_readers.h"
#include "dml/server/disposables.h"
#include "dml/server/server_fixtures.h"
#include "por/util/diff.h"
#include "por/util/unit_compare.h"
#include "support/trace_capture.h"

namespace {

using namespace ServerTest;
using namespace Por::Testing;
using DmlTest::RunSync;

// A content reader over a fixed snapshot.
class SnapshotReader : public Dml::ContentReader {
 public:
  explicit SnapshotReader(std::vector<Message> messages) : messages_(std::move(messages)) {}
  void Start() override {}
  std::shared_ptr<Async::Job> Read(Async::ObjectConsumer<Message>& consumer, Async::ActionHandler& h) override {
    for (const Message& m : messages_) consumer.Consume(m);
    return Async::CompleteWithSuccess(h);
  }

 private:
  std::vector<Message> messages_;
};

class LoggingReportReader : public Dml::ReportReader {
 public:
  explicit LoggingReportReader(int throw_on = 0) : throw_on_(throw_on) {}
  void OnReport(const Por::View::Unit& object) override {
    ++calls_;
    if (calls_ == throw_on_) throw Common::Error::Create(1, 0xFC0042);
    log.push_back(NumberOf(&object));
  }
  std::vector<int64_t> log;

 private:
  int calls_ = 0;
  const int throw_on_;
};

Dml::PresentationSettings Settings(bool full = false) {
  UnitPtr options = Comp({});
  if (full) Set(*options, "FullObjectNotifications", Bool(true));
  return Dml::PresentationSettings(Dml::ViewSpec(DmlTest::Share(Comp({{"n", Nil()}})), DmlTest::Share(std::move(options))),
                                   F());
}

// Lock, Collect and Present, each after the previous one completed.
Common::Error Drive(Dml::DataView& view, Async::Gateway& gateway, std::vector<Message> snapshot,
                    std::unique_ptr<Dml::ContentReader> dynamic = nullptr) {
  if (Common::Error e = RunSync([&](Async::ActionHandler& h) { return view.Lock(gateway, h); })) return e;
  if (Common::Error e = RunSync([&](Async::ActionHandler& h) {
        return view.Collect(std::make_unique<SnapshotReader>(std::move(snapshot)), h);
      })) {
    return e;
  }
  if (!dynamic) dynamic = std::make_unique<SnapshotReader>(std::vector<Message>());
  return RunSync([&](Async::ActionHandler& h) { return view.Present(std::move(dynamic), h); });
}

TEST(StaticOnlyView, ReportsTheSnapshotAfterReleasingTheGateway) {
  Async::Gateway gateway;
  LoggingReportReader reader;
  std::unique_ptr<Dml::DataView> view = Dml::MakeStaticView(reader, Settings());
  EXPECT_FALSE(Drive(*view, gateway, {Created(Obj(1)), Created(Obj(2))}));
  EXPECT_EQ(reader.log, (std::vector<int64_t>{1, 2}));
  // The gateway is free again.
  std::unique_ptr<Async::Gateway::Flag> flag;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return gateway.GetExclusivePassage(flag, h); }));

  LoggingReportReader empty_reader;
  std::unique_ptr<Dml::DataView> empty = Dml::MakeStaticView(empty_reader, Settings(/*full=*/true));
  flag.reset();
  EXPECT_FALSE(Drive(*empty, gateway, {}));
  EXPECT_TRUE(empty_reader.log.empty());
}

TEST(StaticOnlyView, LockWaitsForTheGateway) {
  Async::Gateway gateway;
  std::unique_ptr<Async::Gateway::Flag> held;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return gateway.GetExclusivePassage(held, h); }));
  LoggingReportReader reader;
  std::unique_ptr<Dml::DataView> view = Dml::MakeStaticView(reader, Settings());
  struct Locked : Async::ActionHandler {
    void OnCompletion(Common::Error) override { done = true; }
    bool done = false;
  } locked;
  std::shared_ptr<Async::Job> job = view->Lock(gateway, locked);
  EXPECT_FALSE(locked.done);
  held.reset();
  EXPECT_TRUE(locked.done);
  // Given up while holding the gateway: released.
  view.reset();

  // Given up while waiting: the capture granted later writes into no freed memory, and the gateway
  // is free afterwards.
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return gateway.GetExclusivePassage(held, h); }));
  std::unique_ptr<Dml::DataView> cancelled = Dml::MakeStaticView(reader, Settings());
  Locked never;
  std::shared_ptr<Async::Job> waiting = cancelled->Lock(gateway, never);
  waiting->Cancel();
  cancelled.reset();
  held.reset();
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return gateway.GetExclusivePassage(held, h); }));
}

// A report reader throwing on the second of three objects still gets the third; the traced chain
// is the top error, the detail record with the printable texts, then the reader's error.
TEST(StaticOnlyView, AThrowingReportReaderIsTracedAndGetsTheRest) {
  velrun_test::TraceCapture traces;
  Async::Gateway gateway;
  LoggingReportReader reader(/*throw_on=*/2);
  std::unique_ptr<Dml::DataView> view = Dml::MakeStaticView(reader, Settings());
  EXPECT_FALSE(Drive(*view, gateway, {Created(Obj(1)), Created(Obj(2)), Created(Obj(3))}));
  EXPECT_EQ(reader.log, (std::vector<int64_t>{1, 3}));
  std::vector<std::pair<int32_t, Common::Error>> errors = traces.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, 4);
  const Common::Error& top = errors[0].second;
  EXPECT_EQ(top.GetCode(), Dml::ErrorCode::kSubscriptionUpdate);
  EXPECT_NE(top.GetText().find(u"Do not throw from subscription callbacks!!!"), std::u16string::npos);
  Common::Error detail = top.GetCause();
  EXPECT_EQ(detail.GetCode(), Dml::ErrorCode::kSubscriptionUpdate);
  const std::u16string text = detail.GetText();
  EXPECT_EQ(text.rfind(u"DML: Failed to update the subscriptions with the following input:\nView specification:\n ", 0),
            0u);
  EXPECT_NE(text.find(u"\nData after:\n "), std::u16string::npos);
  EXPECT_EQ(text.find(u"Data before"), std::u16string::npos);
  EXPECT_EQ(detail.GetCause().GetCode(), 0xFC0042u);
}

TEST(PresentationEndpoint, CompactAndFullForms) {
  struct Case {
    bool full;
    Message message;
    std::string call;
  } cases[] = {
      {false, Updated(Obj(1, 1), Obj(1, 2)), "Uk1>?"},
      {false, Updated(Obj(1, 1), Obj(1, 1)), "Uk1>?"},  // equal: an "EmptyDiff"
      {false, Deleted(Obj(1)), "Dk1"},
      {false, Created(Obj(1)), "C1"},
      {false, Message(), ""},
      {true, Updated(Obj(1, 1), Obj(1, 2)), "U1>1"},
      {true, Deleted(Obj(1)), "D1"},
      // Without a key the full form needs none.
      {true, Deleted(DmlTest::Share(Comp({{"n", DW(4)}}))), "D4"},
  };
  for (const Case& c : cases) {
    LoggingSubscriptionReader reader;
    std::unique_ptr<Dml::PresentationEndpoint> endpoint = Settings(c.full).MakeEndpoint(reader);
    EXPECT_FALSE(endpoint->Consume(c.message));
    std::vector<std::string> log = reader.Log();
    EXPECT_EQ(log.empty() ? "" : log[0], c.call) << Describe(c.message);
    if (!c.full && c.message.IsUpdate()) {
      const bool equal = Por::Util::UnitsEqual(*c.message.before, *c.message.after);
      EXPECT_EQ(reader.empty_diff, std::vector<bool>{equal});
    }
  }
}

TEST(PresentationEndpoint, AChangedObjectWithoutAKeyIsTracedAndTheNextIsDelivered) {
  velrun_test::TraceCapture traces;
  LoggingSubscriptionReader reader;
  std::unique_ptr<Dml::PresentationEndpoint> endpoint = Settings().MakeEndpoint(reader);
  Dml::ObjectPtr keyless = DmlTest::Share(Comp({{"n", DW(4)}}));
  EXPECT_FALSE(endpoint->Consume(Deleted(keyless)));
  EXPECT_FALSE(endpoint->Consume(Created(Obj(5))));
  EXPECT_EQ(reader.Log(), (std::vector<std::string>{"C5"}));
  std::vector<std::pair<int32_t, Common::Error>> errors = traces.Errors();
  ASSERT_EQ(errors.size(), 1u);
  const Common::Error& top = errors[0].second;
  EXPECT_TRUE(top.HasCode(Dml::ErrorCode::kNoObjectKey));
  EXPECT_NE(top.GetCause().GetText().find(u"Data before:\n "), std::u16string::npos);
}

TEST(DynamicViewWithSnapshot, HandsTheCallerASubscriptionOverTheDynamicReader) {
  Async::Gateway gateway;
  Dml::MessageDispatcher dispatcher;
  Dml::DisposableObjectRegistry manager;
  LoggingReportReader initial;
  std::unique_ptr<Dml::Subscription> out;
  std::unique_ptr<Dml::DataView> view = Dml::MakeDynamicView(out, manager, initial, Settings());
  struct Everything : Dml::ObjectPattern {
    bool Matches(const Por::View::Unit&) const override { return true; }
  };
  std::unique_ptr<Dml::ContentReader> dynamic =
      Dml::MakeDynamicContentReader(dispatcher, std::make_unique<Everything>(), nullptr);
  dynamic->Start();
  EXPECT_FALSE(Drive(*view, gateway, {Created(Obj(1))}, std::move(dynamic)));
  EXPECT_EQ(initial.log, (std::vector<int64_t>{1}));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(manager.GetCount(), 1u);
  view.reset();

  dispatcher.Consume(Updated(Obj(1, 1), Obj(1, 2)));
  LoggingSubscriptionReader subscriber;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return out->Read(subscriber, h); }));
  EXPECT_EQ(subscriber.Log(), (std::vector<std::string>{"Uk1>?"}));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return manager.DisposeAll(h); }));
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return out->Read(subscriber, h); }).GetCode(),
            Dml::ErrorCode::kDisposed);
}

}  // namespace
