// Network::SessionImpl: the session behind Network::CreateSession (see session.h), with the
// operations its channels and its reader use.
#ifndef VELRUN_NETWORK_SESSION_IMPL_H_
#define VELRUN_NETWORK_SESSION_IMPL_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/thread.h"
#include "network/channel.h"
#include "network/session.h"

namespace Network {

enum FrameType : uint16_t {
  kFrameSessionClose = 1,
  kFrameChannelOpen = 2,
  kFrameChannelAccept = 3,
  kFrameChannelShutdown = 4,
  kFrameChannelRemove = 5,
  kFrameChannelData = 6,
  kFrameSessionPing = 7,
};

constexpr uint32_t kFrameHeaderSize = 6;
constexpr uint32_t kControlBodyLimit = 256;

// Bounds of the received bytes that nobody has read yet, per channel and per session (bytes), and
// how long the reader waits for them to drain before it ends the channel or the session.
constexpr char kChannelBufferLimitSetting[] = "VELRUN_CHANNEL_BUFFER_LIMIT";
constexpr char kSessionBufferLimitSetting[] = "VELRUN_SESSION_BUFFER_LIMIT";
constexpr char kSessionStallWaitSetting[] = "VELRUN_SESSION_STALL_WAIT_MS";
constexpr uint64_t kDefaultChannelBufferLimit = 16 << 20;
constexpr uint64_t kDefaultSessionBufferLimit = 64 << 20;
constexpr uint32_t kDefaultSessionStallWait = 60000;

class SessionImpl : public Session, public std::enable_shared_from_this<SessionImpl> {
 public:
  SessionImpl(std::unique_ptr<StreamSocket> carrier, OnChannelCallback* acceptor,
              std::shared_ptr<StatusCallback> status, uint32_t parameter,
              std::unique_ptr<ChannelBufferAllocator> allocator);
  ~SessionImpl() override;

  // Session
  std::unique_ptr<ChannelProxy> OpenChannel(const void* data, uint32_t length, bool wait) override;
  void AddOnEmptyCallback(OnEmptyCallback* callback) override;
  void RemoveOnEmptyCallback(OnEmptyCallback* callback) override;
  void Interrupt() override;
  void Close() override;
  bool Ping() override;

  // Starts the reader and tells the status callback.
  void Start();

  // A receive of `channel` waits. On a thread within a CarrierTurnScope and a carrier that can be
  // waited on beside a wake-up, the caller holds the read turn while nobody else does, reads
  // frames itself (passing other channels' on) until `news` answers true for `channel`, and
  // answers true; while another holds it, waits for the channel's data event (the holder delivers
  // the frames, or passes the turn on), and answers true. False when the caller is to wait as
  // usual.
  bool AwaitData(Channel& channel, bool (*news)(const Channel&));
  // Makes the holder of the read turn, when it waits for a frame to begin, look again at once.
  void WakeHolder();
  // Whether a caller (not the reader thread) holds the read turn; for tests.
  bool CallerReads();

  // For the channels.
  bool IsClosed() const { return closed_.load(); }
  // Why the session ended, when it ended on its own for a reason it knows (a frame the peer
  // stopped inside); empty otherwise.
  Common::Error EndReason();
  bool WriteFrame(uint16_t type, const void* data1, uint32_t length1, const void* data2 = nullptr,
                  uint32_t length2 = 0, const void* data3 = nullptr, uint32_t length3 = 0,
                  const void* data4 = nullptr, uint32_t length4 = 0);
  bool WriteData(uint32_t id, const void* data1, uint32_t length1, const void* data2, uint32_t length2,
                 const void* data3, uint32_t length3);
  bool WriteId(uint16_t type, uint32_t id);
  // Writes a data frame of the channel `id` carrying `buffer`'s payload; on the reader thread the
  // frame takes the buffer along instead of a copy.
  bool WriteBuffer(uint32_t id, std::shared_ptr<ChannelBuffer> buffer);
  std::shared_ptr<ChannelBuffer> Allocate(uint32_t length) { return allocator_->Allocate(length); }
  // A channel closed before the peer accepted its open: `queued` (what it had queued to send) goes
  // out when the accept comes, then the channel's removal; the session's end drops it.
  void QueueClose(uint32_t id, std::deque<std::shared_ptr<ChannelBuffer>> queued);
  // Erases the channel from both maps (the remote one when `peer_id` is not 0); runs the empty check.
  void Forget(uint32_t id, uint32_t peer_id);
  std::shared_ptr<StreamSocket> Carrier() const { return carrier_weak_.lock(); }
  // A channel's unread bytes grew or went (read, dropped); the latter may let the reader go on.
  void AddUnread(uint64_t bytes) { unread_.fetch_add(bytes); }
  void Drained(uint64_t bytes);

