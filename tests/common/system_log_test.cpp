#include "common/system_log.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <vector>

#include "common/error.h"
#include "common/system_messages.h"
#include "common/text.h"

namespace Common {
namespace {

constexpr uint32_t kFileTag = FileTag("tests/common/system_log_test.cpp");

class SystemLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSystemLogWriter([this](const SystemLogRecord& record) { records.push_back(record); });
  }
  void TearDown() override { SetSystemLogWriter(nullptr); }

  std::vector<SystemLogRecord> records;
};

TEST_F(SystemLogTest, ErrorRecordCarriesCategoryIdAndText) {
  auto log = Win32SystemLog::Create(u"velrun-test");
  AddTraceLogic(log.get());
  Error canceled = Error::CreateWithText(VELRUN_TAG(1), 0x00F90002, u"ASYNC: The operation has been canceled.");
  TraceError(1, canceled);  // below the threshold
  TraceError(4, canceled);
  RemoveTraceLogic(log.get());

  ASSERT_EQ(records.size(), 1u);
  const SystemLogRecord& r = records[0];
  EXPECT_EQ(r.source, "velrun-test");
  EXPECT_EQ(r.type, SystemLogEventType::kError);
  EXPECT_EQ(r.priority, LOG_ERR);
  EXPECT_EQ(r.category, 0xF9);
  EXPECT_EQ(r.event_id, 2);
  const std::string body = ToUtf8(Error::ToTextWithLevel(4, canceled));
  EXPECT_EQ(r.text, "category 0xf9, event 0x2: " + body);
  EXPECT_EQ(body.rfind("Error 0xf90002: ASYNC: The operation has been canceled.", 0), 0u) << body;
  EXPECT_NE(body.find("\n| trace level: error"), std::string::npos) << body;
}

TEST_F(SystemLogTest, EventTypesAndMessages) {
  auto log = Win32SystemLog::Create(u"velrun-test");
  struct Case {
    int32_t level;
    SystemLogEventType type;
    int priority;
  } cases[] = {
      {1, SystemLogEventType::kInformation, LOG_INFO}, {2, SystemLogEventType::kInformation, LOG_INFO},
      {3, SystemLogEventType::kWarning, LOG_WARNING},  {4, SystemLogEventType::kError, LOG_ERR},
      {5, SystemLogEventType::kError, LOG_ERR},        {7, SystemLogEventType::kSuccess, LOG_NOTICE},
  };
  for (const Case& c : cases) {
    records.clear();
    log->TraceMessage(c.level, 0x12, 0x10034, u"text");  // the event id keeps the low 16 bits
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, c.type) << c.level;
    EXPECT_EQ(records[0].priority, c.priority) << c.level;
    EXPECT_EQ(records[0].category, 0x12);
    EXPECT_EQ(records[0].event_id, 0x34);
  }
  EXPECT_EQ(records[0].text, "category 0x12, event 0x34: " +
                                 ToUtf8(FormatTraceEvent(7, 0x12, 0x10034, u"text")));
  EXPECT_NE(records[0].text.find("trace level: 7"), std::string::npos);

  records.clear();
  const TraceParameter p = TraceParameter::Narrow("file", "a.txt");
  log->TraceMessageWithParameters(3, 1, 2, u"with", &p, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].text.find("\n| file: a.txt"), std::string::npos) << records[0].text;

  records.clear();
  log->TraceError(2, Error());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].category, 0);
  EXPECT_EQ(records[0].event_id, 0);
}

TEST_F(SystemLogTest, EmptySourceIsRefused) {
  try {
    Win32SystemLog::Create(u"");
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.GetCode(), 0x18u);
    EXPECT_EQ(error.GetText(), u"Cannot open the system log for the event source.");
    ASSERT_NE(error.GetWideField("token"), nullptr);
    EXPECT_EQ(WString(error.GetWideField("token")), u"");
    EXPECT_EQ(error.GetCause().GetNumberField("code"), HResultFromWin32(Win32::kInvalidParameter));
  }
}

TEST(SystemLogWriterTest, WritesToSyslogWithoutFailing) {
  // The real writer: nothing to observe portably, but it must not crash or leave the ident behind.
  auto log = Win32SystemLog::Create(u"velrun-test");
  log->TraceMessage(2, 1, 1, u"velrun system log test");
}

}  // namespace
}  // namespace Common
