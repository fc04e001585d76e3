#include "pybind/connectivity/stable_connections.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/text.h"
#include "pybind/connectivity/connection_protocols.h"
#include "pybind/runtime/runtime.h"
#include "por/in_memory_unit_factory.h"
#include "pycommon/dml/dml_messengers.h"
#include "pycommon/error_codes.h"
#include "python_env.h"

namespace PyBind {
namespace {

constexpr char kId[] = "0123ABCD-0000-1111-2222-333344445555";

Common::Guid Id(uint32_t n = 0) {
  Common::Guid guid;
  EXPECT_TRUE(Common::Guid::Parse(guid, kId));
  guid.data1 += n;
  return guid;
}

class Processor final : public Tol::MessageProcessor {
 public:
  Common::Error Process(const Tol::CommandMessage&, Common::Guid&) override { return Common::Error(); }
  Common::Error Control(const Tol::ControlMessage&) override { return Common::Error(); }
};

class Resolver final : public AccessManagement::CredentialsResolverManagerInternal {
 public:
  Common::Error ResolveCredentials(const AccessManagement::UnresolvedCredentials&,
                                   AccessManagement::ResolvedCredentials&) override {
    return Common::Error();
  }
  Common::Error ResolveObscuredCredentials(const AccessManagement::UnresolvedObscuredCredentials& logon,
                                           AccessManagement::ResolvedCredentials& credentials) override {
    credentials.UserName = logon.UserName;
    return Common::Error();
  }
};

template <class F>
Common::Error ErrorOf(F f) {
  try {
    f();
  } catch (const Common::Error& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return Common::Error();
}

// The host's objects, held without ownership as the capsule holds them.
struct Host {
  Processor processor;
  Resolver resolver;
  StableConnectionServices Services() {
    StableConnectionServices services;
    services.processor = std::shared_ptr<Tol::MessageProcessor>(&processor, [](Tol::MessageProcessor*) {});
    services.resolver = std::shared_ptr<AccessManagement::CredentialsResolverManagerInternal>(
        &resolver, [](AccessManagement::CredentialsResolverManagerInternal*) {});
    return services;
  }
};

TEST(StableConnectionRegistryTest, RegistersOnceAndMakesMessengersByFlags) {
  Host host;
  StableConnectionRegistryComponent registry;
  registry.Register(Id(), kServiceDml | kServiceTol | kServiceProtectedStorage, host.Services());
  Common::Error twice = ErrorOf([&] { registry.Register(Id(), kServiceDml, host.Services()); });
  EXPECT_EQ(twice.GetCode(), kErrorConnectionExists);
  EXPECT_EQ(Common::ToUtf8(twice.GetText()), std::string("Connection '") + kId + "' already exists.");

  std::shared_ptr<TolMessageProcessor> processor = registry.GetTolMessageProcessor(Id());
  Tol::CommandMessage command;
  Common::Guid activity;
  EXPECT_TRUE(processor->Process(command, activity).IsEmpty());
  EXPECT_EQ(registry.GetProtectedStorage(Id())->ResolveUserName(u"token"), u"token");

  // A connection of the Dml protocol alone.
  registry.Register(Id(1), kServiceDml, host.Services());
  Common::Error tol = ErrorOf([&] { registry.GetTolMessageProcessor(Id(1)); });
  EXPECT_EQ(tol.GetCode(), kErrorNoTolService);
  EXPECT_EQ(Common::ToUtf8(tol.GetText()),
            "Underlying connection '0123ABCE-0000-1111-2222-333344445555' does not support TOL functionality.");
  EXPECT_EQ(ErrorOf([&] { registry.GetProtectedStorage(Id(1)); }).GetCode(), kErrorNoProtectedStorage);

  // Unregistered: the registry no longer knows the id, and the messenger made before is closed.
  registry.Unregister(Id());
  registry.Unregister(Id());
  Common::Error gone = ErrorOf([&] { registry.GetTolMessageProcessor(Id()); });
  EXPECT_EQ(gone.GetCode(), kErrorNoConnection);
  EXPECT_EQ(Common::ToUtf8(gone.GetText()), std::string("Connection '") + kId + "' does not exist or is already closed.");
  EXPECT_EQ(ErrorOf([&] { registry.GetProtectedStorage(Id()); }).GetCode(), kErrorNoConnection);
  EXPECT_EQ(processor->Process(command, activity).GetCode(), kErrorClosedConnection);
}

TEST(StableConnectionRegistryTest, ShutdownEmptiesTheRegistry) {
  Host host;
  StableConnectionRegistryComponent registry;
  registry.Register(Id(), kServiceTol | kServiceProtectedStorage, host.Services());
  std::shared_ptr<TolMessageProcessor> processor = registry.GetTolMessageProcessor(Id());
  registry.Shutdown();
  EXPECT_EQ(ErrorOf([&] { registry.GetTolMessageProcessor(Id()); }).GetCode(), kErrorNoConnection);
  Tol::CommandMessage command;
  Common::Guid activity;
  EXPECT_EQ(processor->Process(command, activity).GetCode(), kErrorClosedConnection);
  registry.Register(Id(), kServiceTol, host.Services());  // the id is free again
}

// The Dml messengers: by the Dml flag, over the registered post office and editor, closed with them.
TEST(StableConnectionRegistryTest, DmlMessengersNeedTheDmlFlag) {
  Host host;
  LocalDmlPair pair = MakeLocalDmlPair(u"in-memory://", *Por::Construction::InMemoryUnitFactory::Instance());
  StableConnectionServices services = host.Services();
  services.post_office = pair.post_office;
  services.object_registry = pair.object_registry;
  StableConnectionRegistryComponent registry;
  registry.Register(Id(), kServiceTol, services);
  Common::Error dml = ErrorOf([&] { registry.GetPostOffice(Id()); });
  EXPECT_EQ(dml.GetCode(), kErrorNoDmlService);
  EXPECT_EQ(Common::ToUtf8(dml.GetText()),
            std::string("Underlying connection '") + kId + "' does not support DML functionality.");
  EXPECT_EQ(ErrorOf([&] { registry.GetObjectRegistry(Id()); }).GetCode(), kErrorNoDmlService);

  registry.Register(Id(1), kServiceDml, services);
  pair = LocalDmlPair();  // the registry holds the only references now
  services = StableConnectionServices();
  std::shared_ptr<DmlPostOffice> office = registry.GetPostOffice(Id(1));
  EXPECT_NE(office, registry.GetPostOffice(Id(1)));  // a new messenger on every call
  std::shared_ptr<DmlObjectRegistry> editor = registry.GetObjectRegistry(Id(1));
  registry.Shutdown();
  EXPECT_EQ(ErrorOf([&] { registry.GetPostOffice(Id(1)); }).GetCode(), kErrorNoConnection);
  struct Handler : Async::ActionHandler {
    void OnCompletion(Common::Error error) override { result = std::move(error); }
    Common::Error result;
  } handler;
  EXPECT_EQ(editor->Unregister(std::shared_ptr<const Por::View::Unit>(
                                   Por::Construction::InMemoryUnitFactory::Instance()->CreateNil()),
                               handler),
            nullptr);
  EXPECT_EQ(handler.result.GetCode(), kErrorClosedConnection);
}

// Hosts register and unregister on their own threads while getters run (run under ThreadSanitizer).
TEST(StableConnectionRegistryTest, RegistrationFromHostThreadsWhileGettersRun) {
  Host host;
  StableConnectionRegistryComponent registry;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < 300; ++i) {
        const Common::Guid id = Id(t * 1000 + i % 7);
        try {
          registry.Register(id, kServiceTol | kServiceProtectedStorage, host.Services());
        } catch (const Common::Error& error) {
          EXPECT_EQ(error.GetCode(), kErrorConnectionExists);
        }
        registry.Unregister(Id(((t + 1) % 4) * 1000 + i % 7));
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      for (uint32_t t = 0; t < 4; ++t) {
        try {
          registry.GetTolMessageProcessor(Id(t * 1000 + 3));
          registry.GetProtectedStorage(Id(t * 1000 + 5));
        } catch (const Common::Error& error) {
          EXPECT_EQ(error.GetCode(), kErrorNoConnection);
        }
      }
    }
  });
  for (size_t i = 0; i < 4; ++i) threads[i].join();
  stop = true;
  threads.back().join();
  registry.Shutdown();
}

TEST(ConnectionProtocolsTest, NamesAndServiceFlags) {
  test::EnsureInterpreter();
  RuntimeHolder runtime(0x1234);
  std::shared_ptr<ConnectionProtocols> protocols = QueryRuntimeComponent<ConnectionProtocols>(runtime, 1);
  EXPECT_EQ(protocols->GetServiceFlags(33), 0x11Fu);
  EXPECT_EQ(protocols->GetServiceFlags(45), 0x3u);
  EXPECT_EQ(protocols->GetServiceFlags(35), 0x107u);
  EXPECT_EQ(protocols->FindByName("xeq"), 34u);
  EXPECT_EQ(protocols->GetName(46), "dml");
  Common::Error upper = ErrorOf([&] { protocols->FindByName("ZOQ"); });
  EXPECT_EQ(upper.GetCode(), kErrorUnknownProtocol);
  EXPECT_EQ(Common::ToUtf8(upper.GetText()), "Unknown connection protocol 'ZOQ'.");
  EXPECT_EQ(Common::ToUtf8(ErrorOf([&] { protocols->GetName(7); }).GetText()), "Unknown connection protocol '7'.");
}

}  // namespace
}  // namespace PyBind
