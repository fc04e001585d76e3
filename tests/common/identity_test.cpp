#include "common/identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace Common {
namespace {

TEST(IdentityTest, ThreadRecordIsPerThreadAndNoneByDefault) {
  EXPECT_EQ(ThreadIdentity(), nullptr);
  Identity alice = MakeIdentity(1001, {1001, 27}, "alice");
  SetThreadIdentity(alice);
  EXPECT_EQ(ThreadIdentity(), alice);

  Identity seen_by_other = alice;
  std::thread([&] { seen_by_other = ThreadIdentity(); }).join();
  EXPECT_EQ(seen_by_other, nullptr);

  ClearThreadIdentity();
  EXPECT_EQ(ThreadIdentity(), nullptr);
  EXPECT_EQ(alice->name, "alice");  // the record outlives the thread's reference
}

TEST(IdentityTest, ScopeRestoresTheEarlierRecord) {
  Identity outer = MakeIdentity(1, {1}, "outer");
  SetThreadIdentity(outer);
  {
    ThreadIdentityScope scope(MakeIdentity(2, {2}, "inner"));
    EXPECT_EQ(ThreadIdentity()->uid, 2u);
    {
      ThreadIdentityScope none(nullptr);
      EXPECT_EQ(ThreadIdentity(), nullptr);
    }
    EXPECT_EQ(ThreadIdentity()->uid, 2u);
  }
  EXPECT_EQ(ThreadIdentity(), outer);
  ClearThreadIdentity();
}

TEST(IdentityTest, ProcessIdentityIsTheEffectiveUser) {
  Identity self = ProcessIdentity();
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->uid, geteuid());
  ASSERT_FALSE(self->gids.empty());
  EXPECT_EQ(self->gids[0], getegid());
}

}  // namespace
}  // namespace Common
