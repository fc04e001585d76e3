#include "fs/path_functions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "common/text.h"
#include "fs/file_errors.h"
#include "fs/file_object.h"
#include "fs/winnt_dir.h"
#include "temp_dir.h"

namespace {

using Common::WString;

// The error that `f` throws; empty when it throws nothing.
template <typename F>
Common::Error Thrown(F f) {
  try {
    f();
  } catch (const Common::Error& e) {
    return e;
  }
  return Common::Error();
}

std::string U8(const Common::WChar* s) { return s == nullptr ? "(null)" : Common::ToUtf8(s); }

TEST(PathFunctions, DirectoryOfFile) {
  TempDir temp;
  temp.write("f", "x");
  const auto both = directory_of_file(Common::FromUtf8(temp.at("f")));
  EXPECT_EQ(U8(both.first.c_str()), temp.path() + "/");
  EXPECT_EQ(both.first, both.second);

  const WString missing = Common::FromUtf8(temp.at("gone/f"));
  const Common::Error e = Thrown([&] { directory_of_file(missing); });
  EXPECT_EQ(e.GetCode(), path_error::kStatDirectoryOfFile);
  EXPECT_EQ(U8(e.GetText().c_str()), "Cannot stat directory of file.");
  EXPECT_EQ(WString(e.GetWideField("path")), missing);
  EXPECT_EQ(e.GetFieldNames(), "path,$module");
  EXPECT_EQ(e.GetCause().GetCode(), fs_error::kNotFound);
}

TEST(PathFunctions, OpenFileByPath) {
  TempDir temp;
  temp.write("data.bin", "payload");
  WString full;
  std::unique_ptr<si_file> file(open_file_by_path(Common::FromUtf8(temp.at("sub/../data.bin")), full));
  ASSERT_TRUE(file);
  EXPECT_EQ(U8(full.c_str()), temp.path() + "/data.bin");
  char buffer[16];
  uint32_t got = 0;
  file->read(buffer, sizeof(buffer), &got);
  EXPECT_EQ(std::string(buffer, got), "payload");

  ASSERT_EQ(::mkdir(temp.at("dir").c_str(), 0700), 0);
  Common::Error e = Thrown([&] { delete open_file_by_path(Common::FromUtf8(temp.at("dir")), full); });
  EXPECT_EQ(e.GetCode(), path_error::kCreateFile);
  EXPECT_EQ(U8(e.GetWideField("path")), temp.path() + "/dir");
  EXPECT_EQ(e.GetCause().GetCode(), fs_error::kAccessDenied);

  e = Thrown([&] { delete open_file_by_path(Common::FromUtf8(temp.at("none/x")), full); });
  EXPECT_EQ(e.GetCode(), path_error::kCreateFile);
  EXPECT_EQ(e.GetCause().GetCode(), fs_error::kNotFound);  // the directory "none"
}

TEST(PathFunctionsDeathTest, RelativePathsUseTheDirectoryCapturedFirst) {
  // The child of a thread-safe death test runs this body again: it removes its own folders before it
  // ends, since _Exit skips their destructors.
  auto first = std::make_unique<TempDir>();
  auto second = std::make_unique<TempDir>();
  first->write("f", "from the first");
  second->write("f", "from the second");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process, so that this is the first use of the current-directory root.
  EXPECT_EXIT(
      {
        int code = 0;
        if (::chdir(first->path().c_str()) != 0) code = 2;
        delete open_current_dir();
        if (code == 0 && ::chdir(second->path().c_str()) != 0) code = 3;
        if (code == 0) {
          WString full;
          std::unique_ptr<si_file> file(open_file_by_path(u"f", full));
          char buffer[32];
          uint32_t got = 0;
          if (file) file->read(buffer, sizeof(buffer), &got);
          code = file && std::string(buffer, got) == "from the first" ? 0 : 1;
        }
        (void)!::chdir("/");
        first.reset();
        second.reset();
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PathFunctions, EnsureDirectoryMakesMissingAncestors) {
  TempDir temp;
  ASSERT_EQ(::mkdir(temp.at("a").c_str(), 0700), 0);
  winnt_dir root(temp.wpath());
  std::unique_ptr<i_dir> deep(root.open_dir(u"a/b/c"));
  ensure_directory(deep.get());
  EXPECT_TRUE(deep->ok());
  EXPECT_TRUE(temp.exists("a/b/c"));
  ensure_directory(deep.get());  // exists: nothing to do
  EXPECT_TRUE(deep->ok());

  temp.write("file", "x");  // a file where a directory should be
  std::unique_ptr<i_dir> blocked(root.open_dir(u"file/d/e"));
  ensure_directory(blocked.get());
  EXPECT_FALSE(temp.exists("file/d"));
  EXPECT_TRUE(blocked->failed());
}

TEST(PathFunctions, ThreadOverridesAndModulePath) {
  auto process = [](i_dir*, const Common::WChar*) { return true; };
  auto mine = [](i_dir*, const Common::WChar*) { return false; };
  EXPECT_EQ(set_access_denied_handler(process, true), nullptr);
  EXPECT_EQ(set_access_denied_handler(mine, false), nullptr);
  EXPECT_EQ(access_denied_handler(), static_cast<access_denied_handler_fn>(mine));
  access_denied_handler_fn other_thread = nullptr;
  std::thread([&] { other_thread = access_denied_handler(); }).join();
  EXPECT_EQ(other_thread, static_cast<access_denied_handler_fn>(process));
  // A null override stands: this thread has no handler, whatever the process value.
  EXPECT_EQ(set_access_denied_handler(nullptr, false), static_cast<access_denied_handler_fn>(mine));
  EXPECT_EQ(access_denied_handler(), nullptr);
  set_access_denied_handler(nullptr, true);

  int window = 0;
  set_owner_window(&window, false);
  EXPECT_EQ(owner_window(), &window);
  set_owner_window(nullptr, false);
  EXPECT_EQ(owner_window(), nullptr);

  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(U8(module_file_path()), std::string(self, static_cast<size_t>(n)));
}

}  // namespace
