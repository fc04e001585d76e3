#include "connectivity/token_impersonation.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/error.h"

namespace {

using Connectivity::ExternalToken;
using Connectivity::GetExternalTokenAccessor;
using Connectivity::TokenImpersonationScope;

class TokenImpersonationTest : public testing::Test {
 protected:
  ~TokenImpersonationTest() override {
    GetExternalTokenAccessor().Clear();
    Common::ClearThreadIdentity();
  }
  const Common::Identity own_ = Common::MakeIdentity(1000, {1000}, "own");
  const Common::Identity caller_ = Common::MakeIdentity(2000, {2000, 3}, "caller");
};

TEST_F(TokenImpersonationTest, TheSlotIsPerThreadAndHandsOutClones) {
  EXPECT_EQ(GetExternalTokenAccessor().Get(), nullptr);
  GetExternalTokenAccessor().Set(std::make_unique<ExternalToken>(5, caller_));
  std::unique_ptr<ExternalToken> first = GetExternalTokenAccessor().Get();
  std::unique_ptr<ExternalToken> second = GetExternalTokenAccessor().Get();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->GetType(), 5);
  EXPECT_EQ(first->GetIdentity(), caller_);
  std::thread other([] { EXPECT_EQ(GetExternalTokenAccessor().Get(), nullptr); });
  other.join();
  GetExternalTokenAccessor().Clear();
  EXPECT_EQ(GetExternalTokenAccessor().Get(), nullptr);
}

TEST_F(TokenImpersonationTest, AScopeActsAsTheExternalCallerAndGivesTheThreadBack) {
  {
    TokenImpersonationScope nothing;  // no token anywhere: the thread stays itself
    EXPECT_FALSE(nothing.IsImpersonating());
    EXPECT_EQ(Common::ThreadIdentity(), nullptr);
  }
  Common::SetThreadIdentity(own_);
  GetExternalTokenAccessor().Set(std::make_unique<ExternalToken>(1, caller_));
  {
    TokenImpersonationScope as_caller;
    EXPECT_TRUE(as_caller.IsImpersonating());
    EXPECT_EQ(Common::ThreadIdentity(), caller_);
    // A token given to the scope wins over the slot; nested scopes unwind in order.
    const Common::Identity given = Common::MakeIdentity(3000, {3000}, "given");
    {
      TokenImpersonationScope as_given(std::make_shared<ExternalToken>(1, given));
      EXPECT_EQ(Common::ThreadIdentity(), given);
    }
    EXPECT_EQ(Common::ThreadIdentity(), caller_);
  }
  EXPECT_EQ(Common::ThreadIdentity(), own_);
}

TEST_F(TokenImpersonationTest, ATokenWithoutAnIdentityIsRefusedAndChangesNothing) {
  Common::SetThreadIdentity(own_);
  GetExternalTokenAccessor().Set(std::make_unique<ExternalToken>(1, nullptr));
  try {
    TokenImpersonationScope scope;
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), Connectivity::kErrorCannotImpersonate);
  }
  EXPECT_EQ(Common::ThreadIdentity(), own_);
}

}  // namespace
