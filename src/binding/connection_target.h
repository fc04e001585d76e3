// Binding::ConnectionTarget: the computer a service browser serves and the credentials of its
// connections. The computer name may begin with a scheme and "://" (no scheme is supported yet) and
// may end in ":" and a decimal port.
#ifndef VELRUN_BINDING_CONNECTION_TARGET_H_
#define VELRUN_BINDING_CONNECTION_TARGET_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/types.h"

namespace Binding {

// A per-family protocol choice for one target, handed to the computer it concerns. A family with an
// override is never reached over the local pipe.
class ProtocolOverride {
 public:
  virtual ~ProtocolOverride() = default;
};

struct ConnectionTarget {
  std::string ComputerName;
  Common::WString UserName;
  Common::WString Password;
  uint32_t Port = 0;  // 0: the computer's default
  std::map<uint32_t, std::shared_ptr<ProtocolOverride>> Options;
  uint32_t Flags = 0;  // bit 0 goes to the computer's identifier
};

}  // namespace Binding

#endif  // VELRUN_BINDING_CONNECTION_TARGET_H_