 private:
  struct Reader;
  friend struct Reader;
  static int32_t ReaderMain(void* argument);

  // Runs on the reader thread with a strong reference; false ends the session.
  bool HandleFrame(Reader* reader, uint16_t type, uint32_t length);
  bool HandleData(Reader* reader, uint32_t length);
  // The rest of a data frame, `left` bytes for `channel` (null: dropped), beginning with `piece`
  // when a holder left it part-way filled (`present` bytes in it).
  bool ReadData(Reader* reader, std::shared_ptr<Channel> channel, uint32_t left, std::shared_ptr<ChannelBuffer> piece,
                uint32_t present);
  // What a read that brought no bytes (a Reader::Pull) means: true when a caller is to leave
  // (what it read stays for the next holder), false when the session ends.
  bool Stopped(Reader* reader, int pulled);
  // Holder of the read turn: reads and handles one frame, or the part of one handed on. A caller
  // (`reader->holder` set) leaves frames whose callbacks belong on the reader thread, the rest of a
  // data frame that would have to wait for room, and whatever it is part-way through when it is to
  // leave (an interrupt, its channel's close), to the reader thread (`reader->held`, `rest`,
  // `left`). A frame begun that gets no byte within the frame wait ends the session, as the end of
  // the carrier does. False ends the session.
  bool ReadFrame(Reader* reader);
  // Holder of the read turn: waits until a frame begins (bytes in the read-ahead, the end or a
  // failure of the carrier: true) or `woken` answers true, the session stops or `milliseconds`
  // (-1: no bound) passed (false).
  template <typename Woken>
  static bool AwaitFrame(Reader* reader, const Woken& woken, int milliseconds = -1);
  enum class Room { kRoom, kChannelGone, kSessionStalled };
  // Before more data for `channel` is read: waits while its unread bytes or the session's are at
  // their bound, so the carrier holds the peer back. When nothing drains within the stall wait the
  // channel at its bound is ended (kChannelGone), else the session is to end (kSessionStalled).
  Room WaitForRoom(Channel& channel);
  // The channel's unread bytes or the session's are at their bound.
  bool Full(const Channel& channel) const;
  void WakeReader();
  void HandleOpen(uint32_t opener, const uint8_t* data, size_t length);
  void HandleAccept(uint32_t acceptor, uint32_t opener);
  // The accept of a channel closed before it (QueueClose): writes its queue and its removal.
  void FinishQueuedClose(uint32_t id, uint32_t peer_id);
  std::shared_ptr<Channel> FindRemote(uint32_t peer_id);
  // The reader's end: closes the session unless it was closed already.
  void EndByReader();
  // Close's frame, written only when nobody holds the write turn and the carrier takes it soon.
  void WriteCloseFrame();
  // Interrupts and shuts the carrier down: writers fail at once, the peer reads the end.
  void EndCarrier();
  // Keeps the first reason the reader found for the session's end.
  void SetEndReason(const Common::Error& reason);
  void AbortAll();
  void RunEmptyCheck();
  // The next channel id, 0 when the ids are used up. Under state_lock_.
  uint32_t NextId();
  std::unique_ptr<ChannelProxy> NewChannel(uint32_t id);
  void JoinReader();

