// The proxies and request factories of the message processor, the credentials resolver and their
// neighbours: the bodies their requests write, and round trips through routines served in this
// process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "binding/request_impl.h"
#include "binding/routine.h"
#include "binding/service_calls_manager.h"
#include "common/text.h"
#include "core/component_descriptions.h"
#include "core/credential_records.h"
#include "core/credentials_resolver_proxy.h"
#include "core/message_processor_proxy.h"
#include "core/message_records.h"
#include "core/progresses_stub.h"
#include "dml/object_manager.h"
#include "dml/view_manager.h"
#include "por/unit_fixtures.h"
#include "support/direct_access_point.h"

namespace {

using Serialization::EntryInfo;

Common::Guid MakeGuid(uint32_t n) {
  Common::Guid guid;
  guid.data1 = n;
  return guid;
}

// The argument packet of `request`, negotiated at `version`.
std::string Body(std::unique_ptr<Binding::Request> request, uint64_t version) {
  Binding::Server::RequestImpl transport(*request);
  transport.NegotiateVersion(version);
  const Connectivity::Packet& body = transport.BuildMessage().GetBody();
  const std::string text(reinterpret_cast<const char*>(body.GetData()), body.GetSize());
  return text.substr(text.find("<request_"));
}

TEST(RemoteProxiesTest, RequestBodies) {
  Common::Guid activity = MakeGuid(7);
  Por::Testing::UnitPtr id = Por::Testing::DW(1);
  Core::User user;
  Dml::ViewManagement::Subscription subscription;
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> in_order;
    const char* absent;
  };
  const Case cases[] = {
      {"Process sends the activity it holds after the message",
       Body(Tol::MakeProcessRequest(Tol::CommandMessage(), activity), 5),
       {"<request_MessageProcessor_Process><message>",
        "<activity>" + Common::Guid::ToString(activity) + "</activity></request_MessageProcessor_Process>"},
       nullptr},
      {"UpdateObject writes objectId before patch",
       Body(Dml::MakeUpdateObjectRequest(std::move(id), nullptr), 1),
       {"<request_ObjectManager_UpdateObject><objectId>", "</objectId><patch>"},
       nullptr},
      {"Subscribe writes an empty spec", Body(Dml::ViewManagement::MakeSubscribeRequest({}, subscription), 2),
       {"<request_ViewManager_Subscribe><spec></spec><subscription>"}, nullptr},
      {"CloseView", Body(Dml::ViewManagement::MakeCloseViewRequest(4), 2),
       {"<request_ViewManager_CloseView><viewID>4</viewID></request_ViewManager_CloseView>"}, nullptr},
      {"Unsubscribe has CloseView's layout", Body(Dml::ViewManagement::MakeUnsubscribeRequest(4), 2),
       {"<request_ViewManager_Unsubscribe><subscriber>4</subscriber></request_ViewManager_Unsubscribe>"}, nullptr},
      {"a null HasAdminPrivileges writes is_null alone", Body(Core::MakeGetConnectedUserInfoRequest(user), 3),
       {"<info><Name>", "<HasAdminPrivileges><optional_type><is_null>1</is_null></optional_type>"}, "<value>"},
  };
  for (const Case& c : cases) {
    size_t at = 0;
    for (const std::string& part : c.in_order) {
      const size_t found = c.body.find(part, at);
      ASSERT_NE(found, std::string::npos) << c.what << ": " << part << " in " << c.body;
      at = found + part.size();
    }
    if (c.absent != nullptr) {
      EXPECT_EQ(c.body.find(c.absent), std::string::npos) << c.what << ": " << c.body;
    }
  }
}

// A message processor and a credentials resolver served in this process.
class RoutinesTest : public ::testing::Test {
 protected:
  RoutinesTest() {
    Common::Error ignored;
    dispatcher.Register(ignored, std::make_unique<Stub<304>>(this));
    dispatcher.Register(ignored, std::make_unique<Stub<346>>(this));
  }

  std::shared_ptr<Binding::AccessPoint> AccessPoint(uint32_t resolver_version = 2) {
    return std::make_shared<velrun_test::DirectAccessPoint>(
        std::vector<ServiceManagement::InterfaceInfo>{{304, 5, 1, 0}, {346, resolver_version, 1, 0}},
        velrun_test::RunInProcess(dispatcher));
  }

