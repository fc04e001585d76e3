// Test helper: an environment setting for a scope; the old value (or its absence) comes back at the
// scope's end.
#ifndef VELRUN_TESTS_SUPPORT_ENV_SCOPE_H_
#define VELRUN_TESTS_SUPPORT_ENV_SCOPE_H_

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace velrun_test {

class EnvScope {
 public:
  EnvScope(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvScope() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_ENV_SCOPE_H_
