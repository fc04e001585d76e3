// Where the module's own file is.
#ifndef VELRUN_COMMON_MODULE_PATH_H_
#define VELRUN_COMMON_MODULE_PATH_H_

#include "common/types.h"

namespace Common {

// The full path of the file this code was loaded from (the shared module, or the program it is
// linked into); empty when it cannot be found.
WString GetModulePath();

}  // namespace Common

#endif  // VELRUN_COMMON_MODULE_PATH_H_
