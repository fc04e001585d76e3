// Connectivity::PacketProcessor: the engine that reads the packets of one stream-socket connection
// on a reader thread of its own.
//
// Here is what the reader thread's lifetime needs. The reader runs on a thread of the
// deferred-release service (common/deferred_release.h) and still touches the processor while it
// winds down, so a connection that goes away does not drop its processor: it hands it over with
// `ReleaseWhenFinished`, and the service keeps it until the reader has ended.
#ifndef VELRUN_CONNECTIVITY_PACKET_PROCESSOR_H_
#define VELRUN_CONNECTIVITY_PACKET_PROCESSOR_H_

#include <memory>

#include "common/deferred_release.h"
#include "common/sync.h"
#include "connectivity/thread_context.h"

namespace Connectivity {

class PacketProcessor : public ThreadContext {
 public:
  explicit PacketProcessor(
      Common::DeferredReleaseService& service = Common::DeferredReleaseService::Instance());
  ~PacketProcessor() override;

  // Moves the reader thread's accessor out and leaves the processor without one.
  Common::ThreadAccessorPtr TakeThreadAccessor() final;

  // Called when the connection that owns `processor` is destroyed: the processor's service keeps
  // it until its reader thread has ended (a processor whose reader never started goes at once).
  static void ReleaseWhenFinished(std::shared_ptr<PacketProcessor> processor);

 protected:
  // Starts `ReaderLoop` on a thread of the service at the normal level. Only the first call
  // starts one; later calls do nothing. Throws the service's errors (0xAF001D after its shutdown
  // began, 0xAF001E or 7 when no thread came up); a failed start may be tried again.
  void StartReaderThread();

  // The reader thread's work. The processor lives at least until it returns, provided its last
  // holder hands it over through `ReleaseWhenFinished`.
  virtual void ReaderLoop() = 0;

 private:
  static int32_t ReaderThread(void* raw);

  Common::DeferredReleaseService& service_;
  Common::CriticalSection start_lock_;  // the reader's start and hand-over
  bool reader_started_ = false;
  Common::ThreadAccessorPtr reader_thread_;
};

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_PACKET_PROCESSOR_H_
