// WOW64: whether the process is a 32-bit one on a 64-bit system, and a scope that switches off the
// file-system redirection WOW64 does for such processes.
//
// The module runs as a native 64-bit process here: there is no WOW64, the answer is false and the
// guard switches nothing, but it still works as a scope (they nest, each restoring what it found).
#ifndef VELRUN_COMMON_WOW64_H_
#define VELRUN_COMMON_WOW64_H_

namespace Common {

bool IsWow64Process();

class Wow64RedirectionGuard {
 public:
  Wow64RedirectionGuard();
  ~Wow64RedirectionGuard();
  Wow64RedirectionGuard(const Wow64RedirectionGuard&) = delete;
  Wow64RedirectionGuard& operator=(const Wow64RedirectionGuard&) = delete;

  // Whether this guard switched redirection off.
  bool IsDisabled() const { return disabled_; }

 private:
  bool disabled_;
  [[maybe_unused]] void* old_value_;
};

}  // namespace Common

#endif  // VELRUN_COMMON_WOW64_H_
