// Connectivity::CallerReadsScope: marks a thread that opens a connection and then reads its replies
// itself (ReadUntil), so that the connection's reader thread is not started for nothing.
//
// The first connection opened on the thread while the scope lives, if it runs over a session's
// channel, starts no reader thread at its open. Its reader thread starts once something arrives
// while no caller reads and the scope has ended, or at the scope's end if something came that
// nobody read. A call read by its caller so wakes no thread of the connection but the caller's.
// Connections opened later under the scope (by a callback the caller runs, say) and connections
// over other streams start their reader thread at the open as usual.
#ifndef VELRUN_CONNECTIVITY_CALLER_READS_SCOPE_H_
#define VELRUN_CONNECTIVITY_CALLER_READS_SCOPE_H_

#include <memory>

#include "connectivity/packet_processor.h"

namespace Connectivity {

class CallerReadsScope {
 public:
  CallerReadsScope();
  // Lets the reader thread held back start if something waits for it.
  ~CallerReadsScope();
  CallerReadsScope(const CallerReadsScope&) = delete;
  CallerReadsScope& operator=(const CallerReadsScope&) = delete;

  // The innermost scope of this thread if no connection was opened under it yet, marked as used;
  // null otherwise.
  static CallerReadsScope* Claim();

  // Holds a processor's reader thread back until the scope ends.
  void Hold(std::shared_ptr<PacketProcessor::ReaderDemand> demand) { held_ = std::move(demand); }

 private:
  CallerReadsScope* const outer_;
  bool claimed_ = false;
  std::shared_ptr<PacketProcessor::ReaderDemand> held_;
};

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_CALLER_READS_SCOPE_H_
