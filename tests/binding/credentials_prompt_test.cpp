#include "binding/credentials_prompt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "fs/control_requests.h"
#include "fs/file_object.h"
#include "fs/path_functions.h"

namespace {

// A directory that asks for credentials: its path names the computer, SPWD stores what it gets.
class PromptingDir : public i_dir {
 public:
  explicit PromptingDir(Common::WString name) : name_(std::move(name)) {}
  si_file* open_file_id(const file_identifier*, bool) override { return nullptr; }
  si_file* open_file_entry(iterator*, bool) override { return nullptr; }
  si_file* open_file(const Common::WChar*, bool) override { return nullptr; }
  i_dir* open_dir_id(const file_identifier*) override { return nullptr; }
  i_dir* open_dir_entry(iterator*) override { return nullptr; }
  i_dir* open_dir(const Common::WChar*) override { return nullptr; }
  i_dir* open_dir_path(const Common::WChar**) override { return nullptr; }
  iterator* find_id(const file_identifier*) override { return nullptr; }
  iterator* find(const Common::WChar*) override { return nullptr; }
  iterator* list() override { return nullptr; }
  iterator* self_entry() override { return nullptr; }
  int relation(const i_dir*) const override { return 2; }
  int compare_ids(const file_identifier*, const file_identifier*) const override { return 1; }
  const Common::WChar* path() const override { return name_.c_str(); }
  void control(control_request* request) override {
    if (request == nullptr || request->code != control_spwd) return i_dir::control(request);
    const auto* credentials = static_cast<const spwd_request*>(request);
    user = Common::ToUtf8(credentials->user);
    password = Common::ToUtf8(credentials->password);
    ++records;
  }

  std::string user;
  std::string password;
  int records = 0;

 private:
  Common::WString name_;
};

// Answers with "<name>-user" and "<name>-password" for the target it was asked about, or refuses.
class Provider : public Binding::CredentialsProvider {
 public:
  Provider(std::string name, bool gives) : name_(std::move(name)), gives_(gives) {}
  bool AskCredentials(const Common::WString& target, Common::WString& user, Common::WString& password) override {
    ++asked;
    seen_target = Common::ToUtf8(target);
    seen_user = Common::ToUtf8(user);
    if (!gives_) return false;
    user = Common::FromUtf8(name_ + "-user");
    password = Common::FromUtf8(name_ + "-password");
    return true;
  }

  std::atomic<int> asked{0};
  std::string seen_target;
  std::string seen_user;

 private:
  std::string name_;
  bool gives_;
};

bool OtherHook(i_dir*, const Common::WChar*) { return true; }

// What a prompt on this thread answers, through the handler the file objects would call.
bool Prompt(PromptingDir& dir, const Common::WChar* user) {
  const access_denied_handler_fn hook = access_denied_handler();
  return hook != nullptr && hook(&dir, user);
}

TEST(CredentialsPrompt, AThreadWithoutAScopeIsNotAnswered) {
  PromptingDir dir(u"server");
  EXPECT_FALSE(Binding::CredentialsPromptHook(&dir, u"bob"));
  EXPECT_EQ(dir.records, 0);
}

TEST(CredentialsPrompt, TheProvidersAnswerReachesTheDirectory) {
  const access_denied_handler_fn before = set_access_denied_handler(&OtherHook, false);
  Provider giving("alice", true);
  Provider refusing("none", false);
  PromptingDir dir(u"server");
  {
    Binding::CredentialsPromptScope scope(&giving);
    EXPECT_TRUE(Prompt(dir, u"bob"));
    EXPECT_EQ(giving.seen_target, "server");
    EXPECT_EQ(giving.seen_user, "bob");
    EXPECT_EQ(dir.records, 1);
    EXPECT_EQ(dir.user, "alice-user");
    EXPECT_EQ(dir.password, "alice-password");
    {
      // The innermost scope answers; a refusal leaves the directory untouched.
      Binding::CredentialsPromptScope inner(&refusing);
      EXPECT_FALSE(Prompt(dir, nullptr));
      EXPECT_EQ(refusing.asked, 1);
      EXPECT_EQ(dir.records, 1);
    }
    EXPECT_TRUE(Prompt(dir, u"bob"));
    EXPECT_EQ(giving.asked, 2);
  }
  // The handler from before the scope is back.
  EXPECT_EQ(access_denied_handler(), &OtherHook);
  set_access_denied_handler(before, false);
}

TEST(CredentialsPrompt, ThreadsGetTheirOwnProvidersAnswers) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &right] {
      const std::string name = "thread" + std::to_string(t);
      Provider provider(name, true);
      Binding::CredentialsPromptScope scope(&provider);
      for (int i = 0; i < 200; ++i) {
        PromptingDir dir(u"server");
        if (Prompt(dir, u"x") && dir.user == name + "-user" && dir.password == name + "-password") ++right;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(right, kThreads * 200);
}

}  // namespace
