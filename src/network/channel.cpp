#include "network/channel.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "network/part_wait.h"
#include "network/session_impl.h"
#include "windows/last_error.h"

namespace Network {
namespace {

constexpr uint32_t kErrorNotEnoughQuota = 1816;  // ERROR_NOT_ENOUGH_QUOTA

struct Transition {
  uint32_t from, to;
};

constexpr Transition kChannelTransitions[] = {
    {1, 2}, {1, 4}, {1, 6}, {1, 8}, {1, 9}, {2, 2}, {2, 3}, {2, 8}, {2, 10}, {3, 4}, {3, 9},
    {4, 5}, {4, 6}, {4, 7}, {4, 8}, {4, 9}, {5, 7}, {5, 8}, {5, 9},  {6, 7}, {6, 8}, {6, 9},
    {7, 8}, {7, 9}, {8, 9}, {9, 0}, {10, 0}, {10, 11}, {11, 0}};

constexpr Transition kIoTransitions[] = {{1, 0}, {1, 2}, {2, 0}, {2, 3}, {2, 4}, {3, 2},  {3, 5},
                                         {3, 6}, {4, 2}, {4, 5}, {4, 7}, {5, 3}, {5, 4},  {5, 8},
                                         {6, 9}, {7, 10}, {8, 6}, {8, 7}, {9, 0}, {10, 0}};

// Bit (from + states * to) is set for each allowed transition.
template <size_t N>
constexpr uint64_t TableOf(const Transition (&transitions)[N], uint32_t states, size_t word) {
  uint64_t bits = 0;
  for (const Transition& t : transitions) {
    const uint32_t bit = t.from + states * t.to;
    if (bit / 64 == word) bits |= uint64_t{1} << (bit % 64);
  }
  return bits;
}

constexpr uint64_t kChannelTable[3] = {TableOf(kChannelTransitions, 12, 0), TableOf(kChannelTransitions, 12, 1),
                                       TableOf(kChannelTransitions, 12, 2)};
constexpr uint64_t kIoTable[2] = {TableOf(kIoTransitions, 11, 0), TableOf(kIoTransitions, 11, 1)};

bool Allowed(const uint64_t* table, uint32_t states, uint32_t from, uint32_t to) {
  const uint32_t bit = from + states * to;
  return (table[bit / 64] >> (bit % 64)) & 1;
}

bool Swap(std::atomic<uint32_t>& word, uint32_t from, uint32_t to) { return word.compare_exchange_strong(from, to); }

thread_local bool t_carrier_turn = false;

}  // namespace

CarrierTurnScope::CarrierTurnScope() : outer_(t_carrier_turn) { t_carrier_turn = true; }

CarrierTurnScope::~CarrierTurnScope() { t_carrier_turn = outer_; }

bool CarrierTurnScope::Active() { return t_carrier_turn; }

bool Channel::ReceiveNews(const Channel& channel) { return channel.unread_.load() != 0 || channel.ReceiveEnds(); }

bool Channel::OpenNews(const Channel& channel) {
  const uint32_t state = channel.state_.load();
  return channel.interrupt_.load() || (state != kOpening && state != kOpeningQueued && state != kFlushing);
}

bool Channel::LeavesTurn() const {
  if (interrupt_.load()) return true;
  const uint32_t state = state_.load();
  return state == kClosing || state == kCloseQueued || state == kCloseFlushing || state == kClosed ||
         state == kBroken;
}

Channel::Channel(std::shared_ptr<SessionImpl> session, uint32_t id) : session_(std::move(session)), id_(id) {}

Channel::~Channel() = default;

bool Channel::Watch(std::unique_ptr<ChannelWatcher> watcher) {
  ChannelWatcher* none = nullptr;
  if (watcher == nullptr || !watcher_.compare_exchange_strong(none, watcher.get())) return false;
  watcher_owned_ = std::move(watcher);
  return true;
}

void Channel::Announce() {
  data_.Set();
  if (ChannelWatcher* watcher = watcher_.load()) watcher->OnNews();
}

bool Channel::Pending() const {
  if (unread_.load() != 0) return true;
  const uint32_t state = state_.load();
  return state != kOpen && state != kLocalShut && state != kOpening && state != kOpeningQueued &&
         state != kFlushing;
}

bool Channel::Transit(uint32_t from, uint32_t to) {
  return Allowed(kChannelTable, 12, from, to) && Swap(state_, from, to);
}

bool Channel::TransitIo(uint32_t from, uint32_t to) { return Allowed(kIoTable, 11, from, to) && Swap(io_state_, from, to); }

bool Channel::Accepts() const {
  const uint32_t state = state_.load();
  return state == kOpen || state == kLocalShut;
}

bool Channel::Send(const void* data1, uint32_t length1, const void* data2, uint32_t length2, const void* data3,
                   uint32_t length3) {
  {
    std::unique_lock<std::mutex> hold(state_lock_);
    if (state_.load() != kFlushing) {
      if (Transit(kOpening, kOpeningQueued) || Transit(kOpeningQueued, kOpeningQueued)) {
        const uint64_t total = uint64_t{length1} + length2 + length3;
        if (total == 0) return true;
        if (total > 0xFFFFFFFFu) return false;
        std::shared_ptr<ChannelBuffer> buffer = session_->Allocate(static_cast<uint32_t>(total));
        if (buffer == nullptr) return false;
        uint8_t* out = buffer->Data();
        if (length1 != 0) std::memcpy(out, data1, length1);
        if (length2 != 0) std::memcpy(out + length1, data2, length2);
        if (length3 != 0) std::memcpy(out + length1 + length2, data3, length3);
        buffer->present = buffer->length;
        send_queue_.push_back(std::move(buffer));
        return true;
      }
    } else {
      hold.unlock();
      opened_.Wait();
    }
  }
  for (;;) {
    const uint32_t state = state_.load();
    if (state != kOpen && state != kPeerShut) return false;
    if (TransitIo(kIdle, kWriting) || TransitIo(kReading, kReadingWriting)) break;
    std::this_thread::yield();
  }
  const bool sent = session_->WriteData(id_, data1, length1, data2, length2, data3, length3);
  LeaveIo(false);
  return sent;
}

void Channel::LeaveIo(bool reader) {
  for (;;) {
    if (reader) {
      if (TransitIo(kReading, kIdle) || TransitIo(kReadingWriting, kWriting) || TransitIo(kBothClosing, kWritingClosing))
        return;
      if (TransitIo(kReadingClosing, kReadDone)) break;
    } else {
      if (TransitIo(kWriting, kIdle) || TransitIo(kReadingWriting, kReading) || TransitIo(kBothClosing, kReadingClosing))
        return;
      if (TransitIo(kWritingClosing, kWriteDone)) break;
    }
    std::this_thread::yield();
  }
  io_done_.Set();
}

uint32_t Channel::CopyOut(uint8_t** data1, uint32_t* capacity1, uint8_t** data2, uint32_t* capacity2) {
  uint32_t copied = 0;
  std::lock_guard<std::mutex> hold(queue_lock_);
  while (!receive_queue_.empty()) {
    ChannelBuffer* head = receive_queue_.front().get();
    uint8_t** target = *capacity1 != 0 ? data1 : data2;
    uint32_t* room = *capacity1 != 0 ? capacity1 : capacity2;
    if (*room != 0) {
      const uint32_t n = std::min(*room, head->present - head->position);
      if (n != 0) {
        std::memcpy(*target, head->Data() + head->position, n);
        *target += n;
        *room -= n;
        head->position += n;
        copied += n;
      }
    }
    if (head->position == head->present && head->present == head->length) {
      receive_queue_.pop_front();
      continue;
    }
    break;
  }
  if (copied != 0) {
    unread_.fetch_sub(copied);
    session_->Drained(copied);
  }
  return copied;
}

uint32_t Channel::Receive(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2, bool once) {
  if (capacity1 == 0 && capacity2 == 0) return 0;
  if (data2 == nullptr) capacity2 = 0;
  const uint32_t first = state_.load();
  if (first == kOpening || first == kOpeningQueued || first == kFlushing) {
    if (!AwaitOpen() || state_.load() != kOpen) return 0;
  } else if (first == kClosing) {
    return 0;
  }
  for (;;) {
    const uint32_t state = state_.load();
    if (state == kCloseQueued || state == kCloseFlushing || state == kClosed) return 0;
    if (TransitIo(kIdle, kReading) || TransitIo(kWriting, kReadingWriting)) break;
    if (state == kClosing) return 0;
    std::this_thread::yield();
  }
  uint8_t* out1 = static_cast<uint8_t*>(data1);
  uint8_t* out2 = static_cast<uint8_t*>(data2);
  uint32_t total = 0;
  for (;;) {
    const uint32_t copied = CopyOut(&out1, &capacity1, &out2, &capacity2);
    if (copied != 0) {
      total += copied;
      if (once || (capacity1 == 0 && capacity2 == 0)) break;
      continue;
    }
    if (interrupt_.exchange(false)) break;
    const uint32_t state = state_.load();
    if (state == kOpen || state == kLocalShut) {
      if (!AwaitNews()) break;
      continue;
    }
    if (state == kClosed || state == kOpening || state == kFlushing || state == kCloseQueued ||
        state == kCloseFlushing)
      total = 0;
    break;
  }
  LeaveIo(true);
  if (total == 0 && over_bound_.load()) Windows::SetLastError(kErrorNotEnoughQuota);
  return total;
}

bool Channel::AwaitNews() {
  // Inside a read of what the peer began (network/part_wait.h) the wait is bounded.
  const int bound = CurrentPartWait();
  if (session_->AwaitData(*this, &Channel::ReceiveNews)) return bound < 0 || !PartWaitExpired();
  if (bound < 0) return data_.Wait();
  if (data_.TimedWait(static_cast<uint32_t>(bound))) return true;
  NotePartWaitExpired();
  return false;
}

bool Channel::AwaitOpen() {
  open_waiters_.fetch_add(1);
  const Common::WaitHandle handles[] = {opened_.Get(), data_.Get()};
  bool opened = true;
  for (;;) {
    if (session_->AwaitData(*this, &Channel::OpenNews)) {
      if (interrupt_.exchange(false)) {
        opened = false;
        break;
      }
      if (OpenNews(*this)) break;
      continue;
    }
    const int signalled = Common::WaitForAny(handles, 2, Common::kInfinite);
    if (signalled != 1) break;
    if (interrupt_.exchange(false)) {
      opened = false;
      break;
    }
  }
  open_waiters_.fetch_sub(1);
  return opened;
}

bool Channel::Interrupt() {
  const uint32_t io = io_state_.load();
  if (io != kReading && io != kReadingWriting && open_waiters_.load() == 0) return false;
  interrupt_.store(true);
  data_.Set();
  session_->WakeHolder();
  return true;
}

void Channel::Shutdown() {
  if (Transit(kOpen, kLocalShut) || Transit(kPeerShut, kBothShut)) {
    if (!session_->IsClosed()) session_->WriteId(kFrameChannelShutdown, id_);
  }
}

void Channel::OnPeerShutdown() {
  if (Transit(kOpening, kPeerShut) || Transit(kOpen, kPeerShut) || Transit(kLocalShut, kBothShut)) Announce();
}

void Channel::Close(bool notice) {
  for (;;) {
    const uint32_t state = state_.load();
    switch (state) {
      case kClosed:
        return;
      case kOpeningQueued: {
        // The peer has not accepted yet. What waits in the send queue goes out when it does, then
        // the removal; the session keeps it, so the close never waits for a peer that may stay silent.
        std::unique_lock<std::mutex> hold(state_lock_);
        if (!Transit(kOpeningQueued, kCloseQueued)) break;
        session_->QueueClose(id_, std::move(send_queue_));
        send_queue_.clear();
        hold.unlock();
        FinishClose(false);
        return;
      }
      case kClosing:
      case kCloseQueued:
      case kCloseFlushing:
        closed_.Wait();
        return;
      default: {
        // Under the lock, so that a close never overtakes the queue Establish is writing.
        std::unique_lock<std::mutex> hold(state_lock_);
        if (Transit(state, kClosing)) {
          hold.unlock();
          FinishClose(notice);
          return;
        }
        break;
      }
    }
    std::this_thread::yield();
  }
}

void Channel::FinishClose(bool notice) {
  for (;;) {
    if (TransitIo(kIdle, kIoClosed) || TransitIo(kIoNotOpen, kIoClosed) || TransitIo(kReading, kReadingClosing) ||
        TransitIo(kWriting, kWritingClosing) || TransitIo(kReadingWriting, kBothClosing))
      break;
    std::this_thread::yield();
  }
  if (io_state_.load() != kIoClosed) {
    data_.Set();
    session_->WakeHolder();
    io_done_.Wait();
    if (!TransitIo(kReadDone, kIoClosed)) TransitIo(kWriteDone, kIoClosed);
  }
  if (notice) {
    session_->Forget(id_, peer_id_.load());
    if (!session_->IsClosed()) session_->WriteId(kFrameChannelRemove, id_);
  }
  peer_id_.store(0);
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    DropReceived();
  }
  opened_.Set();
  if (!Transit(kClosing, kClosed) && !Transit(kCloseQueued, kClosed)) Transit(kCloseFlushing, kClosed);
  closed_.Set();
}

