#include "binding/binder.h"

#include <mutex>

#include "binding/local_endpoints.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "network/browser_config.h"
#include "network/computer_browser.h"

namespace Binding {

namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/binder.cpp");

}  // namespace

void BinderImpl::DoCreateServiceBrowser(Common::Error& error, const ConnectionTarget& target,
                                        std::unique_ptr<ServiceBrowser>& out) {
  try {
    ConnectionTarget copy = target;
    SplitComputerPort(copy.ComputerName, copy.Port);
    out = std::make_unique<ServiceBrowserImpl>(GetSharedComputerBrowser(), copy);
    error = Common::Error();
  } catch (const Common::Error& thrown) {
    error = Common::Error::CreateWithText(VELRUN_TAG(1), kErrorRemoteBinding,
                                          Common::MessageCatalogue::Wide(Common::Msg::BindingRemoteBrowserBindingFailed))
                .SetCause(thrown);
  }
}

void BinderImpl::DoCreateLocalServiceBrowser(Common::Error& error, const uint8_t& elevate,
                                             std::unique_ptr<ServiceBrowser>& out) {
  out = std::make_unique<LocalServiceBrowserImpl>(elevate != 0);
  error = Common::Error();
}

void BinderImpl::DoCreateProcessAccessPoint(Common::Error& error, const std::string& pipe_name,
                                            AccessPoint::StatusHandler* handler, std::unique_ptr<AccessPoint>& out) {
  error = ConnectToProcess(pipe_name, handler, out);
}

std::unique_ptr<Binder> CreateBinder() { return std::make_unique<BinderImpl>(); }

std::shared_ptr<ComputerBrowser> GetSharedComputerBrowser() {
  static std::mutex* lock = new std::mutex();  // outlives every static destructor
  static std::weak_ptr<ComputerBrowser>* shared = new std::weak_ptr<ComputerBrowser>();
  std::lock_guard<std::mutex> hold(*lock);
  if (std::shared_ptr<ComputerBrowser> live = shared->lock()) return live;
  auto browser = std::make_shared<ComputerBrowser>(GetNetworkSettings());
  *shared = browser;
  return browser;
}

const ComputerBrowserConfig& GetNetworkSettings() {
  static std::mutex lock;
  static ComputerBrowserConfig settings;
  static bool loaded = false;
  std::lock_guard<std::mutex> hold(lock);
  if (!loaded) {
    loaded = true;
    settings.Load(true);
    // The QOF service proves itself to the agents it calls by its certificate.
    if (IsQofServiceProcess()) settings.encryption.client.certificate_authentication = 2;
  }
  return settings;
}

bool SplitComputerPort(std::string& computer_name, uint32_t& port) {
  const size_t colon = computer_name.find(':');
  if (colon == std::string::npos) return false;
  size_t i = colon + 1;
  while (i < computer_name.size() && (computer_name[i] == ' ' || (computer_name[i] >= '\t' && computer_name[i] <= '\r')))
    ++i;
  if (i == computer_name.size()) return false;
  uint32_t number = 0;
  for (; i < computer_name.size(); ++i) {
    const char c = computer_name[i];
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // A number above 65535 is no port (cutting it to 16 bits would connect elsewhere).
    number = number * 10 + digit;
    if (number > 65535) return false;
  }
  if (number == 0) return false;
  computer_name.resize(colon);
  port = number;
  return true;
}

}  // namespace Binding
