// Connectivity::PacketProcessor: the engine under one stream-socket connection. It owns the socket,
// numbers the packets, keeps written packets whole under its send lock and reads the incoming ones
// on a reader thread of its own, handing each to its packet handler (the connection).
//
// Here is what the reader thread's lifetime needs. The reader runs on a thread of the
// deferred-release service (common/deferred_release.h) and still touches the processor while it
// winds down, so a connection that goes away does not drop its processor: it hands it over with
// `ReleaseWhenFinished`, and the service keeps it until the reader has ended. A processor destroyed
// any other way while its reader runs aborts the process with a message instead of letting the
// reader run on freed memory.
//
// Any thread may write. One thread at a time reads and dispatches, the holder of the read turn:
// the reader thread, or a caller that waits for a reply and reads it itself (`ReadUntil`), so that
// the reply needs no hand-over from the reader thread to the caller. After a caller had the turn,
// the reader thread takes it back only once it stayed free for a short while (kTurnLinger): a
// caller making call after call then keeps reading its own replies. The socket, the stopped flag
// and the weak reference to the handler sit in a record of their own (`ThreadSafeMembers`) under
// its lock.
//
// Opened first under a CallerReadsScope (connectivity/caller_reads_scope.h) over a session's
// channel, the processor starts its reader thread only on demand: when the channel brings news while
// no caller reads and the scope has ended, or when the last of those ends with something unread.
#ifndef VELRUN_CONNECTIVITY_PACKET_PROCESSOR_H_
#define VELRUN_CONNECTIVITY_PACKET_PROCESSOR_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "common/deferred_release.h"
#include "common/sync.h"
#include "connectivity/connection.h"
#include "connectivity/packet.h"
#include "connectivity/thread_context.h"
#include "network/channel.h"
#include "network/stream_socket.h"

namespace Connectivity {

class CallerReadsScope;

class PacketProcessor : public ThreadContext {
 public:
  struct ThreadSafeMembers {
    std::weak_ptr<PacketHandler> handler;
    std::atomic<int32_t> stopped{0};
    Common::CriticalSection lock;  // handler and socket
    std::shared_ptr<Network::StreamSocket> socket;
  };

  // The growable body buffer of the reader; reused from packet to packet. A read may take bytes
  // past the end of its packet (the start of the next ones): they stay here, after the body, until
  // the next read. Large blocks come from and go back to the process's ReceiveBlocks.
  class ReceiveBuffer {
   public:
    ReceiveBuffer() = default;
    ReceiveBuffer(const ReceiveBuffer&) = delete;
    ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;
    ~ReceiveBuffer();

    uint8_t* data() { return data_.get(); }
    size_t capacity() const { return capacity_; }
    // Bytes received past the last packet.
    size_t carried() const { return carried_; }
    // Makes room for `size` bytes, keeping the first `keep`.
    void Reserve(size_t size, size_t keep);
    // Frees the memory; only while nothing is carried.
    void Free();

   private:
    friend class PacketProcessor;
    // Moves the carried bytes out: the first (at most `size`) into `head`, the rest to the start
    // of the buffer. Returns how many went into `head`.
    uint32_t Unload(uint8_t* head, uint32_t size);
    void Carry(size_t at, size_t count) {
      carried_at_ = at;
      carried_ = count;
    }

    std::unique_ptr<uint8_t[]> data_;
    size_t capacity_ = 0;
    size_t carried_at_ = 0;
    size_t carried_ = 0;
  };

  // How the channel's news and the end of a CallerReadsScope reach a processor whose reader thread
  // starts on demand. Outlives the processor and does nothing once it went.
  class ReaderDemand {
   public:
    ReaderDemand(PacketProcessor* processor, Network::Channel* channel) : processor_(processor), channel_(channel) {}
    // Something arrived: starts the reader thread if it is wanted now.
    void Ask();
    // A scope that held the reader thread back ended: as Ask.
    void Release();
    // The processor goes, or lets its channel go.
    void Forget();

   private:
    std::mutex lock_;  // held while the processor is asked
    PacketProcessor* processor_;
    Network::Channel* channel_;  // the processor's, while it is set
  };

  // A null `socket` gives a processor that is stopped from the start.
  explicit PacketProcessor(std::unique_ptr<Network::StreamSocket> socket,
                           Common::DeferredReleaseService& service = Common::DeferredReleaseService::Instance());
  ~PacketProcessor() override;

  // Moves the reader thread's accessor out and leaves the processor without one.
  Common::ThreadAccessorPtr TakeThreadAccessor() final;