bool Channel::WriteQueue() {
  bool written = true;
  while (!send_queue_.empty()) {
    std::shared_ptr<ChannelBuffer> buffer = std::move(send_queue_.front());
    send_queue_.pop_front();
    if (written) written = session_->WriteBuffer(id_, std::move(buffer));
  }
  return written;
}

bool Channel::Establish() {
  std::unique_lock<std::mutex> hold(state_lock_);
  if (Transit(kOpeningQueued, kFlushing) && !WriteQueue()) {
    hold.unlock();
    Close(true);
    return false;
  }
  return (Transit(kOpening, kOpen) || Transit(kFlushing, kOpen)) && TransitIo(kIoNotOpen, kIdle);
}

void Channel::Abort() {
  TransitIo(kIoNotOpen, kIdle);
  for (;;) {
    const uint32_t state = state_.load();
    switch (state) {
      case kOpening:
      case kOpeningQueued:
        if (!Transit(state, kBroken)) continue;
        opened_.Set();
        Announce();  // also a wait for the accept on the session's turn
        session_->WakeHolder();
        return;
      case kOpen:
      case kLocalShut:
      case kPeerShut:
      case kBothShut:
        if (!Transit(state, kBroken)) continue;
        Announce();
        session_->WakeHolder();
        return;
      case kCloseQueued:
        if (!Transit(state, kClosed)) continue;
        closed_.Set();
        return;
      default:
        return;
    }
  }
}

