#include "sessions/remote_session_manager.h"

#include "binding/typed_request.h"

namespace Core {
namespace Sessions {
namespace {

using Binding::Detail::MakeTypedRequest;

Binding::MethodDescriptor Method(uint32_t id, const char* name) {
  return Binding::DescribeMethod(kRemoteSessionManagerId, id, "RemoteSessionManager", name,
                                 kRemoteSessionManagerVersion, 1);
}

// OpenSession and CloseSession differ only in their method.
std::unique_ptr<Binding::Request> MakeSessionRequest(uint32_t id, const char* name, const Common::Guid& sessionID) {
  return MakeTypedRequest<const Common::Guid&>(Method(id, name), {"sessionID"}, sessionID);
}

}  // namespace

std::unique_ptr<Binding::Request> MakeOpenSessionRequest(const Common::Guid& sessionID) {
  return MakeSessionRequest(1, "OpenSession", sessionID);
}

std::unique_ptr<Binding::Request> MakeGetSessionObjectRequest(const Common::Guid& sessionID, const std::string& name,
                                                              SharedUnit& data) {
  return MakeTypedRequest<const Common::Guid&, const std::string&, SharedUnit&>(
      Method(2, "GetSessionObject"), {"sessionID", "name", "data"}, sessionID, name, data);
}

std::unique_ptr<Binding::Request> MakePutSessionObjectRequest(const Common::Guid& sessionID, const std::string& name,
                                                              SharedUnit data) {
  return MakeTypedRequest<const Common::Guid&, const std::string&, SharedUnit>(
      Method(3, "PutSessionObject"), {"sessionID", "name", "data"}, sessionID, name, std::move(data));
}

std::unique_ptr<Binding::Request> MakeDeleteSessionObjectRequest(const Common::Guid& sessionID,
                                                                 const std::string& name) {
  return MakeTypedRequest<const Common::Guid&, const std::string&>(Method(4, "DeleteSessionObject"),
                                                                   {"sessionID", "name"}, sessionID, name);
}

std::unique_ptr<Binding::Request> MakeCloseSessionRequest(const Common::Guid& sessionID) {
  return MakeSessionRequest(5, "CloseSession", sessionID);
}

Common::Error RemoteSessionManager_Proxy::OpenSession(const Common::Guid& sessionID) {
  return Binding::Invoke(*access_point_, MakeOpenSessionRequest(sessionID));
}

Common::Error RemoteSessionManager_Proxy::GetSessionObject(const Common::Guid& sessionID, const std::string& name,
                                                           SharedUnit& data) {
  return Binding::Invoke(*access_point_, MakeGetSessionObjectRequest(sessionID, name, data));
}

Common::Error RemoteSessionManager_Proxy::PutSessionObject(const Common::Guid& sessionID, const std::string& name,
                                                           SharedUnit data) {
  return Binding::Invoke(*access_point_, MakePutSessionObjectRequest(sessionID, name, std::move(data)));
}

Common::Error RemoteSessionManager_Proxy::DeleteSessionObject(const Common::Guid& sessionID,
                                                              const std::string& name) {
  return Binding::Invoke(*access_point_, MakeDeleteSessionObjectRequest(sessionID, name));
}

Common::Error RemoteSessionManager_Proxy::CloseSession(const Common::Guid& sessionID) {
  return Binding::Invoke(*access_point_, MakeCloseSessionRequest(sessionID));
}

}  // namespace Sessions
}  // namespace Core
