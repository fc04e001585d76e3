// Change notification of the shell directories: one proxy thread reads inotify for every watched
// shell folder and hands a temporary directory of each changed folder to the watcher's handler.
//
// Each distinct handler has one registration entry with a message id (the lowest free from 1024);
// every directory watching with that handler, and every temporary directory given to it, is
// counted in the entry. A change of a watched folder's entries, or of the folder itself, queues
// the folder once; it is handed over once and then blocks further notifications of that folder
// until a directory of it counted in the same entry calls `rearm_watch`. A queued folder that can
// no longer be bound (removed meanwhile) is dropped. Handlers run on the proxy thread, one at a
// time, without the lock held.
#ifndef VELRUN_FS_SHELL_NOTIFY_H_
#define VELRUN_FS_SHELL_NOTIFY_H_

#include <cstdint>

class change_handler;
class win32_shell_dir;

// Ends the directory's watch and, with a handler, starts a new one; the directory's outcome tells
// how it went.
bool shell_watch(win32_shell_dir* dir, change_handler* handler);
// Lets the next change of the directory's folder through.
void shell_rearm(win32_shell_dir* dir);
// The message id of the entry the directory is counted in; 0 for none.
uint32_t shell_watch_message_id(const win32_shell_dir* dir);
// The registration entries of the process (handlers in use, deliveries under way included).
uint32_t shell_watch_entries();

#endif  // VELRUN_FS_SHELL_NOTIFY_H_
