#include "pycommon/special_directory.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "fs/file_errors.h"
#include "pycommon/error_codes.h"

namespace {

// A folder id the file layer does not know: its "not supported" error under 0x023D0018.
TEST(SpecialDirectory, UnknownFolderIdIsNamedInTheError) {
  try {
    PyCommon::SpecialDirectoryPath(147);
    FAIL() << "resolved the documents folder";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), PyCommon::kErrorSpecialDirectory);
    EXPECT_EQ(Common::WString(e.GetText()), u"Cannot stat special directory 147: ''.");
    EXPECT_EQ(e.GetCause().GetCode(), fs_error::kNotSupported);
  }
}

TEST(SpecialDirectory, ComputerRootIsListed) { EXPECT_EQ(PyCommon::SpecialDirectoryPath(138), u"/"); }

}  // namespace
