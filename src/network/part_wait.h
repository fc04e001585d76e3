// The wait for the rest of what a peer began to send: a session frame, a TLS record, a packet.
// Each read of such a rest waits at most VELRUN_FRAME_WAIT_MS milliseconds (default 30000) for its
// next byte; past it the link ends as at a short read. A peer that stops inside a frame is gone or
// hostile: one that merely has nothing to say stops between them.
//
// The bound belongs to the thread: while a PartWaitScope lives, every descriptor wait the thread
// makes (io_wait.h, the pipe ends) and every wait of a session channel's receive ends after it, and
// PartWaitExpired then tells the reader why its read answered 0.
#ifndef VELRUN_NETWORK_PART_WAIT_H_
#define VELRUN_NETWORK_PART_WAIT_H_

#include <cstdint>

#include "common/error.h"

namespace Network {

constexpr char kFrameWaitSetting[] = "VELRUN_FRAME_WAIT_MS";
constexpr uint32_t kDefaultFrameWaitMs = 30000;

// The setting, read at each call (0 or no number: the default).
uint32_t FrameWaitMilliseconds();

class PartWaitScope {
 public:
  // Bounds the calling thread's waits by `milliseconds` (an outer scope's smaller bound stays) and
  // clears the expiry note.
  explicit PartWaitScope(uint32_t milliseconds);
  ~PartWaitScope();
  PartWaitScope(const PartWaitScope&) = delete;
  PartWaitScope& operator=(const PartWaitScope&) = delete;

 private:
  const int previous_;
};

// The calling thread's bound in milliseconds, -1 without one.
int CurrentPartWait();
// Noted by a wait that the bound ended; read by the reader that made it.
void NotePartWaitExpired();
bool PartWaitExpired();

// The record of a link ended so (0x00030002 over ERROR_TIMEOUT), traced at level 3: `what` names
// the part ("A session frame", "A TLS record", "A packet").
Common::Error PartWaitError(const char* what, uint32_t milliseconds);
// Whether `error`'s chain holds such a record.
bool IsPartWaitError(const Common::Error& error);

}  // namespace Network

#endif  // VELRUN_NETWORK_PART_WAIT_H_
