// The hive watch answers "changed" after every commit to its hive, and only then.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_registry.h"
#include "windows/hive_watch.h"
#include "windows/registry.h"
#include "windows/win32_types.h"

namespace {

using Windows::RegistryStore::Hive;
using Windows::RegistryStore::HiveWatch;

class HiveWatchTest : public velrun_test::TempRegistry {
 protected:
  static bool Write(Windows::HKEY root, uint32_t value) {
    return Windows::Registry(root, 1).WriteDword(u"SOFTWARE\\Watched", u"v", value);
  }
  // Runs `child` in a forked process; its result is the child's exit status.
  template <typename F>
  static void InChild(F child) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(child() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
};

TEST_F(HiveWatchTest, ReportsEveryCommitOfItsHiveOnly) {
  HiveWatch watch(Hive::kLocalMachine);
  EXPECT_TRUE(watch.Changed());  // nothing known yet
  EXPECT_FALSE(watch.Changed());

  ASSERT_TRUE(Write(Windows::HkeyLocalMachine(), 1));
  EXPECT_TRUE(watch.Changed());
  EXPECT_FALSE(watch.Changed());

  EXPECT_EQ(Windows::Registry(Windows::HkeyLocalMachine(), 1).ReadDword(u"SOFTWARE\\Watched", u"v", 0), 1u);
  ASSERT_TRUE(Write(Windows::HkeyCurrentUser(), 2));
  EXPECT_FALSE(watch.Changed()) << "a read, or a commit to another hive";

  InChild([] { return Write(Windows::HkeyLocalMachine(), 3); });
  EXPECT_TRUE(watch.Changed()) << "a commit of another process";
  EXPECT_FALSE(watch.Changed());

  // A child asking its own watch (a copy of the parent's) must not take the parent's news.
  InChild([&watch] { return Write(Windows::HkeyLocalMachine(), 4) && watch.Changed() && !watch.Changed(); });
  EXPECT_TRUE(watch.Changed());
}

TEST_F(HiveWatchTest, FollowsTheFolderWhenItIsMissingRemovedOrSwitched) {
  std::filesystem::remove_all(dir_);
  HiveWatch watch(Hive::kLocalMachine);
  EXPECT_TRUE(watch.Changed());
  EXPECT_FALSE(watch.Changed()) << "a missing folder stays empty";
  ASSERT_TRUE(Write(Windows::HkeyLocalMachine(), 1));  // makes the folder
  EXPECT_TRUE(watch.Changed());
  EXPECT_FALSE(watch.Changed());

  std::filesystem::remove_all(dir_);
  EXPECT_TRUE(watch.Changed());
  ASSERT_TRUE(Write(Windows::HkeyLocalMachine(), 2));
  EXPECT_TRUE(watch.Changed());
  EXPECT_FALSE(watch.Changed());

  const std::string other = dir_ + "-other";
  std::filesystem::create_directory(other);
  ASSERT_EQ(setenv("VELRUN_REGISTRY_DIR", other.c_str(), 1), 0);
  EXPECT_TRUE(watch.Changed());
  EXPECT_FALSE(watch.Changed());
  ASSERT_TRUE(Write(Windows::HkeyLocalMachine(), 3));
  EXPECT_TRUE(watch.Changed());
  std::filesystem::remove_all(other);
}

}  // namespace
