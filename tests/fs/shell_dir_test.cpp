#include "fs/win32_shell_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "common/text.h"
#include "fs/control_requests.h"
#include "fs/file_errors.h"
#include "fs/shell_folder.h"
#include "support/env_scope.h"
#include "temp_dir.h"

namespace {

using velrun_test::EnvScope;

using Common::WString;
template <typename T>
using Ptr = std::unique_ptr<T>;

std::string U8(const Common::WChar* s) { return s == nullptr ? "(null)" : Common::ToUtf8(s); }

std::string Home() {
  std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

class ShellDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_.reset(open_shell_root());
    ASSERT_TRUE(root_);
  }

  // The shell directory of a path below the temporary folder ("" for the folder itself).
  Ptr<win32_shell_dir> Open(const std::string& name = "") {
    const WString path = Common::FromUtf8(name.empty() ? temp_.path() : temp_.at(name));
    auto* dir = dynamic_cast<win32_shell_dir*>(root_->open_dir(path.c_str()));
    EXPECT_NE(dir, nullptr) << U8(Common::Error::ToText(root_->error()).c_str());
    return Ptr<win32_shell_dir>(dir);
  }

  TempDir temp_;
  Ptr<win32_shell_dir> root_;
};

TEST_F(ShellDirTest, DesktopComputerAndParents) {
  EXPECT_EQ(U8(root_->path()), Home() + "/");
  EXPECT_TRUE(shell_ids::empty(shell_ids::list(root_->identity())));
  Ptr<i_dir> up(root_->open_dir(u".."));
  ASSERT_TRUE(up);
  EXPECT_EQ(root_->relation(up.get()), 0);

  Ptr<i_dir> computer(root_->open_special(kind_computer));
  ASSERT_TRUE(computer) << U8(Common::Error::ToText(root_->error()).c_str());
  EXPECT_EQ(U8(computer->path()), "");
  EXPECT_EQ(computer->open_self(), nullptr);
  EXPECT_EQ(root_->relation(computer.get()), 1);
  Ptr<i_dir> desktop(computer->open_dir(u".."));  // one level below the desktop
  ASSERT_TRUE(desktop);
  EXPECT_EQ(root_->relation(desktop.get()), 0);

  // The computer holds one drive, "/".
  Ptr<i_dir::iterator> drives(computer->list());
  ASSERT_TRUE(drives);
  EXPECT_EQ(U8(drives->name()), "/");
  EXPECT_NE(drives->kind(), kind_directory);
  EXPECT_GE(drives->kind(), kind_removable);
  Ptr<i_dir> slash(computer->open_dir_entry(drives.get()));
  ASSERT_TRUE(slash);
  EXPECT_EQ(U8(slash->path()), "/");
  EXPECT_FALSE(drives->next());
  EXPECT_EQ(drives->error().GetCode(), fs_error::kEndOfFile);

  for (const int kind : {kind_temp, kind_network, kind_floppy}) {
    EXPECT_EQ(root_->open_special(kind), nullptr) << kind;
    EXPECT_EQ(root_->error().GetCode(), fs_error::kNotSupported);
  }
  EXPECT_EQ(root_->open_file(u"x", false), nullptr);
  EXPECT_EQ(root_->error().GetCode(), fs_error::kNotSupported);
}

TEST_F(ShellDirTest, RelationsAndPaths) {
  ::mkdir(temp_.at("a").c_str(), 0700);
  ::mkdir(temp_.at("b").c_str(), 0700);
  Ptr<win32_shell_dir> top = Open(), a = Open("a"), b = Open("b"), a2 = Open("a");
  ASSERT_TRUE(top && a && b && a2);
  EXPECT_EQ(U8(a->path()), temp_.at("a") + "/");
  EXPECT_EQ(root_->relation(a.get()), 1);
  EXPECT_EQ(top->relation(a.get()), 1);
  EXPECT_EQ(a->relation(a2.get()), 0);
  EXPECT_EQ(a->relation(b.get()), 2);
  EXPECT_EQ(a->relation(top.get()), 2);

  // A child opened by name hangs from this identity; ".." gives the parent back.
  Ptr<i_dir> child(top->open_dir(u"a"));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->relation(a.get()), 0);
  Ptr<i_dir> parent(child->open_dir(u".."));
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->relation(top.get()), 0);
  EXPECT_EQ(top->open_dir(u"missing"), nullptr);
  EXPECT_EQ(top->error().GetCode(), fs_error::kNotFound);

  Ptr<i_dir> self(a->open_self());
  ASSERT_TRUE(self);
  EXPECT_EQ(U8(self->path()), temp_.at("a") + "/");
  gsyp_request gsyp{};
  gsyp.code = control_gsyp;
  a->control(&gsyp);
  EXPECT_TRUE(a->ok());
  EXPECT_EQ(U8(gsyp.path), temp_.at("a") + "/");
  control_request other{control_bkup};
  a->control(&other);
  EXPECT_EQ(a->error().GetCode(), fs_error::kNotSupported);
  EXPECT_GE(a->drive_kind(), kind_removable);
}

