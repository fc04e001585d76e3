#include "pycommon/text_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/error.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

TEST(TextHelpers, EscapeSingleQuoted) {
  EXPECT_EQ(EscapeSingleQuoted(u"C:\\a'b"), u"C:\\\\a\\'b");
  EXPECT_EQ(EscapeSingleQuoted(u"plain"), u"plain");
  EXPECT_EQ(EscapeSingleQuoted(u"\\'"), u"\\\\\\'");
}

TEST(TextHelpers, OpenStdFileReportsNameAndErrno) {
  try {
    PyCommon::StdFileHandle file(PyCommon::OpenStdFile(u"/nonexistent/caf\u00e9.txt", "rb"));
    FAIL() << "opened a missing file";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), PyCommon::kErrorFopen);
    EXPECT_EQ(Common::WString(e.GetWideField("filename")), u"/nonexistent/caf\u00e9.txt");
    EXPECT_EQ(e.GetNumberField("code"), static_cast<uint64_t>(ENOENT));
  }
  PyCommon::StdFileHandle file(PyCommon::OpenStdFile(u"/dev/null", "rb"));
  EXPECT_NE(file.get(), nullptr);
}

}  // namespace
}  // namespace PyBind
