// Binding::Binder: the entry point of the binding layer. For a connection target it makes a
// service browser of that computer, it makes the browser of this computer's local services, and it
// connects to a service process by its pipe name. Binders have no state: make one per use
// (CreateBinder) from any thread.
//
// Also here: the process-wide computer browser shared by every remote service browser while any
// holder keeps it, its network settings, and the split of a port written after a computer name.
#ifndef VELRUN_BINDING_BINDER_H_
#define VELRUN_BINDING_BINDER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "binding/access_point.h"
#include "binding/connection_target.h"
#include "binding/service_browser.h"
#include "common/error.h"
#include "common/types.h"

class ComputerBrowser;
class ComputerBrowserConfig;

namespace Binding {

// Error codes of the binder (module 0xAD).
constexpr uint32_t kErrorLocalBrowserForConnect = 0xAD001F;
constexpr uint32_t kErrorRemoteBinding = 0xAD0022;

class Binder : public Common::NonCopyable {
 public:
  ~Binder() override {}
  // A ServiceBrowserImpl of the target's computer; a port after the name ("host:9000") becomes the
  // target's port. 0xAD0022 when it cannot be made.
  virtual void CreateServiceBrowser(Common::Error& error, const ConnectionTarget& target,
                                    std::unique_ptr<ServiceBrowser>& out) = 0;
  // A LocalServiceBrowserImpl; `elevate` (0 or 1) goes to the pipe connectors it makes.
  virtual void CreateLocalServiceBrowser(Common::Error& error, const uint8_t& elevate,
                                         std::unique_ptr<ServiceBrowser>& out) = 0;
  // A ready access point of the service process on the pipe `pipe_name` (family 43); `handler` as
  // in ServiceBrowser::Connect.
  virtual void CreateProcessAccessPoint(Common::Error& error, const std::string& pipe_name,
                                        AccessPoint::StatusHandler* handler, std::unique_ptr<AccessPoint>& out) = 0;
};

class BinderImpl : public Binder {
 public:
  void CreateServiceBrowser(Common::Error& error, const ConnectionTarget& target,
                            std::unique_ptr<ServiceBrowser>& out) final {
    DoCreateServiceBrowser(error, target, out);
  }
  void CreateLocalServiceBrowser(Common::Error& error, const uint8_t& elevate,
                                 std::unique_ptr<ServiceBrowser>& out) final {
    DoCreateLocalServiceBrowser(error, elevate, out);
  }
  void CreateProcessAccessPoint(Common::Error& error, const std::string& pipe_name,
                                AccessPoint::StatusHandler* handler, std::unique_ptr<AccessPoint>& out) final {
    DoCreateProcessAccessPoint(error, pipe_name, handler, out);
  }

 protected:
  virtual void DoCreateServiceBrowser(Common::Error& error, const ConnectionTarget& target,
                                      std::unique_ptr<ServiceBrowser>& out);
  virtual void DoCreateLocalServiceBrowser(Common::Error& error, const uint8_t& elevate,
                                           std::unique_ptr<ServiceBrowser>& out);
  virtual void DoCreateProcessAccessPoint(Common::Error& error, const std::string& pipe_name,
                                          AccessPoint::StatusHandler* handler, std::unique_ptr<AccessPoint>& out);
};

std::unique_ptr<Binder> CreateBinder();

// The process-wide computer browser: the live one while any holder keeps it, else a new one on
// GetNetworkSettings.
std::shared_ptr<ComputerBrowser> GetSharedComputerBrowser();
// The computer browser's settings, loaded from the registry on first use and kept until exit.
const ComputerBrowserConfig& GetNetworkSettings();

// Moves a port written after the computer name into `port`: when everything after the first ":" of
// `computer_name` is a decimal number (leading blanks allowed, nothing after the digits) from 1 to
// 65535, the name keeps the text before the ":", `port` takes the number and the result is true.
// Otherwise both stay as they are: "host:", "host:0", "host:65536", "host:90ab" and IPv6 literals
// such as "fd00:1234::1" or "::1" (such a name then fails to resolve).
bool SplitComputerPort(std::string& computer_name, uint32_t& port);

}  // namespace Binding

#endif  // VELRUN_BINDING_BINDER_H_
