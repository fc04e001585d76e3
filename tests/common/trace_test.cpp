#include "common/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/impersonation.h"
#include "common/text.h"

namespace Common {
namespace {

constexpr uint32_t kFileTag = FileTag("tests/common/trace_test.cpp");

class RecordingSink : public TraceLogic {
 public:
  void TraceMessage(int32_t level, int32_t module, int32_t number, const WChar* text) override {
    calls.push_back("message " + std::to_string(level) + " " + std::to_string(module) + " " +
                    std::to_string(number) + " " + (text ? ToUtf8(text) : "null"));
  }
  void TraceMessageWithParameters(int32_t level, int32_t, int32_t, const WChar*, const TraceParameter*,
                                  size_t count) override {
    calls.push_back("parameters " + std::to_string(level) + " " + std::to_string(count));
  }
  void TraceError(int32_t level, const Error& error) override {
    calls.push_back("error " + std::to_string(level) + " " + std::to_string(error.GetCode()));
  }
  std::vector<std::string> calls;
};

TEST(TraceTest, SinksReceiveLevelTwoAndAboveOnly) {
  RecordingSink sink;
  AddTraceLogic(&sink);
  TraceMessage(1, 7, 1, u"debug");
  TraceAnsiMessage(1, 7, 1, "debug");
  TraceError(1, Error::Create(VELRUN_TAG(1), 0x10002));
  TraceMessageWithParameters(1, 7, 1, u"debug", nullptr, 0);
  TraceMessage(0, 7, 1, u"zero");
  TraceMessage(-3, 7, 1, u"negative");
  EXPECT_TRUE(sink.calls.empty());

  const TraceParameter p = TraceParameter::UInt32("n", 1);
  TraceMessage(2, 7, 3, u"info");
  TraceAnsiMessage(3, 7, 4, "warn");
  TraceAnsiMessage(3, 7, 5, nullptr);
  TraceMessageWithParameters(4, 7, 6, u"with", &p, 1);
  TraceError(5, Error::Create(VELRUN_TAG(2), 0x10002));
  RemoveTraceLogic(&sink);
  TraceMessage(5, 7, 7, u"after removal");

  const std::vector<std::string> expected = {"message 2 7 3 info", "message 3 7 4 warn", "message 3 7 5 null",
                                             "parameters 4 1", "error 5 65538"};
  EXPECT_EQ(sink.calls, expected);
}

TEST(TraceTest, SinkIsHeldOnceAndTheCompositeGoesWithTheLastSink) {
  RecordingSink a, b;
  AddTraceLogic(&a);
  AddTraceLogic(&a);
  AddTraceLogic(&b);
  TraceMessage(2, 1, 1, u"x");
  EXPECT_EQ(a.calls.size(), 1u);
  RemoveTraceLogic(&a);  // once is enough
  TraceMessage(2, 1, 2, u"y");
  EXPECT_EQ(a.calls.size(), 1u);
  EXPECT_EQ(b.calls.size(), 2u);
  RemoveTraceLogic(&b);
  RemoveTraceLogic(&b);  // no composite any more: nothing happens
  AddTraceLogic(&a);     // a new composite
  TraceMessage(2, 1, 3, u"z");
  EXPECT_EQ(a.calls.size(), 2u);
  RemoveTraceLogic(&a);
}

// Removes itself and another sink while being called, and throws.
class UnrulySink : public RecordingSink {
 public:
  void TraceMessage(int32_t level, int32_t module, int32_t number, const WChar* text) override {
    RecordingSink::TraceMessage(level, module, number, text);
    RemoveTraceLogic(other);
    RemoveTraceLogic(this);
    Common::TraceMessage(level, module, number, u"inner");  // reaches nobody, and does not deadlock
    throw 1;
  }
  TraceLogic* other = nullptr;
};

TEST(TraceTest, SinksMayChangeTheSetAndThrow) {
  // Whichever of the two is called first, the other must not be called after its removal.
  RecordingSink plain;
  UnrulySink unruly;
  unruly.other = &plain;
  AddTraceLogic(&plain);
  AddTraceLogic(&unruly);
  TraceMessage(2, 1, 1, u"x");  // does not throw
  TraceMessage(2, 1, 2, u"y");
  EXPECT_EQ(unruly.calls.size(), 1u);
  EXPECT_LE(plain.calls.size(), 1u);
}

class CountingSink : public TraceLogic {
 public:
  void TraceMessage(int32_t, int32_t, int32_t, const WChar*) override { calls.fetch_add(1); }
  void TraceMessageWithParameters(int32_t, int32_t, int32_t, const WChar*, const TraceParameter*, size_t) override {}
  void TraceError(int32_t, const Error&) override {}
  std::atomic<int> calls{0};
};

TEST(TraceTest, RegistrationWhileOtherThreadsTrace) {
  CountingSink steady;
  AddTraceLogic(&steady);
  std::atomic<bool> stop{false};
  std::vector<std::thread> tracers;
  for (int i = 0; i < 4; ++i) {
    tracers.emplace_back([&] {
      while (!stop.load()) TraceMessage(2, 1, 1, u"x");
    });
  }
  // Let the tracers get going (bounded), so that registration really overlaps with tracing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (steady.calls.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  for (int i = 0; i < 200; ++i) {
    auto transient = std::make_unique<CountingSink>();
    AddTraceLogic(transient.get());
    RemoveTraceLogic(transient.get());
  }  // each transient sink is destroyed right after its removal: ASan finds a late call
  stop = true;
  for (auto& t : tracers) t.join();
  RemoveTraceLogic(&steady);
  EXPECT_GT(steady.calls.load(), 0);
}

TEST(ImpersonationTest, CaptureImpersonateRevert) {
  ASSERT_EQ(ThreadIdentity(), nullptr);
  ImpersonationToken none = ImpersonationToken::Capture();
  EXPECT_TRUE(none.IsNone());
  EXPECT_TRUE(none.Impersonate());
  EXPECT_EQ(ThreadIdentity(), nullptr);
  {
    RevertToSelfScope scope;  // a thread that does not impersonate stays so
    EXPECT_EQ(ThreadIdentity(), nullptr);
  }
  EXPECT_EQ(ThreadIdentity(), nullptr);

  const Identity user = MakeIdentity(1234, {1234}, "user");
  SetThreadIdentity(user);
  ImpersonationToken token = ImpersonationToken::Capture();
  EXPECT_EQ(token.GetIdentity(), user);
  {
    RevertToSelfScope scope;
    EXPECT_EQ(ThreadIdentity(), nullptr);
  }
  EXPECT_EQ(ThreadIdentity(), user);

  // Another thread takes the captured token.
  Identity seen;
  std::thread([&] {
    token.Impersonate();
    seen = ThreadIdentity();
    ImpersonationToken::Revert();
  }).join();
  EXPECT_EQ(seen, user);

  EXPECT_TRUE(token.Revert());
  EXPECT_EQ(ThreadIdentity(), nullptr);
  token.Close();
  EXPECT_TRUE(token.IsNone());
}

}  // namespace
}  // namespace Common
