// Names of the Dml trace and log files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "common/text.h"
#include "dml/server/trace_file_name.h"
#include "fs/temp_dir.h"

namespace {

class TraceFileNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_DATA_DIRS");
    if (old != nullptr) saved_ = old;
    had_ = old != nullptr;
    ::setenv("XDG_DATA_DIRS", (dir_.path() + ":/usr/share").c_str(), 1);
  }
  void TearDown() override {
    if (had_)
      ::setenv("XDG_DATA_DIRS", saved_.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_DIRS");
  }

  TempDir dir_;
  std::string saved_;
  bool had_ = false;
  const Common::DateTime time_{{2015, 2, 3, 11, 10, 5, 3, 7}, Common::DateTime::kLocal};
};

TEST_F(TraceFileNameTest, FolderModuleTimeAndProcess) {
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(Common::ToUtf8(Dml::MakeTraceFileName(u"wal-checkpoint", u".log", u"", time_)),
            dir_.path() + "/Velmora/velrun//wal-checkpoint-dml_tests-2015-02-11-10-05-03." + pid + ".log");
  EXPECT_EQ(Common::ToUtf8(Dml::MakeTraceFileName(u"", u".txt", u"sub", time_)),
            dir_.path() + "/Velmora/velrun/sub/dml_tests-2015-02-11-10-05-03." + pid + ".txt");
}

TEST_F(TraceFileNameTest, ATakenNameGetsAGuid) {
  const Common::WString plain = Dml::MakeTraceFileName(u"core_dispatcher", u".log", u"", time_);
  EXPECT_EQ(Dml::MakeUniqueTraceFileName(u"core_dispatcher", u".log", u"", time_), plain);
  ASSERT_EQ(::mkdir((dir_.path() + "/Velmora").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir_.path() + "/Velmora/velrun").c_str(), 0700), 0);
  std::ofstream(Common::ToUtf8(plain)) << "taken";
  const std::string unique = Common::ToUtf8(Dml::MakeUniqueTraceFileName(u"core_dispatcher", u".log", u"", time_));
  const std::string prefix = Common::ToUtf8(plain) + ".";
  ASSERT_EQ(unique.compare(0, prefix.size(), prefix), 0) << unique;
  EXPECT_TRUE(std::regex_match(unique.substr(prefix.size()),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << unique;
}

}  // namespace
