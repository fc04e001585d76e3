#include "windows/impersonation_scope.h"

#include <atomic>

namespace Windows {
namespace {

Common::Identity NoToken() { return nullptr; }

std::atomic<NetworkTokenProvider> g_provider{&NoToken};

}  // namespace

bool is_unc_path(const Common::WChar* path) {
  static const char16_t kPrefix[] = u"\\\\?\\UNC\\";
  if (path == nullptr) return false;
  for (size_t i = 0; kPrefix[i] != 0; ++i)
    if (path[i] != kPrefix[i]) return false;
  return true;
}

Common::Identity network_token_provider() { return g_provider.load()(); }

NetworkTokenProvider set_network_token_provider(NetworkTokenProvider provider) {
  return g_provider.exchange(provider != nullptr ? provider : &NoToken);
}

impersonation_scope::impersonation_scope(bool active) {
  if (!active) return;
  Common::Identity identity = network_token_provider();
  if (identity == nullptr) return;
  saved_ = Common::ThreadIdentity();
  Common::SetThreadIdentity(std::move(identity));
  switched_ = true;
}

impersonation_scope::~impersonation_scope() {
  if (switched_) Common::SetThreadIdentity(std::move(saved_));
}

}  // namespace Windows
