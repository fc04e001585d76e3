// The component getters: a ready access point to one service family, on this computer (over its
// local pipe) or on the computer of a connection target. Each returns null on failure and, when
// `error` is given, stores the outcome there: success, or the failure itself (the connector's for a
// local family that does not answer); a remote getter's failure is 0xAD0003 with the cause.
// `handler` (may be null) is the access point's status handler and must outlive it.
#ifndef VELRUN_BINDING_COMPONENT_GETTERS_H_
#define VELRUN_BINDING_COMPONENT_GETTERS_H_

#include <memory>

#include "binding/access_point.h"
#include "binding/connection_target.h"
#include "common/error.h"

namespace Binding {

std::unique_ptr<AccessPoint> GetLocalZoqAccessPoint(AccessPoint::StatusHandler* handler, Common::Error* error);   // 35
std::unique_ptr<AccessPoint> GetLocalQeltAccessPoint(AccessPoint::StatusHandler* handler, Common::Error* error);  // 45
std::unique_ptr<AccessPoint> GetLocalDmlAccessPoint(AccessPoint::StatusHandler* handler, Common::Error* error);   // 46
std::unique_ptr<AccessPoint> GetLocalQofAccessPoint(AccessPoint::StatusHandler* handler, Common::Error* error);   // 33
std::unique_ptr<AccessPoint> GetLocalXeqAccessPoint(AccessPoint::StatusHandler* handler, Common::Error* error);   // 34

std::unique_ptr<AccessPoint> GetRemoteZoqAccessPoint(const ConnectionTarget& target,
                                                     AccessPoint::StatusHandler* handler, Common::Error* error);  // 35
std::unique_ptr<AccessPoint> GetRemoteQofAccessPoint(const ConnectionTarget& target,
                                                     AccessPoint::StatusHandler* handler, Common::Error* error);  // 33
std::unique_ptr<AccessPoint> GetRemoteXeqAccessPoint(const ConnectionTarget& target,
                                                     AccessPoint::StatusHandler* handler, Common::Error* error);  // 34

// The same for any family (the getters above call these).
std::unique_ptr<AccessPoint> GetLocalAccessPoint(uint32_t code, AccessPoint::StatusHandler* handler,
                                                 Common::Error* error);
std::unique_ptr<AccessPoint> GetRemoteAccessPoint(uint32_t code, const ConnectionTarget& target,
                                                  AccessPoint::StatusHandler* handler, Common::Error* error);

}  // namespace Binding

#endif  // VELRUN_BINDING_COMPONENT_GETTERS_H_