  // A frame waiting to be written: its header (and any small pieces) in `bytes`, then `body`'s
  // payload when there is one; the first `written` bytes of that sequence went out already.
  struct Outgoing {
    std::vector<uint8_t> bytes;
    std::shared_ptr<ChannelBuffer> body;
    uint64_t written = 0;
  };
  struct Piece {
    const void* data;
    uint32_t length;
  };
  // Writes one frame: its first pieces (header first, at most five), then `body`'s payload.
  bool SendFrame(std::initializer_list<Piece> pieces, std::shared_ptr<ChannelBuffer> body);
  // The reader's write, which never waits: with the turn free and nothing queued, the frame goes
  // out at once as far as the carrier takes it without waiting; the rest is queued for the writer
  // thread (or the next holder of the turn). False once the carrier is gone.
  bool Post(Outgoing frame);
  void TakeTurn();
  // Under the turn: writes what is queued; false once a write failed (what is queued is dropped).
  bool Flush(StreamSocket* carrier, bool ok);
  // Writes what is queued, then gives the turn back.
  void ReleaseTurn(StreamSocket* carrier, bool ok);
  void WriterMain();
  void StopWriter();

  std::unique_ptr<ChannelBufferAllocator> allocator_;
  // The read state and its turn, shared with the reader thread (which holds no strong reference to
  // the session while it waits). Set once in Start.
  std::shared_ptr<Reader> reading_;
  const uint64_t channel_limit_;
  const uint64_t session_limit_;
  const uint32_t stall_wait_ms_;
  const uint32_t frame_wait_ms_;
  std::atomic<uint64_t> unread_{0};  // of all channels
  // The reader waits here for room (WaitForRoom).
  std::atomic<bool> reader_waits_{false};
  std::mutex room_lock_;
  std::condition_variable room_;
  std::shared_ptr<StreamSocket> carrier_;
  std::weak_ptr<StreamSocket> carrier_weak_;
  OnChannelCallback* const acceptor_;

  std::mutex state_lock_;
  std::atomic<bool> closed_{false};
  Common::Error end_reason_;  // under state_lock_: why the reader ended the session, when it knows
  std::map<uint32_t, std::weak_ptr<Channel>> local_;
  std::map<uint32_t, std::weak_ptr<Channel>> remote_;
  // Closes waiting for their channel's accept (QueueClose), by channel id. The channel stays in
  // local_ (expired) until the accept or the session's end.
  std::map<uint32_t, std::deque<std::shared_ptr<ChannelBuffer>>> closing_;
  uint32_t last_id_ = 0;

  std::mutex thread_lock_;
  Common::ThreadAccessorPtr reader_;
  std::shared_ptr<StatusCallback> status_;
  const uint32_t parameter_;
  bool reader_owns_thread_ = false;

  // Empty checks run one at a time; each callback is called only while it is still registered,
  // and RemoveOnEmptyCallback waits for its running call unless made from inside it.
  std::recursive_mutex empty_run_lock_;
  std::mutex callback_lock_;
  std::condition_variable callback_done_;
  std::vector<OnEmptyCallback*> on_empty_;
  OnEmptyCallback* running_callback_ = nullptr;  // under callback_lock_
  std::thread::id running_thread_;

  // Frames are written by one thread at a time, the holder of the write turn. The reader never
  // waits for the turn nor for room on the carrier: it queues its frames, which the holder writes
  // before it gives the turn back, or the writer thread when nobody holds it (a frame the carrier
  // takes at once while nobody holds the turn the reader writes itself). So the reader goes on
  // reading while senders wait for the peer to read, and the peer's senders are never stuck behind
  // it. What the reader queues is small or already in memory (accepts, data sent before an accept).
  // Senders waiting for the turn and the writer thread wait apart, so that giving the turn back
  // wakes no writer that has nothing to write.
  std::mutex out_lock_;
  std::condition_variable turn_free_;
  std::condition_variable writer_wake_;
  std::deque<Outgoing> outgoing_;  // under out_lock_
  uint32_t turn_waiters_ = 0;      // under out_lock_
  bool turn_taken_ = false;        // under out_lock_
  bool writer_stop_ = false;       // under out_lock_
  std::thread writer_;             // started the first time the reader queues a frame
};

}  // namespace Network

#endif  // VELRUN_NETWORK_SESSION_IMPL_H_
