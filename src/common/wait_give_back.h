// Undoing a wait: for a caller that decides, after a wait took a handle, not to act on it (a wait
// that Ctrl-C ends as the awaited event comes).
#ifndef VELRUN_COMMON_WAIT_GIVE_BACK_H_
#define VELRUN_COMMON_WAIT_GIVE_BACK_H_

#include "common/sync.h"

namespace Common {

// Gives back what WaitForAny took from `handle`: an auto-reset event is set again, a semaphore gets
// its unit back; a manual-reset event was left as it was. Nothing for a null handle.
void GiveBackTaken(WaitHandle handle);

}  // namespace Common

#endif  // VELRUN_COMMON_WAIT_GIVE_BACK_H_