TEST_F(ShellDirTest, SpecialFoldersFromTheEnvironment) {
  const std::string config = temp_.at("config");
  ::mkdir(config.c_str(), 0700);
  ::mkdir(temp_.at("docs").c_str(), 0700);
  temp_.write("config/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"" + temp_.at("desk") +
                                           "\"\nXDG_DOCUMENTS_DIR=\"" + temp_.at("docs") + "\"\n");
  EnvScope xdg("XDG_CONFIG_HOME", config);
  Ptr<i_dir> desktop(root_->open_special(kind_desktop));
  ASSERT_TRUE(desktop) << U8(Common::Error::ToText(root_->error()).c_str());
  EXPECT_EQ(U8(desktop->path()), temp_.at("desk") + "/");  // made when missing
  Ptr<i_dir> documents(root_->open_special(kind_documents));
  ASSERT_TRUE(documents);
  EXPECT_EQ(U8(documents->path()), temp_.at("docs") + "/");
  Ptr<i_dir> app_data(root_->open_special(kind_app_data));
  ASSERT_TRUE(app_data);
  EXPECT_EQ(U8(app_data->path()), config + "/");

  ::rmdir(temp_.at("docs").c_str());
  EXPECT_EQ(root_->open_special(kind_documents), nullptr);  // not made
  EXPECT_EQ(root_->error().GetCode(), fs_error::kNotFound);
}

struct Entry {
  int kind;
  uint64_t size;
  uint32_t attributes;
  bool hidden;
  int hint;
};

TEST_F(ShellDirTest, ListingKindsNamesAndFindData) {
  temp_.write("file", "12345");
  temp_.write(".hidden", "");
  ::mkdir(temp_.at("dir").c_str(), 0700);
  ::mkdir(temp_.at("dir/sub").c_str(), 0700);
  ::mkdir(temp_.at("leaf").c_str(), 0700);
  ASSERT_EQ(::symlink("file", temp_.at("link").c_str()), 0);
  Ptr<win32_shell_dir> dir = Open();
  ASSERT_TRUE(dir);
  Ptr<i_dir::iterator> it(dir->list());
  ASSERT_TRUE(it);
  std::map<std::string, Entry> seen;
  for (; it->ok(); it->next()) {
    seen[U8(it->name())] = Entry{it->kind(), it->size(), it->attributes(), it->is_hidden(), it->expand_hint()};
    EXPECT_NE(it->write_time(), 0);
    EXPECT_EQ(U8(it->display_name()), U8(it->name()));
  }
  EXPECT_EQ(it->error().GetCode(), fs_error::kEndOfFile);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen["file"].kind, kind_file);
  EXPECT_EQ(seen["file"].size, 5u);
  EXPECT_EQ(seen["file"].hint, 0);
  EXPECT_EQ(seen["file"].attributes, file_attribute_normal);
  EXPECT_TRUE(seen[".hidden"].hidden);
  EXPECT_FALSE(seen["file"].hidden);
  EXPECT_EQ(seen["dir"].kind, kind_directory);
  EXPECT_EQ(seen["dir"].attributes & file_attribute_directory, file_attribute_directory);
  EXPECT_EQ(seen["dir"].hint, 2);  // has a subfolder
  EXPECT_EQ(seen["leaf"].hint, 1);
  EXPECT_EQ(seen["link"].kind, kind_shell_link);
  EXPECT_EQ(seen["link"].attributes & file_attribute_reparse_point, file_attribute_reparse_point);
  EXPECT_EQ(seen["link"].hint, 1);

  // An empty folder stands at its end at once, and the directory has no error.
  Ptr<win32_shell_dir> empty = Open("leaf");
  Ptr<i_dir::iterator> none(empty->list());
  ASSERT_TRUE(none);
  EXPECT_TRUE(empty->ok());
  EXPECT_EQ(none->error().GetCode(), fs_error::kEndOfFile);
  EXPECT_EQ(none->name(), nullptr);
}

