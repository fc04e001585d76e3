#include "pycommon/console_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/trace.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

using ::testing::MatchesRegex;

// Records what reaches the process-wide trace.
class RecordingSink : public Common::TraceLogic {
 public:
  void TraceMessage(int32_t level, int32_t, int32_t, const Common::WChar* text) override {
    messages.push_back({level, text});
  }
  void TraceMessageWithParameters(int32_t, int32_t, int32_t, const Common::WChar*, const Common::TraceParameter*,
                                  size_t) override {}
  void TraceError(int32_t level, const Common::Error& error) override { errors.push_back({level, error}); }

  std::vector<std::pair<int32_t, Common::WString>> messages;
  std::vector<std::pair<int32_t, Common::Error>> errors;
};

class ConsoleTraceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetConsoleTraceEnabled(false);
    SetSystemTraceMode(false);
  }

  template <class F>
  std::string Captured(F f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(ConsoleTraceTest, ContinuationLinesKeepThePrefix) {
  EXPECT_EQ(IndentTraceContinuation("a"), "a");
  EXPECT_EQ(IndentTraceContinuation("a\nb"), "a\n# b");
  EXPECT_EQ(IndentTraceContinuation("a\n\nb\n"), "a\n# \n# b\n# ");
}

TEST_F(ConsoleTraceTest, OffWritesOnlyUntaggedErrors) {
  SetConsoleTraceEnabled(false);
  const Common::Error error = Common::Error::CreateWithAnsiText(0x1234, 0x01FA0004, "bad");
  EXPECT_EQ(Captured([] { TraceInfo(1, "hidden"); }), "");
  EXPECT_EQ(Captured([&] { TraceError(1, "hidden", error); }), "");
  EXPECT_EQ(Captured([&] { TraceErrorUntagged(error); }),
            "# velrun: " + IndentTraceContinuation(ToConsoleText(stderr, Common::Error::ToText(error))) + "\n");
}

TEST_F(ConsoleTraceTest, TaggedLinesCarryTagThreadAndProcess) {
  SetConsoleTraceEnabled(true);
  const std::string pid = std::to_string(getpid());
  const std::string tid = std::to_string(gettid());
  EXPECT_EQ(Captured([] { TraceInfo(0xAB00000003, "a\nb"); }),
            "# velrun:tag=0xab00000003,tid=" + tid + ",pid=" + pid + ": a\n# b\n");

  const Common::Error error = Common::Error::CreateWithAnsiText(7, 0x01FA0004, "bad");
  EXPECT_THAT(Captured([&] { TraceError(0x10, "Runtime: failed", error); }),
              MatchesRegex("# velrun:tag=0x10,tid=[0-9]+,pid=[0-9]+: Runtime: failed: Error 0x1fa0004: bad\n"
                           "# \\| line info: 0x7\n.*"));
}

TEST_F(ConsoleTraceTest, ErrorTextsAreUtf8) {
  SetConsoleTraceEnabled(true);
  const Common::Error error = Common::Error::CreateWithText(1, 0x01FA0004, u"caf\u00e9");
  EXPECT_THAT(Captured([&] { TraceError(2, "x", error); }), ::testing::HasSubstr("caf\xc3\xa9"));
}

TEST_F(ConsoleTraceTest, SystemTraceModeGoesToTheProcessTrace) {
  RecordingSink sink;
  Common::AddTraceLogic(&sink);
  SetSystemTraceMode(true);
  const Common::Error error = Common::Error::CreateWithAnsiText(7, 0x01FA0004, "bad");
  const std::string written = Captured([&] {
    TraceInfo(1, "quiet while console trace is off");
    TraceError(0x42, "failed", error);
    TraceErrorUntagged(error);
    SetConsoleTraceEnabled(true);
    TraceInfo(1, "info");
  });
  Common::RemoveTraceLogic(&sink);

  EXPECT_EQ(written, "");
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0], std::make_pair(int32_t{2}, Common::WString(u"info")));
  ASSERT_EQ(sink.errors.size(), 2u);
  EXPECT_EQ(sink.errors[0].first, 4);
  EXPECT_EQ(sink.errors[0].second.GetCode(), kErrorInternal);
  EXPECT_EQ(sink.errors[0].second.GetLineTag(), 0x42u);
  EXPECT_EQ(sink.errors[0].second.GetText(), u"failed");
  EXPECT_EQ(sink.errors[0].second.GetCause().GetCode(), 0x01FA0004u);
  EXPECT_EQ(sink.errors[1].second.GetCode(), 0x01FA0004u);
}

}  // namespace
}  // namespace PyBind
