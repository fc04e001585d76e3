#include "fs/file_object.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/text.h"
#include "fs/file_errors.h"

namespace {

TEST(FileErrors, TranslationKeepsTheWin32Cause) {
  struct Case {
    uint32_t win32;
    uint32_t expected;
  };
  const Case cases[] = {
      {32, fs_error::kAccessDenied},   // ERROR_SHARING_VIOLATION
      {1326, fs_error::kAccessDenied}, // ERROR_LOGON_FAILURE
      {2, fs_error::kNotFound},
      {112, fs_error::kDiskFull},
      {1223, fs_error::kCanceled},
      {87, fs_error::kRead},           // untranslated: the operation's own code
  };
  for (const Case& c : cases) {
    const Common::Error e = fs_error::function_path(1, fs_error::kRead, "ReadFile", u"/x/y", c.win32);
    SCOPED_TRACE(c.win32);
    EXPECT_EQ(e.GetCode(), c.expected);
    EXPECT_EQ(Common::ToUtf8(e.GetText()), Common::ToUtf8(fs_error::text(c.expected)));
    EXPECT_STREQ(e.GetAnsiField("function"), "ReadFile");
    EXPECT_EQ(Common::WString(e.GetWideField("path")), u"/x/y");
    EXPECT_EQ(e.GetFieldNames(), "function,path,$module");
    EXPECT_EQ(e.GetCause().GetCode(), Common::kErrorSystem);
    EXPECT_TRUE(e.HasCode(Common::kErrorSystem));
  }
  EXPECT_EQ(Common::ToUtf8(fs_error::text(fs_error::kAccessDenied)), "Access to the file is denied.");
  EXPECT_EQ(fs_error::function(1, fs_error::kWrite, "WriteFile", 5).GetFieldNames(), "function,$module");
}

TEST(FileTimes, MillisecondsAndFileTimes) {
  EXPECT_EQ(filetime_to_ms(0), 0);
  EXPECT_EQ(ms_to_filetime(0), 0u);
  EXPECT_EQ(filetime_to_ms(116444736000000000ULL + 10000), 1);  // 1970-01-01 00:00:00.001
  EXPECT_EQ(ms_to_filetime(1), 116444736000000000ULL + 10000);
  EXPECT_EQ(filetime_to_ms(ms_to_filetime(1700000000123)), 1700000000123);
}

TEST(Identifier, ClonesShareTheBlock) {
  std::unique_ptr<the_identifier> a(the_identifier::create(u"name", "xyz", 3));
  ASSERT_TRUE(a);
  std::unique_ptr<file_identifier> b(a->clone());
  a.reset();
  auto* clone = dynamic_cast<the_identifier*>(b.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(Common::WString(clone->name()), u"name");
  ASSERT_EQ(clone->extra_size(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(clone->extra()), 3), "xyz");

  std::unique_ptr<the_identifier> empty1(the_identifier::create(nullptr));
  std::unique_ptr<the_identifier> empty2(the_identifier::create(u""));
  ASSERT_TRUE(empty1 && empty2);
  EXPECT_EQ(Common::WString(empty2->name()), u"");
  std::unique_ptr<file_identifier> empty3(empty1->clone());
  EXPECT_TRUE(empty3);
}

// A file whose read fails when asked to, and otherwise yields `available` bytes.
class FakeFile : public i_file {
 public:
  bool read(void*, uint32_t size, uint32_t* got) override {
    *got = 0;
    if (failed()) return false;
    if (fail_next) return fail(fs_error::make(7, fs_error::kRead));
    *got = size < available ? size : available;
    available -= *got;
    return true;
  }
  uint32_t available = 4;
  bool fail_next = false;
};

TEST(FileObject, StickyErrorsUntilTaken) {
  FakeFile file;
  char buffer[10];
  EXPECT_FALSE(file.read_exact(buffer, 10));
  EXPECT_EQ(file.error().GetCode(), fs_error::kEndOfFile);
  file.fail_next = true;
  uint32_t got = 1;
  file.read(buffer, 1, &got);  // does nothing: the first error stays
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(file.error().GetCode(), fs_error::kEndOfFile);

  control_request unlisted{0x12345678};
  file.control(&unlisted);
  EXPECT_EQ(file.error().GetCode(), fs_error::kEndOfFile);

  EXPECT_EQ(file.TakeError().GetCode(), fs_error::kEndOfFile);
  EXPECT_TRUE(file.ok());
  file.control(&unlisted);
  EXPECT_EQ(file.error().GetCode(), fs_error::kNotSupported);
  file.TakeError();
  file.read(buffer, 1, &got);
  EXPECT_EQ(file.error().GetCode(), fs_error::kRead);
}

}  // namespace