  // Called when the connection that owns `processor` is destroyed: the processor's service keeps
  // it until its reader thread has ended (a processor whose reader never started goes at once).
  static void ReleaseWhenFinished(std::shared_ptr<PacketProcessor> processor);

  // The next packet id: the counter incremented, sign-extended from 32 bits. The first is 1.
  uint64_t NextId();

  // Writes one packet in one gather send; true only when all of it went out. A failed send stops
  // the processor (the first stop reports OnClosed).
  bool WritePacket(uint8_t kind, const uint64_t& id, const uint8_t* body, uint32_t length);
  // As above, the body given in two pieces sent one after the other. False, with nothing sent,
  // when together they exceed the 32-bit length or a piece claims bytes without pointing at any.
  bool WritePacket(uint8_t kind, const uint64_t& id, const uint8_t* head, uint32_t head_length, const uint8_t* rest,
                   uint32_t rest_length);

  // What a read of one packet came to: a packet read and checked, the end (the stream ended, failed
  // or got no byte of a packet begun within the frame wait, or the packet was refused: the holder
  // stops the processor), or a caller that left part-way (what it read stays for the next holder).
  enum class ReadResult : uint8_t { kPacket, kEnded, kLeft };

  // Reads and checks one packet into `buffer` (the holder of the read turn), going on with one a
  // holder left part-way.
  ReadResult ReadPacket(PacketHeader& header, ReceiveBuffer& buffer, uint32_t& length);

  void SetPacketHandler(std::weak_ptr<PacketHandler> handler);

  // Starts the reader once, or, under a CallerReadsScope over a session's channel, leaves it to
  // start on demand. When no thread comes up the processor is shut down and Common::Error 2 "Not
  // enough memory." is thrown, with the service's error as its cause.
  void StartReader();

  // Marks the processor stopped for good and ends the link: the sending side is shut down, a
  // blocked receive is interrupted, the socket is dropped. Reports nothing.
  void Shutdown();

  // The first stop (of this and Shutdown) ends the link and reports OnClosed to the handler.
  void Stop();

  bool IsStopped() const { return members_->stopped.load() != 0; }

  // Whether the stream ended: the processor stopped, or the session of the channel it reads ended
  // (which its reader may not have met yet).
  bool StreamEnded();

  // Reads and dispatches packets on the calling thread until `done` answers true or the processor
  // stops; while another thread holds the read turn, waits and asks `done` again after each packet
  // that thread dispatched. True when `done` answered true. Called from one of this processor's
  // callbacks it reads nothing and answers `done()`.
  bool ReadUntil(const std::function<bool()>& done);

  // Makes every caller in ReadUntil ask its `done` again at once (after a cancel from another
  // thread, say). One that holds the read turn and waits for a packet to begin leaves that wait and
  // frees the turn; one part-way through a packet asks `done` there and, when it answers true,
  // leaves the rest of the packet to the next holder (the reader thread). The link is not touched.
  void WakeCallers();

  // WakeCallers for every processor with a caller in ReadUntil (the runtime's interrupt).
  static void WakeAllCallers();

  // How long the turn stays free after a caller read before the reader thread takes it back.
  static constexpr std::chrono::milliseconds kTurnLinger{2};

 protected:
  // Starts `ReaderLoop` on a thread of the service at the normal level. Only the first call
  // starts one; later calls do nothing, and so does one on a stopped processor when `unless_stopped`.
  // Throws the service's errors (0xAF001D after its shutdown began, 0xAF001E or 7 when no thread
  // came up); a failed start may be tried again.
  void StartReaderThread(bool unless_stopped = false);

  // The reader thread's work: reads packets and hands them to the handler until stopped. The
  // processor lives at least until it returns, provided its last holder hands it over through
  // `ReleaseWhenFinished`.
  virtual void ReaderLoop();