TEST_F(ShellDirTest, SingleItemIteratorsAndIds) {
  temp_.write("file", "x");
  ::mkdir(temp_.at("dir").c_str(), 0700);
  Ptr<win32_shell_dir> dir = Open();
  ASSERT_TRUE(dir);
  Ptr<i_dir::iterator> found(dir->find(u"dir"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind(), kind_directory);
  EXPECT_FALSE(found->next());
  EXPECT_EQ(found->error().GetCode(), fs_error::kNotSupported);
  EXPECT_FALSE(found->next());  // an iterator with an error stays as it is
  EXPECT_EQ(found->error().GetCode(), fs_error::kNotSupported);
  EXPECT_EQ(dir->find(u"missing"), nullptr);
  EXPECT_EQ(dir->error().GetCode(), fs_error::kNotFound);

  Ptr<i_dir::iterator> fresh(dir->find(u"dir"));
  Ptr<file_identifier> id(fresh->id());
  ASSERT_TRUE(id);
  Ptr<i_dir::iterator> by_id(dir->find_id(id.get()));
  ASSERT_TRUE(by_id);
  EXPECT_EQ(U8(by_id->name()), "dir");
  EXPECT_FALSE(by_id->next());
  EXPECT_EQ(by_id->error().GetCode(), fs_error::kNotSupported);

  // Identity survives id_data, from_id_data and open_dir_id.
  const void* relative = dir->id_data(id.get(), true);
  ASSERT_NE(relative, nullptr);
  const std::string absolute = shell_ids::bytes(static_cast<const Windows::ITEMIDLIST*>(dir->id_data(id.get(), false)));
  i_dir::resolved split = dir->from_id_data(absolute.data());
  Ptr<i_dir> parent(split.first);
  Ptr<file_identifier> last(split.second);
  ASSERT_TRUE(parent && last);
  EXPECT_EQ(parent->relation(dir.get()), 0);
  Ptr<i_dir> sub(parent->open_dir_id(last.get()));
  ASSERT_TRUE(sub);
  EXPECT_EQ(U8(sub->path()), temp_.at("dir") + "/");
  Ptr<file_identifier> rebuilt(dir->id_from_data(relative, true));
  EXPECT_EQ(dir->compare_ids(rebuilt.get(), id.get()), 0);
  Ptr<file_identifier> file_id(Ptr<i_dir::iterator>(dir->find(u"file"))->id());
  EXPECT_NE(dir->compare_ids(file_id.get(), id.get()), 0);
  EXPECT_EQ(dir->compare_ids(file_id.get(), id.get()), -dir->compare_ids(id.get(), file_id.get()));

  // A removed item no longer validates.
  ::rmdir(temp_.at("dir").c_str());
  EXPECT_EQ(dir->find_id(id.get()), nullptr);
  EXPECT_EQ(dir->error().GetCode(), fs_error::kNotFound);

  // The desktop's own entry stands on the empty item.
  Ptr<i_dir::iterator> own(root_->self_entry());
  ASSERT_TRUE(own);
  Ptr<file_identifier> own_id(own->id());
  ASSERT_TRUE(own_id);
  EXPECT_EQ(static_cast<shell_identifier*>(own_id.get())->bytes(), std::string(2, '\0'));
  Ptr<i_dir::iterator> entry(dir->self_entry());
  ASSERT_TRUE(entry);
  EXPECT_EQ(U8(entry->name()), temp_.path().substr(temp_.path().rfind('/') + 1));
}

TEST_F(ShellDirTest, LinksResolveToTheirTargets) {
  temp_.write("file", "x");
  ::mkdir(temp_.at("dir").c_str(), 0700);
  ASSERT_EQ(::symlink("file", temp_.at("link").c_str()), 0);
  ASSERT_EQ(::symlink("link", temp_.at("link2").c_str()), 0);
  ASSERT_EQ(::symlink(temp_.at("dir/gone").c_str(), temp_.at("dangling").c_str()), 0);
  Ptr<win32_shell_dir> dir = Open();
  ASSERT_TRUE(dir);
  auto resolve = [&](const char16_t* name, uint32_t flags) {
    Ptr<file_identifier> id(Ptr<i_dir::iterator>(dir->find(name))->id());
    i_dir::resolved r = dir->resolve(id.get(), flags);
    Ptr<i_dir> where(r.first);
    Ptr<file_identifier> what(r.second);
    if (!where || !what) return std::string("(none)");
    Ptr<i_dir::iterator> it(where->find_id(what.get()));
    return U8(where->path()) + (it ? U8(it->name()) : "(gone)");
  };
  EXPECT_EQ(resolve(u"link", 0), temp_.at("file"));
  EXPECT_EQ(resolve(u"link2", 0), temp_.at("link"));  // the stored target
  EXPECT_EQ(resolve(u"link2", 1), temp_.at("file"));  // the final one
  EXPECT_EQ(resolve(u"file", 0), temp_.path() + "/file");  // no link: the item itself
  EXPECT_EQ(resolve(u"dangling", 0), temp_.path() + "/dangling");
}

}  // namespace
