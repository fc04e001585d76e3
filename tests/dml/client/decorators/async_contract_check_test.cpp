#include "dml/client/decorators/async_contract_check.h"

#include <gtest/gtest.h>

#include "async/job_control.h"
#include "common/text.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/fake_post_office.h"
#include "support/trace_capture.h"

namespace {

using namespace Por::Testing;
using DmlTest::RecordingRegistry;

// An editor that, unlike the core's, does not keep its arguments: each call waits, holding only the
// handler, until the test completes it with `result`.
class BorrowingRegistry : public Dml::ObjectRegistry {
 public:
  std::shared_ptr<Async::Job> Register(const Dml::UnitPtr&, Async::ActionHandler& handler) override { return Park(handler); }
  std::shared_ptr<Async::Job> Update(const Dml::UnitPtr&, const Dml::UnitPtr&, Async::ActionHandler& handler) override {
    return Park(handler);
  }
  std::shared_ptr<Async::Job> Unregister(const Dml::UnitPtr&, Async::ActionHandler& handler) override {
    return Park(handler);
  }
  void Complete(Common::Error result) { std::exchange(parked, nullptr)->OnCompletion(std::move(result)); }
  Async::ActionHandler* parked = nullptr;

 private:
  std::shared_ptr<Async::Job> Park(Async::ActionHandler& handler) {
    parked = &handler;
    return nullptr;
  }
};

std::vector<std::string> OutOfDateTexts(velrun_test::TraceCapture& trace) {
  std::vector<std::string> texts;
  for (const auto& [level, error] : trace.Errors()) {
    const std::string text = Common::ToUtf8(error.GetText());
    if (text.rfind("Dml operation", 0) != 0) continue;
    EXPECT_EQ(level, 4);
    EXPECT_EQ(error.GetCode(), 0xFC0001u);
    texts.push_back(text);
  }
  return texts;
}

TEST(AsyncContractCheck, AnArgumentReleasedBeforeCompletionIsTracedAndTheResultPasses) {
  auto inner = std::make_shared<BorrowingRegistry>();
  Dml::AsyncContractObjectRegistry editor(inner, F());
  velrun_test::TraceCapture trace;
  Dml::UnitPtr key = DmlTest::KeyOf(5);
  Dml::UnitPtr patch = Comp({{"Size", DW(7)}});
  Async::WaitingHandler done(false);
  editor.Update(key, patch, done);
  patch.reset();  // released while the update runs; the key is kept
  inner->Complete(Common::Error::Create(1, 0xFC0042));
  EXPECT_EQ(done.Wait(0).GetCode(), 0xFC0042u);
  const std::vector<std::string> texts = OutOfDateTexts(trace);
  ASSERT_EQ(texts.size(), 1u);
  const std::string& text = texts[0];
  EXPECT_EQ(text.rfind("Dml operation 'update' object 'patch' is out of date. Context is:\n'patch' :\n", 0), 0u) << text;
  const size_t patch_at = text.find("'patch' :\n"), key_at = text.find("\n'key' :\n");
  ASSERT_NE(key_at, std::string::npos) << text;
  EXPECT_LT(patch_at, key_at);
  EXPECT_NE(text.find("Size"), std::string::npos) << text;
  EXPECT_NE(text.find("\nBacktrace is:\n"), std::string::npos) << text;
}

TEST(AsyncContractCheck, KeptArgumentsAreNotTraced) {
  struct Case {
    const char* operation;
    std::function<std::shared_ptr<Async::Job>(Dml::ObjectRegistry&, Async::ActionHandler&)> call;
  };
  const Dml::UnitPtr object = DmlTest::KeyedObject(1), key = DmlTest::KeyOf(1), patch = Comp({});
  const Case cases[] = {
      {"Register", [&](Dml::ObjectRegistry& r, Async::ActionHandler& h) { return r.Register(object, h); }},
      {"Update", [&](Dml::ObjectRegistry& r, Async::ActionHandler& h) { return r.Update(key, patch, h); }},
      {"Unregister", [&](Dml::ObjectRegistry& r, Async::ActionHandler& h) { return r.Unregister(key, h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    auto inner = std::make_shared<RecordingRegistry>();
    inner->results = {Common::Error::Create(1, 0xFC0042)};
    Dml::AsyncContractObjectRegistry editor(inner, F());
    velrun_test::TraceCapture trace;
    EXPECT_EQ(DmlTest::RunSync([&](Async::ActionHandler& h) { return c.call(editor, h); }).GetCode(), 0xFC0042u);
    ASSERT_EQ(inner->calls.size(), 1u);
    EXPECT_STREQ(inner->calls[0].operation, c.operation);
    EXPECT_EQ(OutOfDateTexts(trace), std::vector<std::string>{});
  }
  // The registry itself let the unit go: an unregister whose key nobody kept.
  auto borrowing = std::make_shared<BorrowingRegistry>();
  Dml::AsyncContractObjectRegistry editor(borrowing, F());
  velrun_test::TraceCapture trace;
  Async::WaitingHandler done(false);
  editor.Unregister(DmlTest::KeyOf(2), done);
  borrowing->Complete(Common::Error());
  EXPECT_FALSE(done.Wait(0));
  const std::vector<std::string> texts = OutOfDateTexts(trace);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Dml operation 'unregister' object 'key' is out of date.", 0), 0u) << texts[0];
}

}  // namespace
