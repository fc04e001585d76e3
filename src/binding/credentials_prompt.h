// Binding::CredentialsPromptScope: puts a CredentialsProvider behind the file objects' password
// prompt (the access-denied handler of fs/path_functions.h) for the calling thread while a connect
// runs. The prompting directory receives what the provider answers as an "SPWD" request.
//
// Scopes are per thread and may nest: the innermost one answers, and each scope's end installs the
// handler its start found. Create and destroy a scope on the same thread.
#ifndef VELRUN_BINDING_CREDENTIALS_PROMPT_H_
#define VELRUN_BINDING_CREDENTIALS_PROMPT_H_

#include <cstdint>

#include "binding/credentials_provider.h"
#include "common/types.h"

class i_dir;

namespace Binding {

class CredentialsPromptScope {
 public:
  explicit CredentialsPromptScope(CredentialsProvider* provider);
  ~CredentialsPromptScope();
  CredentialsPromptScope(const CredentialsPromptScope&) = delete;
  CredentialsPromptScope& operator=(const CredentialsPromptScope&) = delete;

 private:
  uint32_t key_;
};

// The handler a scope installs: asks the thread's provider for credentials for `prompting` (its
// path names the computer) and hands them to it. False when the thread has no scope, no provider
// or the provider gives none.
bool CredentialsPromptHook(i_dir* prompting, const Common::WChar* user);

}  // namespace Binding

#endif  // VELRUN_BINDING_CREDENTIALS_PROMPT_H_