  template <uint32_t N>
  class Stub final : public Core::ComponentStub {
   public:
    explicit Stub(RoutinesTest* test) : test_(test) {}
    const Core::ComponentInfo& GetInfo() override { return Core::GetComponentInfo<N>(); }
    void Dispatch(std::unique_ptr<Core::Routine>& out, uint32_t method, const uint8_t* bytes, uint32_t count,
                  uint64_t version, std::weak_ptr<Core::CompletionHandler> completion) override {
      RoutinesTest* test = test_;
      if (N == 304 && method == 1) {
        using R = Binding::Detail::RoutineImpl<Tol::CommandMessage, Common::Guid>;
        out = std::make_unique<R>(
            "MessageProcessor", "Process", version, completion, bytes, count, R::Names{"message", "activity"},
            R::Codes{},
            [test](R::Arguments& a) {
              test->received_activity = std::get<1>(a);
              test->received_command = std::get<0>(a).Command;
              std::get<1>(a) = MakeGuid(99);
              return Common::Error();
            },
            [](Serialization::Serializer& s, R::Arguments& a) {
              Binding::WriteArgument(s, EntryInfo("activity"), std::get<1>(a));
            });
      } else if (N == 304 && method == 2) {
        using R = Binding::Detail::RoutineImpl<Tol::ControlMessage>;
        out = std::make_unique<R>(
            "MessageProcessor", "Control", version, completion, bytes, count, R::Names{"message"}, R::Codes{},
            [test](R::Arguments& a) {
              test->received_subject = std::get<0>(a).Subject;
              return Common::Error::Create(Common::LineTag(), 0x123456);
            },
            nullptr);
      } else if (N == 346 && method == 1) {
        using R = Binding::Detail::RoutineImpl<AccessManagement::UnresolvedCredentials,
                                               AccessManagement::ResolvedCredentials>;
        out = std::make_unique<R>(
            "CredentialsResolverManagerInternal", "ResolveCredentials", version, completion, bytes, count,
            R::Names{"logon", "credentials"}, R::Codes{},
            [](R::Arguments& a) {
              std::get<1>(a).UserName = u"domain\\" + std::get<0>(a).UserName;
              std::get<1>(a).Password = std::get<0>(a).Password;
              return Common::Error();
            },
            [](Serialization::Serializer& s, R::Arguments& a) {
              Binding::WriteArgument(s, EntryInfo("credentials"), std::get<1>(a));
            });
      }
    }

   private:
    RoutinesTest* test_;
  };

  Core::DispatcherImpl dispatcher;
  Common::Guid received_activity;
  Common::Guid received_command;
  Common::Guid received_subject;
};

TEST_F(RoutinesTest, ProcessSendsTheActivityAndTakesTheServicesOne) {
  Tol::MessageProcessor_Proxy processor(AccessPoint());
  Tol::CommandMessage command;
  command.Command = MakeGuid(5);
  Common::Guid activity = MakeGuid(7);
  ASSERT_FALSE(processor.Process(command, activity));
  EXPECT_EQ(received_activity, MakeGuid(7));
  EXPECT_EQ(received_command, MakeGuid(5));
  EXPECT_EQ(activity, MakeGuid(99));

  Tol::ControlMessage control;
  control.Subject = MakeGuid(3);
  EXPECT_EQ(processor.Control(control).GetCode(), 0x123456u);
  EXPECT_EQ(received_subject, MakeGuid(3));
}

TEST_F(RoutinesTest, CredentialsResolver) {
  AccessManagement::CredentialsResolverManagerInternal_Proxy resolver(AccessPoint());
  AccessManagement::ResolvedCredentials resolved;
  ASSERT_FALSE(resolver.ResolveCredentials({u"user", u"secret"}, resolved));
  EXPECT_EQ(resolved.UserName, u"domain\\user");
  EXPECT_EQ(resolved.Password, u"secret");

  AccessManagement::CredentialsResolverManagerInternal_Proxy old(AccessPoint(1));
  EXPECT_EQ(old.ResolveObscuredCredentials({u"user", u"obscured"}, resolved).GetCode(), 0xAD0017u);
}

}  // namespace
