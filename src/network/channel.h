// One channel of a session (Network::Channel) and the stream its user holds (Network::ChannelProxy).
//
// A channel's state and I/O state change only by compare-and-swap along fixed transition tables, so
// a reader and a writer of one channel may run on different threads at the same time; a second
// concurrent reader (or writer) waits until the first leaves. The proxy is the channel's only strong
// owner; the session's maps hold weak references.
#ifndef VELRUN_NETWORK_CHANNEL_H_
#define VELRUN_NETWORK_CHANNEL_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "common/sync.h"
#include "network/session.h"

namespace Network {

class SessionImpl;

// While one lives on a thread, that thread's waits for a session channel (its receives and its
// waits for the peer's accept) read the session's carrier themselves whenever no other thread does,
// passing the other channels' frames on, instead of waiting for the session's reader thread to
// hand the frames over. For a thread that waits for a reply of its own.
class CarrierTurnScope {
 public:
  CarrierTurnScope();
  ~CarrierTurnScope();
  CarrierTurnScope(const CarrierTurnScope&) = delete;
  CarrierTurnScope& operator=(const CarrierTurnScope&) = delete;
  // Whether one lives on this thread.
  static bool Active();

 private:
  const bool outer_;
};

// Told, on the thread that brings it, of what a receive of the channel would meet: bytes delivered,
// the peer's shutdown, the channel's end. For a channel nobody may be receiving on at the time.
class ChannelWatcher {
 public:
  virtual ~ChannelWatcher() = default;
  // Must not call back into the channel or its session; the session may hold its locks.
  virtual void OnNews() = 0;
};

enum ChannelState : uint32_t {
  kClosed = 0,
  kOpening = 1,
  kOpeningQueued = 2,
  kFlushing = 3,
  kOpen = 4,
  kLocalShut = 5,
  kPeerShut = 6,
  kBothShut = 7,
  kBroken = 8,
  kClosing = 9,
  kCloseQueued = 10,
  kCloseFlushing = 11,
};

enum IoState : uint32_t {
  kIoClosed = 0,
  kIoNotOpen = 1,
  kIdle = 2,
  kReading = 3,
  kWriting = 4,
  kReadingWriting = 5,
  kReadingClosing = 6,
  kWritingClosing = 7,
  kBothClosing = 8,
  kReadDone = 9,
  kWriteDone = 10,
};

class Channel {
 public:
  Channel(std::shared_ptr<SessionImpl> session, uint32_t id);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  uint32_t Id() const { return id_; }
  uint32_t PeerId() const { return peer_id_.load(); }
  void SetPeerId(uint32_t id) { peer_id_.store(id); }
  uint32_t State() const { return state_.load(); }
  uint32_t GetIoState() const { return io_state_.load(); }
  SessionImpl* Session() const { return session_.get(); }

  bool Send(const void* data1, uint32_t length1, const void* data2, uint32_t length2, const void* data3,
            uint32_t length3);
  uint32_t Receive(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2, bool once);
  // Ends a waiting receive, also one still waiting for the peer's accept; false when none waits.
  bool Interrupt();
  void Shutdown();
  // With `notice` the channel leaves the session's maps and the peer is told. A channel whose open
  // the peer has not accepted yet, with data queued, hands that data to the session
  // (SessionImpl::QueueClose) and returns at once.
  void Close(bool notice);

