// Per-connection forwarders that the connection registries hand out. They hold their target weakly,
// so they never keep a connection's services alive; once the connection is closed every call
// answers 0x01FA0013 naming the connection.
#ifndef VELRUN_PYBIND_SERVICES_FORWARDING_MESSENGERS_H_
#define VELRUN_PYBIND_SERVICES_FORWARDING_MESSENGERS_H_

#include <memory>

#include "common/guid.h"
#include "core/credentials_resolver.h"
#include "pybind/services/cancellable_processor.h"
#include "pybind/services/protected_storage.h"
#include "pycommon/connection_errors.h"

namespace PyBind {

// The activity command processor of a connection. Its commands are cancellable where the target
// is (StartProcessing).
class TolMessageProcessor final : public CancellableMessageProcessor {
 public:
  TolMessageProcessor(const Common::Guid& connection, const std::shared_ptr<Tol::MessageProcessor>& target)
      : connection_(connection), target_(target) {}

  Common::Error Process(const Tol::CommandMessage& message, Common::Guid& activity) override;
  Common::Error Control(const Tol::ControlMessage& message) override;
  std::shared_ptr<Async::Job> StartProcess(const Tol::CommandMessage& message, Common::Guid& activity,
                                           Async::ActionHandler& handler) override;

 private:
  const Common::Guid connection_;
  const std::weak_ptr<Tol::MessageProcessor> target_;
};

// The protected-storage access of a connection.
class ProtectedStorageFacade final : public ProtectedStorage {
 public:
  ProtectedStorageFacade(const Common::Guid& connection,
                         const std::shared_ptr<AccessManagement::CredentialsResolverManagerInternal>& resolver)
      : connection_(connection), resolver_(resolver) {}

  // The token goes to the resolver as an already obscured user name.
  Common::WString ResolveUserName(const Common::WString& token) override;

 private:
  const Common::Guid connection_;
  const std::weak_ptr<AccessManagement::CredentialsResolverManagerInternal> resolver_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_FORWARDING_MESSENGERS_H_
