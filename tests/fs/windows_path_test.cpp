#include "fs/windows_path.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "fs/posix_path.h"

namespace {

using Common::WString;

struct NormaliseCase {
  const char16_t* base;
  const char16_t* name;
  bool allow_stream;
  const char16_t* expected;  // null: fails
};

std::string Show(const char16_t* s) { return s == nullptr ? "(fails)" : Common::ToUtf8(s); }

TEST(WindowsPath, Normalise) {
  const WString long_component(256, u'a');
  const WString max_component(255, u'a');
  const WString trailing = max_component + u" . .";
  const WString trailing_expected = u"C:\\" + max_component + u"\\";
  const NormaliseCase cases[] = {
      {u"C:\\dir\\", u"..\\x", false, u"C:\\x\\"},
      {u"C:\\", u"..", false, u""},
      {u"", u"foo", false, nullptr},
      {u"", u"C:", false, u"C:\\"},
      {u"", u"..", false, u""},
      {u"D:\\a\\", u"C:b", false, u"C:\\b\\"},
      {u"C:\\a\\", u"c:b", false, u"C:\\a\\b\\"},
      {u"C:\\a\\", u"c:\\b", false, u"C:\\b\\"},
      {u"", u"\\\\?\\UNC\\srv\\sh\\f", false, u"\\\\srv\\sh\\f\\"},
      {u"", u"\\\\?\\c:\\x", false, u"C:\\x\\"},
      {u"", u"\\\\?\\Volume{1-2}\\x", false, u"\\\\?\\Volume{1-2}\\x\\"},
      {u"", u"\\\\?\\", false, nullptr},
      {u"", u"\\\\", false, nullptr},
      {u"C:\\", u"a. . \\b", false, u"C:\\a\\b\\"},
      {u"C:\\", u"...", false, nullptr},
      {u"C:\\", long_component.c_str(), false, nullptr},
      {u"C:\\", trailing.c_str(), false, trailing_expected.c_str()},
      {u"C:\\", u"a*b", false, nullptr},
      {u"C:\\", u"a\x1f", false, nullptr},
      {u"\\\\srv\\sh\\d\\", u"\\x", false, u"\\\\srv\\sh\\x\\"},
      {u"\\\\srv\\", u"\\x", false, nullptr},
      {u"\\\\srv\\", u"..", false, u""},
      {u"\\\\srv\\sh\\", u"..", false, u"\\\\srv\\"},
      {u"C:\\d\\", u"a//b/./c", false, u"C:\\d\\a\\b\\c\\"},
      {u"C:\\d\\", u"file:s", true, u"C:\\d\\file:s\\"},
      {u"C:\\d\\", u"file:s", false, nullptr},
      {u"C:\\d\\", u"sub\\:s", true, u"C:\\d\\sub:s\\"},
      {u"C:\\d\\", u"sub\\:", true, nullptr},
      {u"C:\\d\\", u"fi:s\\x", true, nullptr},
      {u"C:\\d\\", u"f:s\\x", true, u"F:\\s\\x\\"},
      {u"C:\\d\\", u"fi:s:t", true, nullptr},
      {u"", u"xy:s", true, nullptr},
  };
  for (const NormaliseCase& c : cases) {
    WString out = u"untouched";
    const bool ok = windows_path::normalise(c.base, c.name, c.allow_stream, &out);
    SCOPED_TRACE("base " + Show(c.base) + ", name " + Show(c.name));
    ASSERT_EQ(ok, c.expected != nullptr) << "got " << Common::ToUtf8(out);
    if (ok) {
      EXPECT_EQ(Common::ToUtf8(out), Common::ToUtf8(c.expected));
    }
  }
}

TEST(WindowsPath, RootLengthRelationAndLongPath) {
  EXPECT_EQ(windows_path::root_length(u"C:\\x\\"), 3u);
  EXPECT_EQ(windows_path::root_length(u"\\\\srv\\sh\\d\\"), 9u);
  EXPECT_EQ(windows_path::root_length(u"\\\\srv\\"), 0u);
  EXPECT_EQ(windows_path::root_length(u"C:"), 0u);

  EXPECT_EQ(windows_path::relation(u"C:\\a\\", u"C:\\A\\B\\"), 1);
  EXPECT_EQ(windows_path::relation(u"C:\\a\\", u"C:\\ab\\"), 2);
  EXPECT_EQ(windows_path::relation(u"C:\\a\\", u"c:\\A\\"), 0);
  EXPECT_EQ(windows_path::relation(u"", u"D:\\x\\"), 1);

  EXPECT_EQ(windows_path::long_path(u"\\\\srv\\sh\\f"), u"\\\\?\\UNC\\srv\\sh\\f");
  EXPECT_EQ(windows_path::long_path(u"C:\\x"), u"\\\\?\\C:\\x");
  EXPECT_EQ(windows_path::long_path(u"\\\\?\\Volume{1}\\x"), u"\\\\?\\Volume{1}\\x");

  EXPECT_TRUE(windows_path::valid_name(u"a.b"));
  EXPECT_FALSE(windows_path::valid_name(u" . "));
  EXPECT_FALSE(windows_path::valid_name(u"a?b"));
  EXPECT_FALSE(windows_path::valid_name(u"a\\b"));
}

TEST(PosixPath, NormaliseAndWindowsForms) {
  WString out;
  ASSERT_TRUE(posix_path::normalise(u"/a/b/", u"../c//./d", &out));
  EXPECT_EQ(out, u"/a/c/d/");
  ASSERT_TRUE(posix_path::normalise(u"/a/", u"/../../x", &out));
  EXPECT_EQ(out, u"/x/");
  ASSERT_TRUE(posix_path::normalise(u"/a/", u"C:x", &out));  // a POSIX name, not a drive
  EXPECT_EQ(out, u"/a/C:x/");
  EXPECT_FALSE(posix_path::normalise(u"/a/", u"", &out));
  EXPECT_EQ(posix_path::entry_path(u"/a/b/"), u"/a/b");
  EXPECT_EQ(posix_path::entry_path(u"/"), u"/");

  EXPECT_EQ(posix_path::windows_form_error(u"C:\\x"), 15u);          // ERROR_INVALID_DRIVE
  EXPECT_EQ(posix_path::windows_form_error(u"c:"), 15u);
  EXPECT_EQ(posix_path::windows_form_error(u"\\\\srv\\share"), 67u);  // ERROR_BAD_NET_NAME
  EXPECT_EQ(posix_path::windows_form_error(u"\\\\?\\UNC\\srv\\sh"), 67u);
  EXPECT_EQ(posix_path::windows_form_error(u"\\\\?\\C:\\x"), 15u);
  EXPECT_EQ(posix_path::windows_form_error(u"\\\\?\\Volume{1}\\"), 50u);
  EXPECT_EQ(posix_path::windows_form_error(u"\\\\srv\\a*b"), 123u);
  EXPECT_EQ(posix_path::windows_form_error(u"dir/file"), 0u);

  EXPECT_EQ(posix_path::relation(u"/a/", u"/a/b/"), 1);
  EXPECT_EQ(posix_path::relation(u"/a/", u"/A/b/"), 2);
  EXPECT_EQ(posix_path::relation(u"/a/", u"/ab/"), 2);
  EXPECT_EQ(posix_path::relation(u"/", u"/x/"), 1);
}

}  // namespace
