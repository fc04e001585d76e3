#include "pycommon/text_helpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/error.h"
#include "common/text.h"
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

TEST(TextHelpers, ResolveFilePathSplitsDirectoryAndName) {
  char dir_template[] = "/tmp/velrun-resolve-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const Common::WString wide_dir = Common::FromUtf8(dir);

  // The file need not exist; its directory must.
  Common::WideStringTriple triple = PyCommon::ResolveFilePath(wide_dir + u"/caf\u00e9.txt");
  EXPECT_EQ(triple.file_name, u"caf\u00e9.txt");
  EXPECT_EQ(triple.directory.substr(0, wide_dir.size()), wide_dir);
  EXPECT_EQ(triple.full_path, triple.directory + triple.file_name);

  // A relative path resolves from the process's current directory.
  Common::WideStringTriple relative = PyCommon::ResolveFilePath(u"name.txt");
  EXPECT_EQ(relative.file_name, u"name.txt");
  EXPECT_EQ(relative.directory.substr(0, 1), u"/");
  EXPECT_EQ(relative.full_path, relative.directory + u"name.txt");

  try {
    PyCommon::ResolveFilePath(wide_dir + u"/missing/file.txt");
    FAIL() << "resolved a file in a missing directory";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), PyCommon::kErrorStatDirectory);
    EXPECT_NE(Common::ToUtf8(e.GetText()).find(dir + "/missing/file.txt"), std::string::npos);
    EXPECT_FALSE(e.GetCause().IsEmpty());
  }
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace PyBind