 private:
  static int32_t ReaderThread(void* raw);
  // Opened under `scope`: leaves the reader thread to start on demand. False where the stream tells
  // of no news (anything but a session's channel).
  bool DeferReader(CallerReadsScope& scope);
  // Starts the reader thread left to start on demand if nobody reads, no scope holds it back and
  // something waits to be read. `released`: a scope let go of it.
  void StartOnDemand(bool released, const Network::Channel& channel);
  // Reads one packet and hands it to the handler (holder of the read turn only). True when one was
  // handed on; false when the processor stopped or a caller left part-way.
  bool ReadOne(const std::shared_ptr<ThreadSafeMembers>& members);
  // One receive of a packet's bytes into up to two pieces: how many came (0: the end, or a caller
  // that is to leave, `*leave` set). `begun`: bytes of the packet came already, so the wait for the
  // next is bounded by the frame wait.
  uint32_t ReceiveSome(Network::StreamSocket& socket, uint8_t* data1, uint32_t capacity1, uint8_t* data2,
                       uint32_t capacity2, bool begun, bool* leave);
  // The holder caller's `done`, asked part-way through a packet after a wake.
  bool CallerLeaves();
  enum class Turn : uint8_t { kFree, kReader, kCaller };
  // Takes the free turn as `holder` (`turn` locked on entry and on return), reads one packet
  // without the lock and frees the turn. Wake requests up to `answered` were seen by the holder.
  // `done`: a caller's, asked when a wake reaches it part-way through a packet.
  void ReadInTurn(std::unique_lock<std::mutex>& turn, Turn holder, uint64_t answered,
                  const std::shared_ptr<ThreadSafeMembers>& members, const std::function<bool()>* done = nullptr);
  // Wakes the threads that wait for the turn, to see a stop.
  void WakeTurnWaiters();
  // How a caller holding the turn is woken while it waits for a packet to begin: through the
  // socket's own one-shot interrupt (a session's channel, a pipe), by a poll of the socket's
  // descriptor beside the processor's wake descriptor, or not at all (the caller then leaves the
  // reading to the reader thread).
  enum class WakeKind : uint8_t { kInterrupt, kPoll, kNone };
  static WakeKind WakeKindOf(Network::StreamSocket* socket);
  // Holder of the turn, as a caller: waits until the next packet begins (its first bytes are in the
  // buffer, the stream ended or the processor stopped: true) or a wake came (false).
  bool AwaitPacket(const std::shared_ptr<ThreadSafeMembers>& members);
  // A receive that answered 0: whether a wake's interrupt caused it (counted once), the stream
  // going on.
  bool AbsorbInterrupt(const std::shared_ptr<ThreadSafeMembers>& members);
  std::shared_ptr<Network::StreamSocket> CurrentSocket();
  void EndSocket();
  void ReportError(const Common::Error& error);

  std::shared_ptr<ThreadSafeMembers> members_;
  std::atomic<int32_t> counter_{0};
  Common::DeferredReleaseService& service_;
  Common::CriticalSection start_lock_;  // the reader's start and hand-over
  Common::CriticalSection send_lock_;
  Common::CriticalSection receive_lock_;
  bool reader_started_ = false;
  std::atomic<bool> reader_running_{false};
  Common::ThreadAccessorPtr reader_thread_;

  std::mutex turn_mutex_;
  std::condition_variable reader_wake_;  // the reader thread waits for the turn
  std::condition_variable caller_wake_;  // callers wait for the turn, or for a packet dispatched
  Turn turn_ = Turn::kFree;
  int callers_ = 0;     // in ReadUntil
  uint64_t dispatched_ = 0;  // packets read and handed on
  bool lent_ = false;   // a caller took the turn since the reader thread last looked
  WakeKind wake_kind_ = WakeKind::kNone;
  int wake_fd_ = -1;    // kPoll: an eventfd that WakeCallers and stops signal
  std::atomic<uint64_t> wake_requests_{0};
  uint64_t wakes_answered_ = 0;            // by the turn holder
  std::atomic<bool> awaiting_{false};      // kInterrupt: the turn holder waits for a packet to begin, or a caller inside one
  std::atomic<uint64_t> interrupts_{0};    // kInterrupt: socket interrupts WakeCallers made
  uint64_t interrupts_absorbed_ = 0;       // receives that answered 0 for one of them (turn holder)
  ReceiveBuffer buffer_;  // the turn holder's
  // The turn holder's: a packet a caller left part-way, its header bytes and its body bytes at the
  // start of `buffer_`.
  struct Partial {
    bool active = false;
    uint8_t head[kPacketHeaderSize + kPacketLengthSize];
    uint32_t in = 0;
    size_t got = 0;
  };
  Partial partial_;
  const std::function<bool()>* caller_done_ = nullptr;  // the turn holder's, when a caller
  Common::Error end_reason_;  // the turn holder's: what ended the stream, when known
  const uint32_t frame_wait_ms_;
  bool on_demand_ = false;  // under turn_mutex_: the reader thread waits to be asked for
  int holds_ = 0;           // under turn_mutex_: scopes holding it back
  std::shared_ptr<ReaderDemand> demand_;  // under start_lock_; set once, at the open
};

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_PACKET_PROCESSOR_H_
