#include "common/wow64.h"

namespace Common {

// A 64-bit process on a 64-bit system; the redirection entry points do not exist.
bool IsWow64Process() { return false; }

Wow64RedirectionGuard::Wow64RedirectionGuard() : disabled_(false), old_value_(nullptr) {}

Wow64RedirectionGuard::~Wow64RedirectionGuard() {
  // Only a guard that switched redirection off switches it back on; none does here.
}

}  // namespace Common
