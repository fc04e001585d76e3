// Binding::ServiceBrowser: what one computer is called, which service families of the component
// table (system/components.h) run on it, and an access point to one of them.
//
// Binding::ServiceBrowserImpl serves a computer named by a ConnectionTarget through the shared
// computer browser (binding/binder.h): its agent tells which families answer, and a family is
// reached over the local pipe when the computer is this one, else through the agent.
// Binding::LocalServiceBrowserImpl serves this computer over the local pipes only; it lists the
// families through a ServiceBrowserImpl for "localhost", made on its first listing.
#ifndef VELRUN_BINDING_SERVICE_BROWSER_H_
#define VELRUN_BINDING_SERVICE_BROWSER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "binding/access_point.h"
#include "binding/connection_target.h"
#include "common/error.h"
#include "common/types.h"

class ComputerBrowser;

namespace Binding {

class Binder;

// Error codes of the service browser (module 0xAD).
constexpr uint32_t kErrorBrowseComputer = 0xAD0002;   // not found, no object or credentials refused, listing
constexpr uint32_t kErrorNoComputerName = 0xAD0018;   // GetComputerName of an unknown computer
constexpr uint32_t kErrorLocalBinding = 0xAD001D;     // the local listing's browser not made
constexpr uint32_t kErrorLocalListing = 0xAD001E;     // the local listing failed
constexpr uint32_t kErrorLocalBrowser = 0xAD0021;     // the local service browser not made
constexpr uint32_t kErrorComputerNotFound = 0xAD0026; // no computer at the target's address
constexpr uint32_t kErrorSchemeUnsupported = 0xAD0028;

class ServiceBrowser : public Common::NonCopyable {
 public:
  ~ServiceBrowser() override = default;
  virtual Common::Error GetComputerName(Common::WString& name) = 0;
  // The families (component codes) that answer, in component-table order; empty is a success.
  virtual Common::Error ListServices(std::vector<uint16_t>& codes) = 0;
  // A ready access point of family `code` into `out`. `observer` (may be null) becomes the access
  // point's status handler and hears OnConnected with it; it must outlive the access point.
  virtual Common::Error Connect(uint32_t code, AccessPoint::StatusHandler* observer,
                                std::unique_ptr<AccessPoint>& out) = 0;
};

class ServiceBrowserImpl final : public ServiceBrowser {
 public:
  // Takes a copy of `target`: the computer name trimmed, a "scheme://" prefix split off.
  ServiceBrowserImpl(std::shared_ptr<ComputerBrowser> computers, const ConnectionTarget& target);
  ~ServiceBrowserImpl() override;

  Common::Error GetComputerName(Common::WString& name) override;
  Common::Error ListServices(std::vector<uint16_t>& codes) override;
  Common::Error Connect(uint32_t code, AccessPoint::StatusHandler* observer,
                        std::unique_ptr<AccessPoint>& out) override;

  // The computer name, with ":" and the port when the target has one.
  const Common::WString& GetDisplayName() const { return display_name_; }
  // The computer name as it is looked up ("localhost" once found to be this computer).
  std::string GetTargetComputerName();
  bool IsLocal();

 private:
  struct Scheme {
    std::string scheme;  // lower case, before "://"
    std::string host;    // after it
  };

  // Once: a name or address of this computer becomes "localhost".
  void ResolveLocal();

  std::shared_ptr<ComputerBrowser> computers_;
  ConnectionTarget target_;
  Common::WString display_name_;
  std::mutex lock_;
  bool local_tested_ = false;
  bool local_ = false;
  std::unique_ptr<Scheme> scheme_;
};

class LocalServiceBrowserImpl final : public ServiceBrowser {
 public:
  using BinderFactory = std::function<std::unique_ptr<Binder>()>;

  // `elevate` goes to every pipe connector it makes. The listing browser comes from a binder of
  // `binders` (CreateBinder when empty).
  explicit LocalServiceBrowserImpl(bool elevate, BinderFactory binders = nullptr);
  ~LocalServiceBrowserImpl() override;

  // "localhost".
  Common::Error GetComputerName(Common::WString& name) override;
  // Makes the listing browser on first use; a failure to make it is kept and answered from then on
  // (0xAD001D), while a failed listing (0xAD001E) is tried again by the next call.
  Common::Error ListServices(std::vector<uint16_t>& codes) override;
  Common::Error Connect(uint32_t code, AccessPoint::StatusHandler* observer,
                        std::unique_ptr<AccessPoint>& out) override;

 private:
  class LazyServiceListGetter;
  const bool elevate_;
  std::unique_ptr<LazyServiceListGetter> lister_;
};

// The pipe version to announce to the local service of family `code`: 2 for 46; else its
// configured pipe version, at most the table's highest version, and for 43 at least 2.
Common::Error GetLocalPipeVersion(uint32_t code, uint16_t& version);

// A ready access point of family `code` over its local pipe.
Common::Error ConnectLocal(uint32_t code, AccessPoint::StatusHandler* observer, bool elevate,
                          std::unique_ptr<AccessPoint>& out);
// A ready access point of the service process (family 43) listening on the pipe `pipe_name`.
Common::Error ConnectToProcess(const std::string& pipe_name, AccessPoint::StatusHandler* observer,
                               std::unique_ptr<AccessPoint>& out);

}  // namespace Binding

#endif  // VELRUN_BINDING_SERVICE_BROWSER_H_
