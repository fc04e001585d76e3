#include "connectivity/token_elevation.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "common/identity.h"
#include "common/text.h"
#include "connectivity/current_token.h"
#include "network/pipe_listener.h"
#include "support/temp_registry.h"
#include "windows/registry.h"

namespace {

using Connectivity::GetElevationCommand;

// A fresh registry and pipe folder for each test.
class TokenElevation : public velrun_test::TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    pipes_ = dir_ + "/pipes";
    ::setenv(Network::kPipeDirSetting, pipes_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(Network::kPipeDirSetting);
    ::unsetenv(Connectivity::kElevationWaitSetting);
    TempRegistry::TearDown();
  }
  void Put(const Common::WString& name, const Common::WString& command) {
    ASSERT_TRUE(Windows::Registry(Windows::HkeyLocalMachine(), 0)
                    .WriteString(Connectivity::kElevationKey, name, command, Windows::REG_SZ));
  }

  std::string pipes_;
};

TEST_F(TokenElevation, EnsureElevatedCachesTheProcessTokenAndStartsNothing) {
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(Connectivity::EnsureElevated());
    EXPECT_FALSE(std::filesystem::exists(pipes_ + "/" + Connectivity::kElevationPipeName));
  }
  Windows::TokenHandle cached = Windows::InvalidToken();
  ASSERT_TRUE(Connectivity::CopyElevatedProcessToken(cached));
  EXPECT_EQ(Windows::TokenIdentity(cached)->uid, static_cast<uint32_t>(::geteuid()));
  Windows::CloseToken(cached);
  std::unique_ptr<Connectivity::SecurityToken> token;
  ASSERT_FALSE(Connectivity::GetElevatedCurrentToken(token));
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(token->GetSidString(), u"S-1-22-1-" + Common::WidenBytes(std::to_string(::geteuid())));
}

TEST_F(TokenElevation, CommandsAreQuotedAndAMissingOneIsAnError) {
  const struct {
    const char16_t* value;
    const char16_t* command;
  } cases[] = {
      {u"C:\\Tools\\elevate.exe", u"\"C:\\Tools\\elevate.exe\""},
      {u"\"C:\\Program Files\\elevate.exe\" /token", u"\"C:\\Program Files\\elevate.exe\" /token"},
  };
  for (const auto& c : cases) {
    Put(Connectivity::kElevationApplication, c.value);
    Common::WString command;
    ASSERT_FALSE(GetElevationCommand(Connectivity::kElevationApplication, command));
    EXPECT_EQ(command, c.command);
  }
  Common::WString command;
  EXPECT_EQ(GetElevationCommand(Connectivity::kElevationApplicationHelper, command).GetCode(),
            Connectivity::kErrorNoElevationCommand);
  Put(Connectivity::kElevationApplicationHelper, u"");
  EXPECT_EQ(GetElevationCommand(Connectivity::kElevationApplicationHelper, command).GetCode(),
            Connectivity::kErrorNoElevationCommand);
}

TEST_F(TokenElevation, LaunchingIsNotSupported) {
  Put(Connectivity::kElevationApplication, u"elevate");
  Put(Connectivity::kElevationApplicationHelper, u"elevate-as");
  Connectivity::CurrentUserTokenElevator current;
  Connectivity::OtherUserTokenElevator other(u"DOM", u"bob", u"secret");
  for (Connectivity::TokenElevator* elevator : {static_cast<Connectivity::TokenElevator*>(&current),
                                                static_cast<Connectivity::TokenElevator*>(&other)}) {
    const Common::Error error = elevator->Launch();
    EXPECT_EQ(error.GetCode(), Connectivity::kErrorLaunchFailed);
    EXPECT_EQ(error.GetCause().GetNumberField("code"), Common::HResultFromWin32(50));
  }
  // Elevate reports the launch failure under its own code.
  Windows::TokenHandle token = Windows::InvalidToken();
  const Common::Error error = Connectivity::Elevate(current, token);
  EXPECT_EQ(error.GetCode(), Connectivity::kErrorElevationFailed);
  EXPECT_EQ(error.GetCause().GetCode(), Connectivity::kErrorLaunchFailed);
  EXPECT_EQ(token, Windows::InvalidToken());
}

// An elevator whose "application" is a thread of this process that hands its identity over, or
// nothing at all.
class ThreadElevator : public Connectivity::TokenElevator {
 public:
  explicit ThreadElevator(bool connects) : connects_(connects) {}
  ~ThreadElevator() override {
    if (thread_.joinable()) thread_.join();
  }
  Common::Error Launch() override {
    if (!connects_) return Common::Error();
    thread_ = std::thread([] {
      try {
        std::unique_ptr<Network::Pipe> pipe =
            Network::ConnectPipe(Connectivity::kElevationPipeName, Network::kPipeHello);
        const uint32_t value = 1;
        pipe->SendHandle(Network::kHandleIdentity, &value, sizeof value);
      } catch (const Common::Error& error) {
        ADD_FAILURE() << Common::ToUtf8(Common::Error::ToText(error));
      }
    });
    return Common::Error();
  }

 private:
  const bool connects_;
  std::thread thread_;
};

TEST_F(TokenElevation, ElevateTakesTheApplicationsIdentityOrGivesUpInTime) {
  ThreadElevator connects(true);
  Windows::TokenHandle token = Windows::InvalidToken();
  const Common::Error error = Connectivity::Elevate(connects, token);
  ASSERT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
  EXPECT_EQ(Windows::TokenIdentity(token)->uid, static_cast<uint32_t>(::geteuid()));
  Windows::CloseToken(token);

  ::setenv(Connectivity::kElevationWaitSetting, "100", 1);
  ThreadElevator silent(false);
  token = Windows::InvalidToken();
  const Common::Error late = Connectivity::Elevate(silent, token);
  EXPECT_EQ(late.GetCode(), Connectivity::kErrorElevationFailed);
  EXPECT_EQ(Common::ToUtf8(late.GetText()), "The elevation application did not hand over its token in time.");
  EXPECT_EQ(token, Windows::InvalidToken());
}

}  // namespace
