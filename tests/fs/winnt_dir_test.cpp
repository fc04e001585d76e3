#include "fs/winnt_dir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "fs/control_requests.h"
#include "fs/file_errors.h"
#include "fs/win32_file.h"
#include "temp_dir.h"

namespace {

using Common::WString;
template <typename T>
using Ptr = std::unique_ptr<T>;

std::string U8(const Common::WChar* s) { return s == nullptr ? "(null)" : Common::ToUtf8(s); }

class DirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_.reset(new winnt_dir(temp_.wpath()));
  }

  // The error of `object` must be `code` from `function` on `path` (relative to the temp dir).
  static void ExpectError(const file_object& object, uint32_t code, const char* function, const std::string& path) {
    EXPECT_EQ(object.error().GetCode(), code) << Common::ToUtf8(Common::Error::ToText(object.error()));
    if (function != nullptr) {
      EXPECT_STREQ(object.error().GetAnsiField("function"), function);
    }
    if (!path.empty()) {
      EXPECT_EQ(U8(object.error().GetWideField("path")), path);
    }
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    Ptr<i_dir::iterator> it(dir_->list());
    EXPECT_TRUE(it);
    for (; it && it->ok(); it->next()) names.push_back(U8(it->name()));
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir temp_;
  Ptr<winnt_dir> dir_;
};

TEST_F(DirTest, CreateWriteReadAndList) {
  Ptr<rio_file> file(dir_->create_io(u"a.txt", false, nullptr));
  ASSERT_TRUE(file) << U8(Common::Error::ToText(dir_->error()).c_str());
  uint32_t put = 0;
  ASSERT_TRUE(file->write("hello world", 11, &put));
  EXPECT_EQ(put, 11u);
  EXPECT_EQ(file->size(), 11u);
  EXPECT_EQ(file->seek_set(6), 6u);
  char buffer[16] = {};
  uint32_t got = 0;
  ASSERT_TRUE(file->read(buffer, sizeof(buffer), &got));
  EXPECT_EQ(std::string(buffer, got), "world");
  ASSERT_TRUE(file->rewind());
  ASSERT_TRUE(file->read_exact(buffer, 5));
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_FALSE(file->read_exact(buffer, 16));  // 6 bytes left
  EXPECT_EQ(file->error().GetCode(), fs_error::kEndOfFile);
  EXPECT_EQ(std::string(buffer, 6), " world");
  file->TakeError();
  ASSERT_TRUE(file->set_size(5));
  file.reset();
  EXPECT_EQ(temp_.read("a.txt"), "hello");

  ASSERT_TRUE(dir_->create_dir(u"sub", nullptr));
  temp_.write(".hidden", "x");
  ASSERT_EQ(::symlink("a.txt", temp_.at("file-link").c_str()), 0);
  ASSERT_EQ(::symlink("sub", temp_.at("dir-link").c_str()), 0);
  ASSERT_TRUE(dir_->create_hard_link(u"hard", u"a.txt"));
  EXPECT_EQ(Names(), (std::vector<std::string>{".hidden", "a.txt", "dir-link", "file-link", "hard", "sub"}));

  struct Expect {
    const char16_t* name;
    int kind;
    bool hidden;
    const char* target;
  };
  const Expect expects[] = {
      {u"a.txt", kind_file, false, nullptr},       {u".hidden", kind_file, true, nullptr},
      {u"sub", kind_directory, false, nullptr},    {u"file-link", kind_file_link, false, "a.txt"},
      {u"dir-link", kind_dir_link, false, "sub"},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(U8(e.name));
    Ptr<i_dir::iterator> it(dir_->find(e.name));
    ASSERT_TRUE(it);
    EXPECT_EQ(U8(it->name()), U8(e.name));
    EXPECT_EQ(it->kind(), e.kind);
    EXPECT_EQ(it->is_hidden(), e.hidden);
    EXPECT_EQ(U8(it->link_target()), e.target != nullptr ? e.target : "(null)");
    EXPECT_EQ(U8(it->owner()), "S-1-22-1-" + std::to_string(::getuid()));
    EXPECT_GT(it->write_time(), 1600000000000);
    EXPECT_FALSE(it->next());  // a found entry is the only one
    EXPECT_EQ(it->error().GetCode(), fs_error::kEndOfFile);
  }
  Ptr<i_dir::iterator> a(dir_->find(u"a.txt"));
  Ptr<i_dir::iterator> hard(dir_->find(u"hard"));
  EXPECT_EQ(a->size(), 5u);
  EXPECT_EQ(a->link_count(), 2u);
  EXPECT_EQ(a->file_index(), hard->file_index());
  EXPECT_EQ(a->attributes(), file_attribute_normal);
  EXPECT_TRUE(dir_->ok());
}

