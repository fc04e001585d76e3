#include "async/operation_description.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "async/action.h"
#include "fake_service.h"

namespace {

Async::TextDescription::Texts WorkTexts() {
  Async::TextDescription::Texts t;
  t.error = u"Exception during work.";
  t.std_exception = u"STD exception '{0}' during work.";
  t.narrow_unknown = "Unknown exception during work.";
  return t;
}

// Throws what it is told from the slot it is told.
class ThrowingDescription : public Async::OperationDescription {
 public:
  std::function<void()> thrower;
  Common::Error DescribeError(const Common::Error&) override { return Fail(); }
  Common::Error DescribeStdException(const std::exception&) override { return Fail(); }
  Common::Error DescribeUnknown() override { return Fail(); }

 private:
  Common::Error Fail() {
    thrower();
    return Common::Error();
  }
};

TEST(OperationDescription, EachKindOfExceptionBecomesItsError) {
  Async::DebugTraceTextDescription description(0x5555, 0xF9000B, WorkTexts());
  const Common::Error cause = Common::Error::Create(1, 0x00AB0001);
  struct Case {
    std::function<void()> thrower;
    const char16_t* text;
    bool has_cause;
  };
  const Case cases[] = {
      {[&] { throw cause; }, u"Exception during work.", true},
      {[] { throw std::logic_error("bad state"); }, u"STD exception 'bad state' during work.", false},
      {[] { throw 3.5; }, u"Unknown exception during work.", false},
  };
  for (const Case& c : cases) {
    const Common::Error e = Async::InvokeDescribedVoid(c.thrower, description);
    EXPECT_EQ(e.GetCode(), 0xF9000Bu);
    EXPECT_EQ(e.GetLineTag(), 0x5555u);
    EXPECT_EQ(e.GetText(), c.text);
    EXPECT_EQ(e.GetNumberField("TraceLevel"), 1u);
    EXPECT_EQ(e.GetCause().GetCode(), c.has_cause ? 0x00AB0001u : 0u);
  }
  // A plain text description has no such field.
  Async::TextDescription plain(0x5555, 0xF9000B, WorkTexts());
  EXPECT_EQ(Async::InvokeDescribedVoid([] { throw 1; }, plain).GetFieldNames(), "$module");
}

TEST(OperationDescription, BadAllocIsOutOfMemoryWhateverTheDescription) {
  Async::TextDescription description(0x5555, 0xF9000B, WorkTexts());
  const Common::Error e = Async::InvokeDescribed([]() -> Common::Error { throw std::bad_alloc(); }, description);
  EXPECT_EQ(e.GetCode(), Common::kErrorOutOfMemory);
}

TEST(OperationDescription, SafeWrapperKeepsAFailingDescriptionFromMakingThingsWorse) {
  ThrowingDescription failing;
  const Common::Error original = Common::Error::Create(1, 0x00AB0001);
  const Common::Error thrown = Common::Error::Create(2, 0x00AB0002);

  failing.thrower = [&] { throw thrown; };
  EXPECT_EQ(Async::InvokeDescribedVoid([&] { throw original; }, failing).GetCode(), 0x00AB0002u);
  failing.thrower = [] { throw std::bad_alloc(); };
  EXPECT_EQ(Async::InvokeDescribedVoid([&] { throw original; }, failing).GetCode(), 0x00AB0001u);
  EXPECT_EQ(Async::InvokeDescribedVoid([] { throw std::runtime_error("x"); }, failing).GetCode(),
            Common::kErrorOutOfMemory);
  EXPECT_EQ(Async::InvokeDescribedVoid([] { throw 1; }, failing).GetCode(), Common::kErrorOutOfMemory);
  // A Common::Error thrown while describing a standard exception propagates.
  failing.thrower = [&] { throw thrown; };
  EXPECT_THROW(Async::InvokeDescribedVoid([] { throw std::runtime_error("x"); }, failing), Common::Error);
}

TEST(OperationDescription, EmptyWorkIsAStandardException) {
  Async::TextDescription description(0x5555, 0xF9000B, WorkTexts());
  const Common::Error e = Async::InvokeDescribed(std::function<Common::Error()>(), description);
  EXPECT_EQ(e.GetText(), u"STD exception 'bad_function_call' during work.");
}

TEST(OperationDescription, InvokeDescribedAndCompleteCompletesTheHandler) {
  Async::TextDescription description(0x5555, 0xF9000B, WorkTexts());
  AsyncTest::RecordingHandler handler;
  EXPECT_EQ(Async::InvokeDescribedAndComplete([]() -> Common::Error { throw 1; }, description, handler), nullptr);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_EQ(handler.Result().GetText(), u"Unknown exception during work.");
}

}  // namespace