  // The peer accepted (opener) or the open was taken (acceptor): writes what waits in the send queue
  // and opens the channel. True when the channel ended up open.
  bool Establish();
  void SignalOpened() {
    opened_.Set();
    data_.Set();  // a wait for the accept that the session's turn holders pass on
  }
  // Waits for the peer's answer; true when the channel is then open.
  bool WaitOpened() {
    opened_.Wait();
    return state_.load() == kOpen;
  }
  // The peer removed the channel or the session ended.
  void Abort();
  // The peer shut down its sending direction.
  void OnPeerShutdown();
  // Data arrives for this channel: whether it takes it (open, or shut down only on this side).
  bool Accepts() const;
  // Appends a buffer the reader is filling; Deliver reports its newly present bytes, and with
  // `wake` wakes a waiting receive.
  void Append(const std::shared_ptr<ChannelBuffer>& buffer);
  void Deliver(ChannelBuffer* buffer, uint32_t present, bool wake);
  // Wakes a waiting receive to take what was delivered.
  void WakeReceiver() { data_.Set(); }
  // As WakeReceiver, and tells the watcher: news a receive would meet.
  void Announce();
  // Sets the one watcher of the channel, kept until the channel goes; false (and `watcher` dropped)
  // when it has one already.
  bool Watch(std::unique_ptr<ChannelWatcher> watcher);
  // A receive would not wait: bytes were delivered, or the channel no longer takes data (the peer
  // shut down, the channel ended). An interrupt does not count.
  bool Pending() const;
  // Waits until the data event is set (a delivery, an interrupt, the end, a turn passed on).
  bool WaitForData() { return data_.Wait(); }
  // As WaitForData, at most `milliseconds`; false when the time ran out.
  bool WaitForData(int milliseconds) { return data_.TimedWait(static_cast<uint32_t>(milliseconds)); }
  // What ends a waiting receive: delivered bytes, an interrupt, a state that takes no data.
  static bool ReceiveNews(const Channel& channel);
  // What ends a wait for the peer's accept: the channel left its opening states, or an interrupt.
  static bool OpenNews(const Channel& channel);
  bool Interrupted() const { return interrupt_.load(); }
  // A caller holding the session's read turn for this channel is to leave it: an interrupt, or the
  // channel closes or ended.
  bool LeavesTurn() const;
  // A waiting receive was interrupted, or the channel takes no data any more.
  bool ReceiveEnds() const { return interrupt_.load() || !Accepts(); }
  // Bytes delivered that the user has not received yet (the session counts them too).
  uint64_t Unread() const { return unread_.load(); }
  // Ends a channel whose unread bytes stayed at their bound (reader thread): what it holds is
  // dropped, the peer is told the channel is removed, and its receives answer 0 with
  // ERROR_NOT_ENOUGH_QUOTA as the thread's last error.
  void EndOverBound();

 private:
  bool Transit(uint32_t from, uint32_t to);
  bool TransitIo(uint32_t from, uint32_t to);
  void LeaveIo(bool reader);
  void FinishClose(bool notice);
  // A receive's wait for the opened event; false when Interrupt ended it first.
  bool AwaitOpen();
  // A receive's wait for news (data, an interrupt, the end); false when a read of what the peer
  // began ran out of its wait.
  bool AwaitNews();
  uint32_t CopyOut(uint8_t** data1, uint32_t* capacity1, uint8_t** data2, uint32_t* capacity2);
  bool WriteQueue();
  // Drops the received bytes; under queue_lock_.
  void DropReceived();

  const std::shared_ptr<SessionImpl> session_;
  const uint32_t id_;
  std::atomic<uint32_t> peer_id_{0};
  std::atomic<uint32_t> state_{kOpening};
  std::atomic<uint32_t> io_state_{kIoNotOpen};
  std::atomic<bool> interrupt_{false};
  std::atomic<uint32_t> open_waiters_{0};  // receives waiting for the opened event
  std::mutex state_lock_;
  std::deque<std::shared_ptr<ChannelBuffer>> send_queue_;  // under state_lock_
  std::mutex queue_lock_;
  std::deque<std::shared_ptr<ChannelBuffer>> receive_queue_;
  std::atomic<uint64_t> unread_{0};      // changed under queue_lock_
  bool received_dropped_ = false;        // under queue_lock_: nothing is received any more
  std::atomic<bool> over_bound_{false};  // ended by EndOverBound
  Common::Event data_{false, false};
  Common::Event opened_{true, false};
  Common::Event io_done_{true, false};
  Common::Event closed_{true, false};
  std::atomic<ChannelWatcher*> watcher_{nullptr};  // set once; owned by watcher_owned_
  std::unique_ptr<ChannelWatcher> watcher_owned_;
};

// The user's end of a channel. Destroying it closes the channel (telling the peer unless the
// channel is already broken).
class ChannelProxy : public StreamSocket {
 public:
  explicit ChannelProxy(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  ~ChannelProxy() override;

  bool SetNoDelay(bool) override { return true; }
  bool SetKeepAlive() override { return true; }
  bool Send(const void* data1, uint32_t length1, const void* data2, uint32_t length2, const void* data3,
            uint32_t length3) override {
    return channel_->Send(data1, length1, data2, length2, data3, length3);
  }
  uint32_t Receive(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2, bool once) override {
    return channel_->Receive(data1, capacity1, data2, capacity2, once);
  }
  // Ends a waiting receive; false when no receive is under way.
  bool Interrupt() override { return channel_->Interrupt(); }
  void Shutdown() override { channel_->Shutdown(); }
  void Detach(std::vector<uint8_t>*, SocketDescriptorPtr*) override {}
  Socket* GetSocket() override;
  uint8_t GetKind() override;

  Channel* GetChannel() const { return channel_.get(); }

 private:
  std::shared_ptr<Channel> channel_;
};

}  // namespace Network

#endif  // VELRUN_NETWORK_CHANNEL_H_