TEST_F(DirTest, FailuresCarryFunctionAndPath) {
  const std::string base = temp_.path();
  EXPECT_EQ(dir_->open_file(u"missing", false), nullptr);
  ExpectError(*dir_, fs_error::kNotFound, "OpenFileW", base + "/missing");

  EXPECT_EQ(dir_->create_io(u"no/such/file", false, nullptr), nullptr);
  ExpectError(*dir_, fs_error::kCreate, "CreateFileW", base + "/no/such/file");

  ASSERT_TRUE(dir_->create_dir(u"sub", nullptr));
  EXPECT_TRUE(dir_->ok());  // every directory call replaces the outcome
  EXPECT_EQ(dir_->open_file(u"sub", false), nullptr);
  ExpectError(*dir_, fs_error::kAccessDenied, "OpenFileW", base + "/sub");

  EXPECT_EQ(dir_->find(u"missing"), nullptr);
  ExpectError(*dir_, fs_error::kNotFound, "FindFirstFileW", base + "/missing");
  EXPECT_EQ(dir_->find(u"a/b"), nullptr);
  ExpectError(*dir_, fs_error::kOpen, nullptr, "");

  Ptr<i_dir> missing(dir_->open_dir(u"gone"));
  ASSERT_TRUE(missing);  // opening a directory object does not touch the file system
  EXPECT_EQ(missing->list(), nullptr);
  ExpectError(*missing, fs_error::kOpen, "FindFirstFileW", base + "/gone");
  EXPECT_EQ(missing->error().GetCause().GetCode(), Common::kErrorSystem);

  EXPECT_FALSE(dir_->remove_file(u"missing"));
  ExpectError(*dir_, fs_error::kNotFound, "DeleteFileW", base + "/missing");
  EXPECT_FALSE(dir_->remove_file(u"sub"));
  ExpectError(*dir_, fs_error::kAccessDenied, "DeleteFileW", base + "/sub");
  EXPECT_FALSE(dir_->remove_dir(u"missing"));
  ExpectError(*dir_, fs_error::kNotFound, "RemoveDirectoryW", base + "/missing");
  EXPECT_FALSE(dir_->create_dir(u"sub", nullptr));
  ExpectError(*dir_, fs_error::kAlreadyExists, "CreateDirectoryW", base + "/sub");

  temp_.write("one", "1");
  temp_.write("two", "2");
  EXPECT_FALSE(dir_->rename(u"one", u"two"));  // never replaces
  ExpectError(*dir_, fs_error::kAlreadyExists, "MoveFileW", base + "/one");
  EXPECT_EQ(temp_.read("two"), "2");
  ASSERT_TRUE(dir_->rename(u"one", u"three"));
  EXPECT_EQ(temp_.read("three"), "1");
  ASSERT_TRUE(dir_->remove_file(u"three"));
  ASSERT_TRUE(dir_->remove_dir(u"sub"));
  EXPECT_FALSE(temp_.exists("three") || temp_.exists("sub"));
}

