// The paths of the special folders that scripts ask for (application data, temporary files).
#ifndef VELRUN_PYCOMMON_SPECIAL_DIRECTORY_H_
#define VELRUN_PYCOMMON_SPECIAL_DIRECTORY_H_

#include "common/types.h"

namespace PyCommon {

// The full path (ending with "/") of the file-object layer's special folder `id` (143 common
// application data, 144 the user's application data, 145 the user's local application data, 149
// the temporary folder), resolved afresh at each call; the user's folders are created when missing.
// A folder that cannot be had or listed throws 0x023D0018 naming the folder (the fs scope's name,
// else its id) and its path, with the layer's error as cause.
Common::WString SpecialDirectoryPath(int id);

}  // namespace PyCommon

#endif  // VELRUN_PYCOMMON_SPECIAL_DIRECTORY_H_
