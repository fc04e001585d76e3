#include "common/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <string>

#include "common/text.h"

namespace Common {

namespace {

// Whether `base` is the load address of the program itself (whose name the loader keeps only as
// it was typed).
bool IsProgram(const void* base) {
  Dl_info program{};
  const auto phdr = reinterpret_cast<void*>(getauxval(AT_PHDR));
  return phdr != nullptr && dladdr(phdr, &program) != 0 && program.dli_fbase == base;
}

}  // namespace

WString GetModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&GetModulePath), &info) == 0) return WString();
  std::string path;
  if (IsProgram(info.dli_fbase)) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer) path.assign(buffer, static_cast<size_t>(n));
  } else if (info.dli_fname != nullptr) {
    char* full = realpath(info.dli_fname, nullptr);
    path = full != nullptr ? full : info.dli_fname;
    free(full);
  }
  return FromUtf8(path);
}

}  // namespace Common
