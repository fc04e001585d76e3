#include "connectivity/impersonation_switch.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "common/identity.h"
#include "common/text.h"
#include "connectivity/external_token.h"

namespace {

using Connectivity::ImpersonationSwitch;

TEST(SplitUserName, Cases) {
  struct Case {
    Common::WString domain_in, user_in, domain, user;
  };
  const Case cases[] = {
      {u"kept", u"CORP\\alice", u"CORP", u"alice"},   // backslash
      {u"kept", u"alice@corp.example", u"corp.example", u"alice"},  // at sign
      {u"kept", u"alice", u"kept", u"alice"},          // neither
      {u"kept", u"\\alice", u"", u"alice"},            // leading backslash
      {u"", u"CORP\\a@b", u"CORP", u"a@b"},            // the backslash first
      {u"", u"alice@", u"", u"alice"},
  };
  for (const Case& c : cases) {
    Common::WString domain = c.domain_in, user = c.user_in;
    Connectivity::SplitUserName(domain, user);
    EXPECT_EQ(domain, c.domain) << Common::ToUtf8(c.user_in);
    EXPECT_EQ(user, c.user) << Common::ToUtf8(c.user_in);
  }
}

Common::Identity Record(uint32_t uid) { return Common::MakeIdentity(uid, {uid}, "user"); }

// On a thread of its own, so that its identity record starts empty.
template <class F>
void OnFreshThread(F body) {
  std::thread(body).join();
}

TEST(ImpersonationSwitch, WithoutANewTokenTheThreadRunsAsItself) {
  OnFreshThread([] {
    const Common::Identity t = Record(501);
    Common::SetThreadIdentity(t);
    std::unique_ptr<ImpersonationSwitch> slot;
    ASSERT_TRUE(Connectivity::SwitchImpersonation(nullptr, slot).IsEmpty());
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(Common::ThreadIdentity(), nullptr);
    EXPECT_FALSE(slot->IsImpersonated());
    slot.reset();
    ASSERT_NE(Common::ThreadIdentity(), nullptr);
    EXPECT_EQ(Common::ThreadIdentity()->uid, 501u);
  });
  OnFreshThread([] {
    std::unique_ptr<ImpersonationSwitch> slot;
    ASSERT_TRUE(Connectivity::SwitchImpersonation(nullptr, slot).IsEmpty());
    EXPECT_EQ(Common::ThreadIdentity(), nullptr);
    slot.reset();
    EXPECT_EQ(Common::ThreadIdentity(), nullptr);
  });
}

TEST(ImpersonationSwitch, ToANewTokenAndBack) {
  for (const bool impersonating : {true, false}) {
    OnFreshThread([impersonating] {
      if (impersonating) Common::SetThreadIdentity(Record(501));
      std::unique_ptr<ImpersonationSwitch> slot;
      ASSERT_TRUE(Connectivity::SwitchImpersonation(std::make_unique<Connectivity::ExternalToken>(1, Record(777)), slot)
                      .IsEmpty());
      EXPECT_TRUE(slot->IsImpersonated());
      ASSERT_NE(Common::ThreadIdentity(), nullptr);
      EXPECT_EQ(Common::ThreadIdentity()->uid, 777u);
      slot.reset();
      if (impersonating) {
        ASSERT_NE(Common::ThreadIdentity(), nullptr);
        EXPECT_EQ(Common::ThreadIdentity()->uid, 501u);
      } else {
        EXPECT_EQ(Common::ThreadIdentity(), nullptr);
      }
    });
  }
}

// Counts its calls; its impersonation fails.
class FailingToken : public Connectivity::SecurityToken {
 public:
  explicit FailingToken(int* reverts) : reverts_(reverts) {}
  std::pair<Common::WString, Common::WString> GetAccountName() override { return {}; }
  Common::WString GetSidString() override { return {}; }
  bool IsMemberOfAccount(const Common::WString&, const Common::WString&) override { return false; }
  bool IsMemberOfSid(const Common::WString&) override { return false; }
  std::unique_ptr<SecurityToken> Clone() const override { return nullptr; }
  bool Impersonate() override {
    Common::ClearThreadIdentity();
    return false;
  }
  bool Revert() override {
    ++*reverts_;
    return true;
  }

 private:
  int* reverts_;
};

TEST(ImpersonationSwitch, ANewTokenThatCannotBeImpersonated) {
  OnFreshThread([] {
    Common::SetThreadIdentity(Record(501));
    int reverts = 0;
    std::unique_ptr<ImpersonationSwitch> slot;
    ASSERT_TRUE(Connectivity::SwitchImpersonation(std::make_unique<FailingToken>(&reverts), slot).IsEmpty());
    EXPECT_FALSE(slot->IsImpersonated());
    EXPECT_EQ(Common::ThreadIdentity(), nullptr);  // reverted to itself until the switch ends
    slot.reset();
    EXPECT_EQ(reverts, 0);
    ASSERT_NE(Common::ThreadIdentity(), nullptr);
    EXPECT_EQ(Common::ThreadIdentity()->uid, 501u);
  });
}

TEST(SecurityToken, ThreadTokenQueries) {
  OnFreshThread([] {
    bool has = true;
    ASSERT_TRUE(Connectivity::ThreadHasToken(has).IsEmpty());
    EXPECT_FALSE(has);
    std::unique_ptr<Connectivity::SecurityToken> token;
    EXPECT_EQ(Connectivity::CaptureThreadToken(token).GetCode(), 0xAF0011u);
    EXPECT_EQ(token, nullptr);
    Common::SetThreadIdentity(Record(501));
    ASSERT_TRUE(Connectivity::ThreadHasToken(has).IsEmpty());
    EXPECT_TRUE(has);
    ASSERT_TRUE(Connectivity::CaptureThreadToken(token).IsEmpty());
    EXPECT_EQ(token->GetSidString(), u"S-1-22-1-501");
    EXPECT_TRUE(token->IsMemberOfSid(u"S-1-22-2-501"));
    EXPECT_FALSE(token->IsMemberOfSid(u"S-1-22-2-502"));
    EXPECT_TRUE(token->IsMemberOfSid(u"S-1-1-0"));
    EXPECT_FALSE(token->IsMemberOfSid(u"not a sid"));
    const std::unique_ptr<Connectivity::SecurityToken> clone = token->Clone();
    EXPECT_EQ(clone->GetSidString(), u"S-1-22-1-501");
    Common::ClearThreadIdentity();
    EXPECT_TRUE(clone->Impersonate());
    EXPECT_EQ(Common::ThreadIdentity()->uid, 501u);
    EXPECT_TRUE(clone->Revert());
    EXPECT_EQ(Common::ThreadIdentity(), nullptr);
  });
}

}  // namespace
