// The directory change watcher: every watched directory of the process, served by one thread per
// block of 63 registrations. A registration reports one change and then waits until it is rearmed.
//
// A change handle is a descriptor of the watched directory (O_PATH); each block watches its
// directories through one inotify instance and waits on it and on its control event. Handlers run
// on the block's thread without the watcher's locks held; they may rearm or end watches. Lock
// order: the process mutex, then a block's gate.
#ifndef VELRUN_FS_DIR_WATCHER_H_
#define VELRUN_FS_DIR_WATCHER_H_

#include <cstdint>

class win32_dir;
class change_handler;

// The registry's one entry point. Registration 0: a new registration of `change_handle` for
// `directory` and `handler` (all needed; else the handle is closed and 0 returned), armed at
// once; returns its number, 1 + 63 x block + slot. A registration with no handle (-1) but a
// directory and a handler: replaces them; returns the number, or 0 when the slot is free. Any
// other call removes the registration (closing a handle given with it) and returns 0. The watcher
// keeps a copy of the directory, never the caller's object.
uint32_t watch_update(uint32_t registration, int change_handle, win32_dir* directory, change_handler* handler);

// Asks for the next change of a registration that is live and not armed; nothing otherwise. A
// change that came while it was disarmed is reported at once.
void watch_rearm(uint32_t registration);

#endif  // VELRUN_FS_DIR_WATCHER_H_
