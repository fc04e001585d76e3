// File security snapshots, the impersonation scope and the WOW64 guard.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/identity.h"
#include "common/system_messages.h"
#include "common/text.h"
#include "common/wow64.h"
#include "windows/file_security.h"
#include "windows/impersonation_scope.h"

namespace {

using namespace Windows;
using Common::WString;

class FileSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/velrun-security-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  WString MakeFile(const char* name, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "x";
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return Common::FromUtf8(path);
  }
  static mode_t Mode(const WString& path) {
    struct stat st;
    EXPECT_EQ(stat(Common::ToUtf8(path).c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  static std::vector<uint8_t> Blob(const file_security_snapshot& snapshot) {
    std::unique_ptr<uint8_t[]> blob;
    const uint32_t size = snapshot.serialize(blob);
    return std::vector<uint8_t>(blob.get(), blob.get() + size);
  }
  static void Put(std::vector<uint8_t>& blob, const std::vector<uint8_t>& part) {
    const uint32_t n = static_cast<uint32_t>(part.size());
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<uint8_t>(n >> (8 * i)));
    blob.insert(blob.end(), part.begin(), part.end());
  }
  static std::vector<uint8_t> Utf16(const char16_t* text) {
    std::vector<uint8_t> bytes;
    for (; *text != 0; ++text) {
      bytes.push_back(static_cast<uint8_t>(*text));
      bytes.push_back(static_cast<uint8_t>(*text >> 8));
    }
    return bytes;
  }

  std::string dir_;
};

TEST_F(FileSecurityTest, ReadsModeOwnerAndGroupAndRoundTrips) {
  const WString path = MakeFile("a", 0640);
  file_security_snapshot snapshot;
  ASSERT_TRUE(snapshot.read(path.c_str()));
  const std::vector<uint8_t> blob = Blob(snapshot);
  const std::vector<uint8_t>& dacl = snapshot.get(0).descriptor;
  if (dacl.size() == 4) {
    EXPECT_EQ(dacl, (std::vector<uint8_t>{0xA0, 0x01, 0, 0}));  // 0640 without an ACL
  }
  const std::string uid = std::to_string(geteuid());
  EXPECT_EQ(snapshot.get(2).descriptor, Utf16(Common::WidenBytes("S-1-22-1-" + uid).c_str()));
  EXPECT_EQ(snapshot.get(1).descriptor, Utf16(Common::WidenBytes("S-1-22-2-" + std::to_string(getegid())).c_str()));
  EXPECT_TRUE(snapshot.get(3).descriptor.empty());
  EXPECT_EQ(blob.size(), 16 + dacl.size() + snapshot.get(1).descriptor.size() + snapshot.get(2).descriptor.size());

  file_security_snapshot copy;
  ASSERT_TRUE(copy.deserialize(blob.data(), blob.size()));
  EXPECT_EQ(Blob(copy), blob);

  const WString other = MakeFile("b", 0600);
  EXPECT_EQ(copy.apply(other.c_str()), 0u);
  EXPECT_EQ(Mode(other), 0640u);

  file_security_snapshot missing;
  ASSERT_TRUE(missing.read(u"/nonexistent/velrun/file"));
  EXPECT_EQ(Blob(missing).size(), 16u);
}

TEST_F(FileSecurityTest, AccessListTravelsAsTheDacl) {
  // An access list granting user 4242 read access: version 2, then (tag, permissions, id) entries.
  std::vector<uint8_t> acl = {2, 0, 0, 0};
  auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
    for (int i = 0; i < 2; ++i) acl.push_back(static_cast<uint8_t>(tag >> (8 * i)));
    for (int i = 0; i < 2; ++i) acl.push_back(static_cast<uint8_t>(perm >> (8 * i)));
    for (int i = 0; i < 4; ++i) acl.push_back(static_cast<uint8_t>(id >> (8 * i)));
  };
  entry(0x01, 6, 0xFFFFFFFF);  // owner
  entry(0x02, 4, 4242);        // named user
  entry(0x04, 4, 0xFFFFFFFF);  // owning group
  entry(0x10, 4, 0xFFFFFFFF);  // mask
  entry(0x20, 0, 0xFFFFFFFF);  // others
  const WString source = MakeFile("acl", 0600);
  if (setxattr(Common::ToUtf8(source).c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no POSIX access lists on this file system";
  file_security_snapshot snapshot;
  ASSERT_TRUE(snapshot.read(source.c_str()));
  EXPECT_EQ(snapshot.get(0).descriptor, acl);
  const WString target = MakeFile("acl2", 0600);
  EXPECT_EQ(snapshot.apply(target.c_str()), 0u);
  std::vector<uint8_t> copied(acl.size() + 16);
  const ssize_t size = getxattr(Common::ToUtf8(target).c_str(), "system.posix_acl_access", copied.data(), copied.size());
  ASSERT_GT(size, 0);
  copied.resize(static_cast<size_t>(size));
  EXPECT_EQ(copied, acl);
}

TEST_F(FileSecurityTest, DeserializeRefusesLengthsPastTheBlob) {
  std::vector<uint8_t> good;
  Put(good, {0xA4, 0x01, 0, 0});
  Put(good, {});
  Put(good, {});
  Put(good, {});
  file_security_snapshot snapshot;
  ASSERT_TRUE(snapshot.deserialize(good.data(), good.size()));
  EXPECT_EQ(snapshot.get(0).descriptor.size(), 4u);

  for (size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(snapshot.deserialize(good.data(), cut)) << cut;
    EXPECT_EQ(Blob(snapshot).size(), 16u);  // left empty
  }
  std::vector<uint8_t> huge;
  Put(huge, {});
  huge.insert(huge.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_FALSE(snapshot.deserialize(huge.data(), huge.size()));

  // Four zero lengths: an empty snapshot, which changes nothing.
  const std::vector<uint8_t> zeros(16, 0);
  ASSERT_TRUE(snapshot.deserialize(zeros.data(), zeros.size()));
  const WString path = MakeFile("c", 0604);
  EXPECT_EQ(snapshot.apply(path.c_str()), 0u);
  EXPECT_EQ(Mode(path), 0604u);
}

TEST_F(FileSecurityTest, ApplyReportsTheFirstFailureAndTriesTheRest) {
  std::vector<uint8_t> blob;
  Put(blob, {0xC0, 0x01, 0, 0});  // 0700
  Put(blob, Utf16(u"not a sid"));
  Put(blob, {});
  Put(blob, {});
  file_security_snapshot snapshot;
  ASSERT_TRUE(snapshot.deserialize(blob.data(), blob.size()));
  const WString path = MakeFile("d", 0600);
  EXPECT_EQ(snapshot.apply(path.c_str()), 1338u);  // ERROR_INVALID_SECURITY_DESCR
  EXPECT_EQ(Mode(path), 0700u);

  std::vector<uint8_t> mode_only;
  Put(mode_only, {0xC0, 0x01, 0, 0});
  Put(mode_only, {});
  Put(mode_only, {});
  Put(mode_only, {});
  ASSERT_TRUE(snapshot.deserialize(mode_only.data(), mode_only.size()));
  EXPECT_EQ(snapshot.apply(u"/nonexistent/velrun/file"), Common::Win32::kFileNotFound);
}

Common::Identity RemoteUser() { return Common::MakeIdentity(5555, {5555}, "remote"); }

TEST(ImpersonationScopeTest, SwitchesOnlyForNetworkPathsWithAProvidedIdentity) {
  EXPECT_TRUE(is_unc_path(u"\\\\?\\UNC\\server\\share"));
  EXPECT_FALSE(is_unc_path(u"\\\\?\\unc\\server\\share"));
  EXPECT_FALSE(is_unc_path(u"\\\\?\\UN"));
  EXPECT_FALSE(is_unc_path(nullptr));

  ASSERT_EQ(Common::ThreadIdentity(), nullptr);
  {
    impersonation_scope scope(true);  // the system's provider names no identity
    EXPECT_FALSE(scope.switched());
    EXPECT_EQ(Common::ThreadIdentity(), nullptr);
  }
  const NetworkTokenProvider previous = set_network_token_provider(&RemoteUser);
  {
    impersonation_scope inactive(false);
    EXPECT_EQ(Common::ThreadIdentity(), nullptr);
  }
  {
    impersonation_scope scope(true);
    ASSERT_NE(Common::ThreadIdentity(), nullptr);
    EXPECT_EQ(Common::ThreadIdentity()->uid, 5555u);
  }
  EXPECT_EQ(Common::ThreadIdentity(), nullptr);  // back to the process
  const Common::Identity own = Common::MakeIdentity(42, {42}, "own");
  Common::SetThreadIdentity(own);
  {
    impersonation_scope scope(true);
    EXPECT_EQ(Common::ThreadIdentity()->uid, 5555u);
  }
  EXPECT_EQ(Common::ThreadIdentity(), own);  // exactly the record found at the start
  Common::ClearThreadIdentity();
  set_network_token_provider(previous);
}

TEST(Wow64Test, NoWow64AndAGuardThatSwitchesNothing) {
  EXPECT_FALSE(Common::IsWow64Process());
  Common::Wow64RedirectionGuard outer;
  Common::Wow64RedirectionGuard inner;
  EXPECT_FALSE(outer.IsDisabled());
  EXPECT_FALSE(inner.IsDisabled());
}

}  // namespace
