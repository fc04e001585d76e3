// Core::Sessions::RemoteSessionManager (component 595): a service's logon sessions and the named
// objects stored in them. The client chooses the session id; nothing answers one back.
// RemoteSessionManager_Proxy calls a remote one through an access point.
#ifndef VELRUN_SESSIONS_REMOTE_SESSION_MANAGER_H_
#define VELRUN_SESSIONS_REMOTE_SESSION_MANAGER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "binding/access_point.h"
#include "binding/request.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/types.h"
#include "por/view.h"

namespace Core {
namespace Sessions {

constexpr uint32_t kRemoteSessionManagerId = 595;
constexpr uint64_t kRemoteSessionManagerVersion = 1;

using SharedUnit = std::shared_ptr<const Por::View::Unit>;

class RemoteSessionManager {
 public:
  virtual ~RemoteSessionManager() = default;
  virtual Common::Error OpenSession(const Common::Guid& sessionID) = 0;
  virtual Common::Error GetSessionObject(const Common::Guid& sessionID, const std::string& name, SharedUnit& data) = 0;
  virtual Common::Error PutSessionObject(const Common::Guid& sessionID, const std::string& name, SharedUnit data) = 0;
  virtual Common::Error DeleteSessionObject(const Common::Guid& sessionID, const std::string& name) = 0;
  virtual Common::Error CloseSession(const Common::Guid& sessionID) = 0;
};

// Every call waits for the service's reply. GetSessionObject also sends the value `data` holds,
// which a successful reply replaces.
class RemoteSessionManager_Proxy final : public RemoteSessionManager, public Common::NonCopyable {
 public:
  explicit RemoteSessionManager_Proxy(std::shared_ptr<Binding::AccessPoint> access_point)
      : access_point_(std::move(access_point)) {}

  Common::Error OpenSession(const Common::Guid& sessionID) override;
  Common::Error GetSessionObject(const Common::Guid& sessionID, const std::string& name, SharedUnit& data) override;
  Common::Error PutSessionObject(const Common::Guid& sessionID, const std::string& name, SharedUnit data) override;
  Common::Error DeleteSessionObject(const Common::Guid& sessionID, const std::string& name) override;
  Common::Error CloseSession(const Common::Guid& sessionID) override;

 private:
  std::shared_ptr<Binding::AccessPoint> access_point_;
};

// The requests of the five methods. `data` of GetSessionObject receives the reply and must outlive
// the request's job; inputs are copied. A null unit is written as an empty one.
std::unique_ptr<Binding::Request> MakeOpenSessionRequest(const Common::Guid& sessionID);
std::unique_ptr<Binding::Request> MakeGetSessionObjectRequest(const Common::Guid& sessionID, const std::string& name,
                                                              SharedUnit& data);
std::unique_ptr<Binding::Request> MakePutSessionObjectRequest(const Common::Guid& sessionID, const std::string& name,
                                                              SharedUnit data);
std::unique_ptr<Binding::Request> MakeDeleteSessionObjectRequest(const Common::Guid& sessionID,
                                                                 const std::string& name);
std::unique_ptr<Binding::Request> MakeCloseSessionRequest(const Common::Guid& sessionID);

}  // namespace Sessions
}  // namespace Core

#endif  // VELRUN_SESSIONS_REMOTE_SESSION_MANAGER_H_
