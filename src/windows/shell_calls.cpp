#include "windows/shell_calls.h"

#include <cstdlib>

namespace Windows {

void* ShellAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void ShellFree(void* block) { std::free(block); }

}  // namespace Windows
