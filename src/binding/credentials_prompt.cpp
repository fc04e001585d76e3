#include "binding/credentials_prompt.h"

#include <map>
#include <mutex>
#include <vector>

#include "common/sync.h"
#include "fs/control_requests.h"
#include "fs/file_object.h"
#include "fs/path_functions.h"

namespace Binding {
namespace {

struct Entry {
  CredentialsProvider* provider;
  access_denied_handler_fn previous;
};

// The scopes of each thread, innermost last.
struct PromptRegistry {
  std::mutex lock;
  std::map<uint32_t, std::vector<Entry>> entries;
};

PromptRegistry& Registry() {
  static PromptRegistry* registry = new PromptRegistry();  // used until exit
  return *registry;
}

void Wipe(Common::WString& text) {
  volatile Common::WChar* data = text.data();
  for (size_t i = 0; i < text.size(); ++i) data[i] = 0;
}

}  // namespace

CredentialsPromptScope::CredentialsPromptScope(CredentialsProvider* provider) : key_(Common::CurrentThreadId()) {
  PromptRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  const access_denied_handler_fn previous = set_access_denied_handler(&CredentialsPromptHook, false);
  registry.entries[key_].push_back(Entry{provider, previous});
}

CredentialsPromptScope::~CredentialsPromptScope() {
  PromptRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  const auto found = registry.entries.find(key_);
  if (found == registry.entries.end() || found->second.empty()) return;
  if (Common::CurrentThreadId() == key_) set_access_denied_handler(found->second.back().previous, false);
  found->second.pop_back();
  if (found->second.empty()) registry.entries.erase(found);
}

bool CredentialsPromptHook(i_dir* prompting, const Common::WChar* user) {
  CredentialsProvider* provider = nullptr;
  {
    PromptRegistry& registry = Registry();
    std::lock_guard<std::mutex> hold(registry.lock);
    const auto found = registry.entries.find(Common::CurrentThreadId());
    if (found != registry.entries.end() && !found->second.empty()) provider = found->second.back().provider;
  }
  if (provider == nullptr || prompting == nullptr) return false;
  const Common::WChar* name = prompting->path();
  const Common::WString target = name != nullptr ? Common::WString(name) : Common::WString();
  Common::WString user_name = user != nullptr ? Common::WString(user) : Common::WString();
  Common::WString password;
  bool given = provider->AskCredentials(target, user_name, password);
  if (given) {
    spwd_request request{};
    request.code = control_spwd;
    request.user = user_name.c_str();
    request.password = password.c_str();
    request.target = nullptr;
    prompting->control(&request);
  }
  Wipe(password);
  return given;
}

}  // namespace Binding