void Channel::Append(const std::shared_ptr<ChannelBuffer>& buffer) {
  std::lock_guard<std::mutex> hold(queue_lock_);
  if (!received_dropped_) receive_queue_.push_back(buffer);
}

void Channel::Deliver(ChannelBuffer* buffer, uint32_t present, bool wake) {
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    if (!received_dropped_) {
      const uint32_t added = present - buffer->present;
      unread_.fetch_add(added);
      session_->AddUnread(added);
    }
    buffer->present = present;
  }
  if (wake) Announce();
}

void Channel::DropReceived() {
  received_dropped_ = true;
  receive_queue_.clear();
  const uint64_t dropped = unread_.exchange(0);
  if (dropped != 0) session_->Drained(dropped);
}

void Channel::EndOverBound() {
  over_bound_.store(true);
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    DropReceived();
  }
  session_->Forget(id_, peer_id_.load());
  if (!session_->IsClosed()) session_->WriteId(kFrameChannelRemove, id_);
  Abort();
}

ChannelProxy::~ChannelProxy() { channel_->Close(channel_->State() != kBroken); }

Socket* ChannelProxy::GetSocket() {
  std::shared_ptr<StreamSocket> carrier = channel_->Session()->Carrier();
  return carrier == nullptr ? nullptr : carrier->GetSocket();
}

uint8_t ChannelProxy::GetKind() {
  std::shared_ptr<StreamSocket> carrier = channel_->Session()->Carrier();
  return carrier == nullptr ? kStreamKindNone : carrier->GetKind();
}

}  // namespace Network