TEST_F(DirTest, WindowsFormsAnswerTheMissingFeature) {
  struct Case {
    const char16_t* name;
    uint32_t code;
    uint32_t win32;
  };
  const Case cases[] = {
      {u"C:\\x", fs_error::kOpen, 15},                      // no drive letters
      {u"\\\\srv\\share\\f", fs_error::kNetworkDisconnected, 67},  // no UNC paths
      {u"\\\\?\\Volume{1}\\f", fs_error::kOpen, 50},          // no volume paths
      {u"", fs_error::kOpen, 123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.name));
    EXPECT_EQ(dir_->open_file(c.name, false), nullptr);
    EXPECT_EQ(dir_->error().GetCode(), c.code);
    EXPECT_EQ(dir_->error().GetCause().GetNumberField("code"), Common::HResultFromWin32(c.win32));
    EXPECT_EQ(dir_->open_dir(c.name), nullptr);
    EXPECT_EQ(dir_->error().GetCode(), c.code);
  }
  EXPECT_FALSE(dir_->connect(u"user", u"password", nullptr));
  EXPECT_EQ(dir_->error().GetCode(), fs_error::kNotSupported);
}

TEST_F(DirTest, EmptyListingSelfEntryAndRelations) {
  Ptr<i_dir::iterator> it(dir_->list());
  ASSERT_TRUE(it);
  EXPECT_EQ(it->name(), nullptr);
  EXPECT_EQ(it->error().GetCode(), fs_error::kEndOfFile);
  EXPECT_TRUE(dir_->ok());

  ASSERT_TRUE(dir_->create_dir(u"a", nullptr));
  Ptr<i_dir> a(dir_->open_dir(u"a"));
  Ptr<i_dir> b(dir_->open_dir(u"a/b/../b/"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(U8(b->path()), temp_.path() + "/a/b/");
  EXPECT_EQ(dir_->relation(a.get()), 1);
  EXPECT_EQ(a->relation(b.get()), 1);
  EXPECT_EQ(b->relation(a.get()), 2);
  EXPECT_EQ(a->relation(a.get()), 0);
  Ptr<i_dir> a_again(b->open_dir(u".."));
  EXPECT_EQ(a->relation(a_again.get()), 0);

  Ptr<i_dir::iterator> self(a->self_entry());
  ASSERT_TRUE(self);
  EXPECT_EQ(U8(self->name()), "a");
  EXPECT_EQ(self->kind(), kind_directory);
  EXPECT_EQ(b->self_entry(), nullptr);  // b does not exist
  EXPECT_EQ(b->error().GetCode(), fs_error::kNotFound);

  Ptr<winnt_dir> root(open_drives_root());
  ASSERT_TRUE(root);
  EXPECT_EQ(U8(root->path()), "/");
  EXPECT_EQ(root->relation(dir_.get()), 1);
  Ptr<i_dir::iterator> root_entry(root->self_entry());
  ASSERT_TRUE(root_entry);
  EXPECT_EQ(root_entry->kind(), kind_computer);
  EXPECT_EQ(U8(root_entry->name()), "");
  Ptr<i_dir> above(root->open_dir(u".."));
  EXPECT_EQ(U8(above->path()), "/");

  const Common::WChar* path = u"a/b/leaf";
  Ptr<i_dir> holder(dir_->open_dir_path(&path));
  ASSERT_TRUE(holder);
  EXPECT_EQ(U8(path), "leaf");
  EXPECT_EQ(U8(holder->path()), temp_.path() + "/a/b/");
  path = u"plain";
  Ptr<i_dir> same(dir_->open_dir_path(&path));
  EXPECT_EQ(U8(path), "plain");
  EXPECT_EQ(dir_->relation(same.get()), 0);
}

TEST_F(DirTest, ResolveFollowsLinks) {
  ASSERT_TRUE(dir_->create_dir(u"real", nullptr));
  temp_.write("real/f", "x");
  ASSERT_EQ(::symlink("real/f", temp_.at("link").c_str()), 0);
  Ptr<the_identifier> id(the_identifier::create(u"link"));
  i_dir::resolved r = dir_->resolve(id.get());
  Ptr<i_dir> where(r.first);
  Ptr<file_identifier> what(r.second);
  ASSERT_TRUE(where && what);
  EXPECT_EQ(U8(where->path()), temp_.path() + "/real/");
  EXPECT_EQ(U8(static_cast<the_identifier*>(what.get())->name()), "f");
  Ptr<si_file> file(where->open_file_id(what.get(), false));
  ASSERT_TRUE(file);

  // A directory that is a link resolves to its target.
  ASSERT_EQ(::symlink("real", temp_.at("dirlink").c_str()), 0);
  Ptr<i_dir> linked(dir_->open_dir(u"dirlink"));
  i_dir::resolved self = linked->resolve(nullptr);
  Ptr<i_dir> target(self.first);
  ASSERT_TRUE(target);
  EXPECT_EQ(self.second, nullptr);
  EXPECT_EQ(U8(target->path()), temp_.path() + "/real/");

  ASSERT_TRUE(dir_->create_junction(u"junction", u"real", nullptr, 0));
  Ptr<i_dir::iterator> j(dir_->find(u"junction"));
  ASSERT_TRUE(j);
  EXPECT_EQ(j->kind(), kind_dir_link);
  EXPECT_EQ(U8(j->link_target()), temp_.path() + "/real");
}

TEST_F(DirTest, LocksBelongToTheOpenFile) {
  temp_.write("locked", std::string(100, 'x'));
  Ptr<rio_file> first(dir_->open_io(u"locked", true));
  Ptr<rio_file> second(dir_->open_io(u"locked", true));
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->lock_exclusive(10, 20, false));
  EXPECT_TRUE(second->lock_shared(0, 10, false));  // no overlap
  EXPECT_FALSE(second->lock_shared(15, 1, false));
  EXPECT_EQ(second->error().GetCode(), fs_error::kLockFailed);
  EXPECT_STREQ(second->error().GetAnsiField("function"), "LockFileEx");
  second->TakeError();
  ASSERT_TRUE(first->unlock(10, 20));
  EXPECT_TRUE(second->lock_exclusive(0, UINT64_MAX, false));
  EXPECT_FALSE(first->lock_shared(50, 1, false));
}

TEST_F(DirTest, FullDiskEndsWithTheErrorAndThePartialCount) {
  Ptr<winnt_dir> dev(new winnt_dir(u"/dev/"));
  Ptr<ro_file> full(dev->open_output(u"full", false));
  ASSERT_TRUE(full) << U8(Common::Error::ToText(dev->error()).c_str());
  uint32_t put = 7;
  EXPECT_FALSE(full->write("abc", 3, &put));
  EXPECT_EQ(put, 0u);
  EXPECT_EQ(full->error().GetCode(), fs_error::kDiskFull);
  EXPECT_STREQ(full->error().GetAnsiField("function"), "WriteFile");

  // A file-size limit lets part of the data in; the count says how much, the error why the rest
  // is missing.
  Ptr<rio_file> file(dir_->create_io(u"limited", false, nullptr));
  ASSERT_TRUE(file);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  limit.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const bool written = file->write("0123456789", 10, &put);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(written);
  EXPECT_EQ(put, 4u);
  EXPECT_EQ(file->error().GetCode(), fs_error::kWrite);
  EXPECT_EQ(temp_.read("limited"), "0123");
}

TEST_F(DirTest, NocacheFilesWriteWholeSectors) {
  EXPECT_EQ(dir_->open_nocache(u"n", 0, false), nullptr);  // the sector size is not known yet
  EXPECT_EQ(dir_->error().GetCode(), fs_error::kNotSupported);
  const uint32_t sector = dir_->sector_size();
  ASSERT_GE(sector, 512u);
  Ptr<win32_nocache_file> file(dir_->open_nocache(u"n", 0, false));
  ASSERT_TRUE(file) << U8(Common::Error::ToText(dir_->error()).c_str());
  void* buffer = nullptr;
  ASSERT_EQ(::posix_memalign(&buffer, 4096, 2 * sector), 0);
  std::unique_ptr<void, decltype(&std::free)> owner(buffer, &std::free);
  std::fill_n(static_cast<char*>(buffer), 2 * sector, 'z');
  uint32_t put = 0;
  EXPECT_TRUE(file->write(buffer, sector + 488, &put));
  EXPECT_EQ(put, sector);
  EXPECT_EQ(file->size(), sector);
  EXPECT_EQ(dir_->open_nocache(u"bad/name", 1, false), nullptr);
  EXPECT_EQ(dir_->error().GetCode(), fs_error::kNotSupported);
}

TEST_F(DirTest, ControlRequests) {
  gsyp_request gsyp{{control_gsyp}, nullptr};
  dir_->control(&gsyp);
  EXPECT_EQ(U8(gsyp.path), temp_.path() + "/");
  ncdr_request ncdr{{control_ncdr}, nullptr};
  dir_->control(&ncdr);
  EXPECT_EQ(ncdr.dir, static_cast<nocache_dir*>(dir_.get()));
  control_request unknown{0x01020304};
  dir_->control(&unknown);
  EXPECT_EQ(dir_->error().GetCode(), fs_error::kNotSupported);
  gfst_request gfst{};
  gfst.code = control_gfst;
  dir_->control(&gfst);
  EXPECT_TRUE(dir_->ok());
  EXPECT_NE(U8(gfst.name), "");

  temp_.write("t", "data");
  stme_request stme{{control_stme}, u"t", 1500000000000, 0, 1400000000000};
  dir_->control(&stme);
  Ptr<i_dir::iterator> it(dir_->find(u"t"));
  EXPECT_EQ(it->write_time(), 1500000000000);
  EXPECT_EQ(it->access_time(), 1400000000000);

  Ptr<rio_file> file(dir_->open_io(u"t", false));
  sftm_request sftm{{control_sftm}, 1600000000123, 0, 0};
  file->control(&sftm);
  EXPECT_TRUE(file->ok());
  it.reset(dir_->find(u"t"));
  EXPECT_EQ(it->write_time(), 1600000000123);
  EXPECT_EQ(it->access_time(), 1400000000000);

  // A sparse file: data at 0 and at 1 MiB, a hole between after zeroing.
  ASSERT_TRUE(file->set_size(2 << 20));
  std::string block(65536, 'd');
  uint32_t put = 0;
  file->seek_set(0);
  ASSERT_TRUE(file->write(block.data(), 65536, &put));
  file->seek_set(1 << 20);
  ASSERT_TRUE(file->write(block.data(), 65536, &put));
  alcm_request alcm{{control_alcm}, 0, 4 << 20, nullptr};
  file->control(&alcm);
  ASSERT_TRUE(file->ok());
  ASSERT_NE(alcm.ranges, nullptr);
  std::unique_ptr<uint64_t, decltype(&std::free)> ranges(alcm.ranges, &std::free);
  ASSERT_EQ(ranges.get()[0], 2u);
  EXPECT_EQ(ranges.get()[1], 0u);
  EXPECT_EQ(ranges.get()[3], 1u << 20);
  sdat_request sdat{{control_sdat}, 0, 65536};
  file->control(&sdat);
  EXPECT_TRUE(file->ok());
  char byte = 1;
  uint32_t got = 0;
  file->seek_set(100);
  ASSERT_TRUE(file->read(&byte, 1, &got));
  EXPECT_EQ(byte, 0);

  wioc_request wioc{};
  wioc.code = control_wioc;
  file->control(&wioc);
  EXPECT_EQ(wioc.win32, 50u);
  EXPECT_TRUE(file->ok());
  cmpr_request cmpr{{control_cmpr}, 1};
  file->control(&cmpr);
  EXPECT_EQ(file->error().GetCode(), fs_error::kNotSupported);
  dir_->control(&cmpr);
  EXPECT_EQ(dir_->error().GetCode(), fs_error::kNotSupported);
}

// GRSQ reads an entry's security as a blob, SRSQ applies it to another entry; a blob that does not
// hold what its lengths say and a part that cannot be written are reported.
TEST_F(DirTest, SecurityTravelsAsABlob) {
  temp_.write("from", "a");
  temp_.write("to", "b");
  ASSERT_EQ(::chmod((temp_.path() + "/from").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((temp_.path() + "/to").c_str(), 0600), 0);
  Ptr<i_dir::iterator> it(dir_->find(u"from"));
  ASSERT_TRUE(it);
  grsq_request grsq{{control_grsq}, nullptr, 0};
  it->control(&grsq);
  ASSERT_NE(grsq.blob, nullptr);
  std::unique_ptr<uint8_t[]> blob(grsq.blob);
  ASSERT_GT(grsq.size, 16u);

  srsq_request srsq{{control_srsq}, u"to", blob.get(), grsq.size};
  dir_->control(&srsq);
  EXPECT_TRUE(dir_->ok()) << Common::ToUtf8(Common::Error::ToText(dir_->error()));
  struct stat st;
  ASSERT_EQ(::stat((temp_.path() + "/to").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // The size bounds the blob: its own lengths may not run past it.
  srsq.size = grsq.size - 1;
  dir_->control(&srsq);
  ExpectError(*dir_, fs_error::kWrite, "SetFileSecurityW", temp_.path() + "/to");
  EXPECT_EQ(dir_->error().GetCause().GetNumberField("code"), Common::HResultFromWin32(1338));

  // An owner this process may not give away fails the request instead of being dropped.
  if (::geteuid() != 0) {
    // DACL and GROUP empty, OWNER "S-1-22-1-0" (root), SACL empty.
    const std::u16string sid = u"S-1-22-1-0";
    std::vector<uint8_t> foreign(8, 0);
    foreign.push_back(static_cast<uint8_t>(sid.size() * 2));
    foreign.insert(foreign.end(), 3, 0);
    for (char16_t c : sid) foreign.insert(foreign.end(), {static_cast<uint8_t>(c), 0});
    foreign.insert(foreign.end(), 4, 0);
    srsq_request owner{{control_srsq}, u"to", foreign.data(), static_cast<uint32_t>(foreign.size())};
    dir_->control(&owner);
    ExpectError(*dir_, fs_error::kWrite, "SetFileSecurityW", temp_.path() + "/to");
  }
  srsq_request missing{{control_srsq}, u"nothing", blob.get(), grsq.size};
  dir_->control(&missing);
  ExpectError(*dir_, fs_error::kNotFound, "SetFileSecurityW", temp_.path() + "/nothing");
}

TEST_F(DirTest, SpecialDirectoriesAndTheCapturedCurrentDirectory) {
  ::setenv("XDG_CONFIG_HOME", temp_.path().c_str(), 1);
  Ptr<i_dir> config(dir_->open_special(kind_app_data));
  ASSERT_TRUE(config);
  EXPECT_EQ(U8(config->path()), temp_.path() + "/");
  Ptr<i_dir> computer(dir_->open_special(kind_computer));
  EXPECT_EQ(U8(computer->path()), "/");
  EXPECT_EQ(dir_->open_special(kind_desktop), nullptr);
  EXPECT_EQ(dir_->error().GetCode(), fs_error::kNotSupported);

  // The user's folders are made when missing (mode 0700, parents too); the temporary one is not.
  for (const auto& [variable, kind] : {std::pair<const char*, int>{"XDG_CONFIG_HOME", kind_app_data},
                                       std::pair<const char*, int>{"XDG_DATA_HOME", kind_local_app_data}}) {
    const std::string wanted = temp_.at(std::string(variable) + "/new/folder");
    ::setenv(variable, wanted.c_str(), 1);
    Ptr<i_dir> made(dir_->open_special(kind));
    ASSERT_TRUE(made) << variable;
    EXPECT_EQ(U8(made->path()), wanted + "/");
    struct stat st;
    ASSERT_EQ(::stat(wanted.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(temp_.at(std::string(variable) + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  temp_.write("file", "x");
  ::setenv("XDG_DATA_HOME", temp_.at("file/below").c_str(), 1);
  EXPECT_EQ(dir_->open_special(kind_local_app_data), nullptr);
  ExpectError(*dir_, fs_error::kCreate, "SHGetFolderPathW", temp_.at("file/below"));
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("TMPDIR", temp_.at("no-temp").c_str(), 1);
  Ptr<i_dir> temp(dir_->open_special(kind_temp));
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(temp);
  EXPECT_FALSE(temp_.exists("no-temp"));
  ::unsetenv("XDG_CONFIG_HOME");

  Ptr<winnt_dir> first(open_current_dir());
  const std::string captured = U8(first->path());
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(::chdir(temp_.path().c_str()), 0);
  Ptr<winnt_dir> second(open_current_dir());
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(U8(second->path()), captured);
  EXPECT_NE(captured, temp_.path() + "/");
}

}  // namespace
