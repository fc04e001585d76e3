#include "connectivity/packet_processor.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/trace.h"
#include "common/wait_setting.h"
#include "connectivity/caller_reads_scope.h"
#include "connectivity/receive_blocks.h"
#include "network/channel.h"
#include "network/io_wait.h"
#include "network/part_wait.h"
#include "network/pipe_socket.h"
#include "network/session_impl.h"
#include "network/socket.h"
#include "network/wire.h"

namespace Connectivity {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("connectivity/packet_processor.cpp");

constexpr uint32_t kErrorNoMemory = 2;
constexpr size_t kInitialBuffer = 1024;
// A buffer above this size is freed before the next packet.
constexpr size_t kBufferReleaseSize = 0x8000000;
// A body buffer grows by at least this much at a time, never more than kReadAhead past the bytes
// announced.
constexpr size_t kGrowthStep = 64 * 1024;
// Room a body buffer keeps past the body it is sized for.
constexpr size_t kReadAhead = 4 * 1024;

// 0 until the setting was read.
std::atomic<uint32_t> g_max_packet_size{0};

uint32_t MaxPacketSizeSetting() {
  return static_cast<uint32_t>(Common::ReadCountSetting(kMaxPacketSizeSetting, kDefaultMaxPacketSize, UINT32_MAX));
}

Common::Error NoMemory(Common::LineTag tag) {
  return Common::Error::CreateWithText(tag, kErrorNoMemory,
                                       Common::MessageCatalogue::Wide(Common::Msg::NetworkNotEnoughMemory));
}

}  // namespace

uint32_t GetMaxPacketSize() {
  uint32_t value = g_max_packet_size.load();
  if (value == 0) {
    value = MaxPacketSizeSetting();
    g_max_packet_size.store(value);
  }
  return value;
}

void SetMaxPacketSize(uint32_t bytes) { g_max_packet_size.store(bytes == 0 ? MaxPacketSizeSetting() : bytes); }

void PacketHeader::Encode(uint8_t out[kPacketHeaderSize]) const {
  Network::StoreLE32(out, version);
  Network::StoreLE16(out + 4, signature);
  out[6] = kind;
  Network::StoreLE64(out + 7, id);
}

PacketHeader PacketHeader::Decode(const uint8_t in[kPacketHeaderSize]) {
  PacketHeader header;
  header.version = Network::LoadLE32(in);
  header.signature = Network::LoadLE16(in + 4);
  header.kind = in[6];
  header.id = Network::LoadLE64(in + 7);
  return header;
}

PacketProcessor::ReceiveBuffer::~ReceiveBuffer() { ReceiveBlocks::Give(std::move(data_), capacity_); }

void PacketProcessor::ReceiveBuffer::Reserve(size_t size, size_t keep) {
  if (size <= capacity_) return;
  size_t capacity = 0;
  std::unique_ptr<uint8_t[]> grown = ReceiveBlocks::Take(size, capacity);
  if (keep > 0) std::memcpy(grown.get(), data_.get(), keep);
  ReceiveBlocks::Give(std::exchange(data_, std::move(grown)), capacity_);
  capacity_ = capacity;
}

void PacketProcessor::ReceiveBuffer::Free() {
  if (carried_ != 0) return;
  ReceiveBlocks::Give(std::move(data_), capacity_);
  capacity_ = 0;
}

uint32_t PacketProcessor::ReceiveBuffer::Unload(uint8_t* head, uint32_t size) {
  const uint32_t taken = static_cast<uint32_t>(std::min<size_t>(size, carried_));
  if (taken > 0) std::memcpy(head, data_.get() + carried_at_, taken);
  const size_t rest = carried_ - taken;
  if (rest > 0) std::memmove(data_.get(), data_.get() + carried_at_ + taken, rest);
  Carry(0, rest);
  return taken;
}

PacketProcessor::PacketProcessor(std::unique_ptr<Network::StreamSocket> socket,
                                 Common::DeferredReleaseService& service)
    : members_(std::make_shared<ThreadSafeMembers>()), service_(service), frame_wait_ms_(Network::FrameWaitMilliseconds()) {
  wake_kind_ = WakeKindOf(socket.get());
  if (wake_kind_ == WakeKind::kPoll) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ == -1) wake_kind_ = WakeKind::kNone;
  }
  members_->socket = std::move(socket);
  if (members_->socket == nullptr) members_->stopped = 1;
}

PacketProcessor::~PacketProcessor() {
  // No news starts the reader any more (one being answered is waited for).
  if (demand_ != nullptr) demand_->Forget();
  if (reader_running_.load()) {
    // The reader would go on with freed memory: the owner did not hand the processor over.
    std::fputs("velrun: a packet processor was destroyed while its reader thread runs\n", stderr);
    std::abort();
  }
  if (wake_fd_ != -1) ::close(wake_fd_);
}

PacketProcessor::WakeKind PacketProcessor::WakeKindOf(Network::StreamSocket* socket) {
  // A channel's interrupt ends one receive of its own and nothing else. A pipe's would as well end
  // a send waiting for room, and a TCP socket's ends it for good; TLS keeps bytes of its own that a
  // poll of the descriptor does not see.
  if (dynamic_cast<Network::ChannelProxy*>(socket) != nullptr) return WakeKind::kInterrupt;
  if (dynamic_cast<Network::PipeSocket*>(socket) != nullptr) return WakeKind::kNone;
  if (dynamic_cast<Network::Socket*>(socket) != nullptr) return WakeKind::kPoll;
  return WakeKind::kNone;
}

Common::ThreadAccessorPtr PacketProcessor::TakeThreadAccessor() {
  Common::CriticalSection::ScopedLock hold(&start_lock_);
  return std::move(reader_thread_);
}

void PacketProcessor::ReleaseWhenFinished(std::shared_ptr<PacketProcessor> processor) {
  if (processor == nullptr) return;
  Common::DeferredReleaseService& service = processor->service_;
  service.ReleaseWhenFinished(std::move(processor));
}

void PacketProcessor::StartReaderThread(bool unless_stopped) {
  Common::CriticalSection::ScopedLock hold(&start_lock_);
  if (reader_started_ || (unless_stopped && IsStopped())) return;
  reader_running_ = true;
  try {
    reader_thread_ = service_.StartThread(ReaderThread, this, Common::kPriorityNormal);
  } catch (...) {
    reader_running_ = false;
    throw;
  }
  reader_started_ = true;
}

void PacketProcessor::StartReader() {
  if (CallerReadsScope* scope = CallerReadsScope::Claim()) {
    if (DeferReader(*scope)) return;
  }
  try {
    StartReaderThread();
  } catch (const Common::Error& error) {
    Shutdown();
    throw NoMemory(VELRUN_TAG(1)).SetCause(error);
  }
}

namespace {

// Passes a channel's news on to the processor reading it.
class NewsWatcher : public Network::ChannelWatcher {
 public:
  explicit NewsWatcher(std::shared_ptr<PacketProcessor::ReaderDemand> demand) : demand_(std::move(demand)) {}
  void OnNews() override { demand_->Ask(); }

 private:
  const std::shared_ptr<PacketProcessor::ReaderDemand> demand_;
};

}  // namespace

void PacketProcessor::ReaderDemand::Ask() {
  std::lock_guard<std::mutex> hold(lock_);
  if (processor_ != nullptr) processor_->StartOnDemand(false, *channel_);
}

void PacketProcessor::ReaderDemand::Release() {
  std::lock_guard<std::mutex> hold(lock_);
  if (processor_ != nullptr) processor_->StartOnDemand(true, *channel_);
}

void PacketProcessor::ReaderDemand::Forget() {
  std::lock_guard<std::mutex> hold(lock_);
  processor_ = nullptr;
  channel_ = nullptr;
}

bool PacketProcessor::DeferReader(CallerReadsScope& scope) {
  if (wake_kind_ != WakeKind::kInterrupt) return false;
  std::shared_ptr<ReaderDemand> demand;
  {
    Common::CriticalSection::ScopedLock hold(&start_lock_);
    if (reader_started_ || demand_ != nullptr) return false;
    std::shared_ptr<Network::StreamSocket> socket = CurrentSocket();
    auto* proxy = dynamic_cast<Network::ChannelProxy*>(socket.get());
    if (proxy == nullptr) return false;
    demand_ = std::make_shared<ReaderDemand>(this, proxy->GetChannel());
    demand = demand_;
    {
      std::lock_guard<std::mutex> turn(turn_mutex_);
      on_demand_ = true;
      holds_ = 1;
    }
    // News from here on reaches the processor; what came before, the caller reads or the scope's
    // end finds.
    if (!proxy->GetChannel()->Watch(std::make_unique<NewsWatcher>(demand))) {
      std::lock_guard<std::mutex> turn(turn_mutex_);
      on_demand_ = false;
      holds_ = 0;
      return false;
    }
  }
  scope.Hold(std::move(demand));
  return true;
}

void PacketProcessor::StartOnDemand(bool released, const Network::Channel& channel) {
  {
    std::lock_guard<std::mutex> turn(turn_mutex_);
    if (released && holds_ > 0) --holds_;
    if (!on_demand_ || holds_ > 0 || callers_ > 0 || IsStopped()) return;
    // Bytes a caller took ahead or a packet it left part-way, or what the channel holds. With
    // nobody reading, the buffer is free.
    if (buffer_.carried() == 0 && !partial_.active && !channel.Pending()) return;
    on_demand_ = false;
    // Nobody reads whom the reader thread should leave the turn to.
    lent_ = false;
  }
  try {
    StartReaderThread(true);
  } catch (const Common::Error& error) {
    // Nothing reads the link until a caller does; the next news tries again.
    Common::TraceError(3, NoMemory(VELRUN_TAG(6)).SetCause(error));
    std::lock_guard<std::mutex> turn(turn_mutex_);
    on_demand_ = true;
  }
}

int32_t PacketProcessor::ReaderThread(void* raw) {
  PacketProcessor* processor = static_cast<PacketProcessor*>(raw);
  processor->ReaderLoop();
  processor->reader_running_ = false;
  return 0;
}

uint64_t PacketProcessor::NextId() {
  // Wraps like a signed 32-bit counter; the upper half of the id copies the sign.
  const uint32_t next = static_cast<uint32_t>(counter_.fetch_add(1)) + 1u;
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(next)));
}

std::shared_ptr<Network::StreamSocket> PacketProcessor::CurrentSocket() {
  Common::CriticalSection::ScopedLock hold(&members_->lock);
  return members_->socket;
}

void PacketProcessor::SetPacketHandler(std::weak_ptr<PacketHandler> handler) {
  Common::CriticalSection::ScopedLock hold(&members_->lock);
  members_->handler = std::move(handler);
}

bool PacketProcessor::WritePacket(uint8_t kind, const uint64_t& id, const uint8_t* body, uint32_t length) {
  return WritePacket(kind, id, nullptr, 0, body, length);
}

bool PacketProcessor::WritePacket(uint8_t kind, const uint64_t& id, const uint8_t* head, uint32_t head_length,
                                  const uint8_t* rest, uint32_t rest_length) {
  if (head_length > UINT32_MAX - rest_length) return false;
  if ((head == nullptr && head_length > 0) || (rest == nullptr && rest_length > 0)) return false;
  PacketHeader header;
  header.kind = kind;
  header.id = id;
  // The header and the length are adjacent on the wire: one piece.
  uint8_t frame[kPacketHeaderSize + kPacketLengthSize];
  header.Encode(frame);
  Network::StoreLE32(frame + kPacketHeaderSize, head_length + rest_length);

  std::shared_ptr<Network::StreamSocket> socket = CurrentSocket();
  if (socket == nullptr) return false;
  bool sent;
  {
    Common::CriticalSection::ScopedLock hold(&send_lock_);
    sent = socket->Send(frame, sizeof frame, head_length > 0 ? head : nullptr, head_length,
                        rest_length > 0 ? rest : nullptr, rest_length);
  }
  if (!sent) Stop();
  return sent;
}

bool PacketProcessor::StreamEnded() {
  std::shared_ptr<Network::StreamSocket> socket = CurrentSocket();
  if (socket == nullptr || IsStopped()) return true;
  auto* channel = dynamic_cast<Network::ChannelProxy*>(socket.get());
  return channel != nullptr && channel->GetChannel()->Session()->IsClosed();
}

bool PacketProcessor::CallerLeaves() { return caller_done_ != nullptr && (*caller_done_)(); }

uint32_t PacketProcessor::ReceiveSome(Network::StreamSocket& socket, uint8_t* data1, uint32_t capacity1,
                                      uint8_t* data2, uint32_t capacity2, bool begun, bool* leave) {
  std::optional<Network::PartWaitScope> bound;
  if (begun) bound.emplace(frame_wait_ms_);
  for (;;) {
    uint32_t got = 0;
    if (caller_done_ != nullptr && wake_kind_ == WakeKind::kPoll) {
      // A caller on a plain socket waits beside the wake descriptor, so that a wake reaches it here.
      Network::IoPieces io;
      io.Add(data1, capacity1);
      if (data2 != nullptr) io.Add(data2, capacity2);
      const int fd = socket.GetSocket()->GetHandle();
      struct msghdr message = {};
      message.msg_iov = io.pieces;
      message.msg_iovlen = static_cast<size_t>(io.count);
      const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
      if (n > 0) return static_cast<uint32_t>(n);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || members_->stopped.load() != 0) return 0;
      const int bounded = Network::CurrentPartWait();
      struct pollfd waits[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int ready = ::poll(waits, 2, bounded);
      if (ready < 0 && errno != EINTR) return 0;
      if (ready == 0) {
        Network::NotePartWaitExpired();
        break;
      }
      if (ready > 0 && waits[1].revents != 0) {
        uint64_t count;
        (void)!::read(wake_fd_, &count, sizeof count);
        const uint64_t requests = wake_requests_.load();
        if (requests != wakes_answered_) {
          wakes_answered_ = requests;
          if (CallerLeaves()) {
            *leave = true;
            return 0;
          }
        }
      }
      continue;
    }
    // A caller on a channel is woken by the channel's interrupt (WakeCallers), here as while it waits
    // for a packet to begin; a wake that came between two receives is seen before the next.
    const bool wakeable = caller_done_ != nullptr && wake_kind_ == WakeKind::kInterrupt;
    if (wakeable) {
      awaiting_.store(true);
      const uint64_t requests = wake_requests_.load();
      if (requests != wakes_answered_) {
        awaiting_.store(false);
        wakes_answered_ = requests;
        if (CallerLeaves()) {
          *leave = true;
          return 0;
        }
        continue;
      }
    }
    got = socket.Receive(data1, capacity1, data2, data2 != nullptr ? capacity2 : 0, true);
    if (wakeable) awaiting_.store(false);
    if (got != 0) return got;
    if (begun && Network::PartWaitExpired()) break;
    if (!AbsorbInterrupt(members_)) {
      // A session that ended says why, when it knows (a frame that stopped part-way).
      if (auto* channel = dynamic_cast<Network::ChannelProxy*>(&socket)) {
        if (Common::Error why = channel->GetChannel()->Session()->EndReason()) end_reason_ = why;
      }
      return 0;
    }
    // A wake: a caller that is done leaves; the reader thread and other callers read on.
    if (wakeable) wakes_answered_ = wake_requests_.load();
    if (CallerLeaves()) {
      *leave = true;
      return 0;
    }
  }
  end_reason_ = Network::PartWaitError("A packet", frame_wait_ms_);
  return 0;
}

PacketProcessor::ReadResult PacketProcessor::ReadPacket(PacketHeader& header, ReceiveBuffer& buffer,
                                                        uint32_t& length) {
  Common::CriticalSection::ScopedLock hold(&receive_lock_);
  std::shared_ptr<Network::StreamSocket> socket = CurrentSocket();
  if (socket == nullptr) return ReadResult::kEnded;

  // The header and the length come first from what an earlier read took ahead, then from reads
  // that also fill the body buffer with what is there already: a small packet usually arrives
  // whole in one read. The header is checked as soon as its own bytes are in. A packet a caller
  // left part-way goes on where it stopped: its header bytes, and its body bytes at the start of
  // the buffer.
  uint8_t* const head = partial_.head;
  constexpr uint32_t kHeadSize = kPacketHeaderSize + kPacketLengthSize;
  uint32_t& in = partial_.in;
  size_t& ahead = partial_.got;  // body bytes at the start of the buffer
  if (!partial_.active) {
    in = buffer.Unload(head, kHeadSize);
    ahead = buffer.carried();
    buffer.Carry(0, 0);
    partial_.active = true;
  }
  bool leave = false;
  const auto read_head = [&](uint32_t wanted) {
    while (in < wanted) {
      const uint32_t room = static_cast<uint32_t>(std::min<size_t>(buffer.capacity() - ahead, UINT32_MAX));
      const uint32_t got =
          ReceiveSome(*socket, head + in, kHeadSize - in, buffer.data() + ahead, room, in + ahead > 0, &leave);
      if (got == 0) return false;
      const uint32_t to_head = std::min<uint32_t>(got, kHeadSize - in);
      in += to_head;
      ahead += got - to_head;
    }
    return true;
  };
  // Left part-way, or ended: the processor stops unless a caller left.
  const auto stopped = [&] {
    if (leave) return ReadResult::kLeft;
    partial_.active = false;
    return ReadResult::kEnded;
  };
  if (!read_head(kPacketHeaderSize)) return stopped();
  header = PacketHeader::Decode(head);
  if (!header.IsValid()) {
    const bool version_only = header.signature == kPacketSignature || header.version == 1;
    Common::TraceError(3, Common::Error::CreateWithText(
                              VELRUN_TAG(2), kErrorConnectivity,
                              Common::MessageCatalogue::Wide(version_only ? Common::Msg::ConnectivityWrongVersion
                                                                          : Common::Msg::ConnectivityWrongSignature)));
    partial_.active = false;
    return ReadResult::kEnded;
  }

  if (!read_head(kHeadSize)) return stopped();
  length = Network::LoadLE32(head + kPacketHeaderSize);
  if (length > GetMaxPacketSize()) {
    Common::TraceError(3, Common::Error::CreateWithText(
                              VELRUN_TAG(3), kErrorConnectivity,
                              Common::MessageCatalogue::Wide(Common::Msg::ConnectivityPacketTooLarge)));
    partial_.active = false;
    return ReadResult::kEnded;
  }

  // The buffer follows the bytes that arrive, not the announcement. It grows a little past the
  // body, so that the read completing the body has room to spare: one that fills its room exactly
  // cannot tell whether the socket is empty, and the next packet would begin with a futile read.
  // Bytes past the body are the next packets' and stay for the next call.
  size_t& got = ahead;
  while (got < length) {
    if (buffer.capacity() < length + kReadAhead) {
      const size_t step = std::max(kGrowthStep, got);
      buffer.Reserve(std::min<size_t>(length + kReadAhead, got + step), got);
    }
    const uint32_t room = static_cast<uint32_t>(std::min<size_t>(buffer.capacity() - got, UINT32_MAX));
    const uint32_t piece = ReceiveSome(*socket, buffer.data() + got, room, nullptr, 0, true, &leave);
    if (piece == 0) return stopped();
    got += piece;
  }
  partial_.active = false;
  buffer.Carry(length, got - length);
  return ReadResult::kPacket;
}

void PacketProcessor::EndSocket() {
  std::shared_ptr<ReaderDemand> demand;
  {
    Common::CriticalSection::ScopedLock hold(&start_lock_);
    demand = demand_;
  }
  // The demand reaches the channel no more before the channel may go.
  if (demand != nullptr) demand->Forget();
  std::shared_ptr<Network::StreamSocket> socket;
  {
    Common::CriticalSection::ScopedLock hold(&members_->lock);
    socket = std::move(members_->socket);
    members_->socket.reset();
  }
  if (socket == nullptr) return;
  socket->Shutdown();
  // A plain socket cannot be interrupted: ending both directions wakes a blocked receive. A session's
  // channel names the session's carrier as its socket, which the other channels share: it is left alone.
  if (!socket->Interrupt() && dynamic_cast<Network::ChannelProxy*>(socket.get()) == nullptr) {
    if (Network::Socket* carrier = socket->GetSocket()) ::shutdown(carrier->GetHandle(), SHUT_RDWR);
  }
}

void PacketProcessor::WakeTurnWaiters() {
  {
    std::lock_guard<std::mutex> turn(turn_mutex_);
    reader_wake_.notify_all();
    caller_wake_.notify_all();
  }
  if (wake_fd_ != -1) {
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }
}

void PacketProcessor::Shutdown() {
  members_->stopped = 1;
  EndSocket();
  WakeTurnWaiters();
}

void PacketProcessor::Stop() {
  int32_t running = 0;
  if (!members_->stopped.compare_exchange_strong(running, 1)) return;
  EndSocket();
  WakeTurnWaiters();
  std::shared_ptr<PacketHandler> handler;
  {
    Common::CriticalSection::ScopedLock hold(&members_->lock);
    handler = members_->handler.lock();
  }
  if (handler != nullptr) handler->OnClosed();
}

void PacketProcessor::ReportError(const Common::Error& error) {
  std::shared_ptr<PacketHandler> handler;
  {
    Common::CriticalSection::ScopedLock hold(&members_->lock);
    handler = members_->handler.lock();
  }
  if (handler != nullptr) handler->OnError(error);
}

namespace {

// The processor whose read turn this thread holds.
thread_local const PacketProcessor* t_reading = nullptr;

class ReadingMark {
 public:
  explicit ReadingMark(const PacketProcessor* processor) : previous_(t_reading) { t_reading = processor; }
  ~ReadingMark() { t_reading = previous_; }

 private:
  const PacketProcessor* previous_;
};

}  // namespace

bool PacketProcessor::ReadOne(const std::shared_ptr<ThreadSafeMembers>& members) {
  const ReadingMark mark(this);
  try {
    if (!partial_.active && buffer_.capacity() > kBufferReleaseSize) buffer_.Free();
    if (buffer_.capacity() == 0) buffer_.Reserve(kInitialBuffer, 0);
    PacketHeader header;
    uint32_t length = 0;
    const ReadResult read = ReadPacket(header, buffer_, length);
    if (read == ReadResult::kLeft) return false;
    if (read == ReadResult::kEnded) {
      // A link that ended on its own tells what ended it, when that is known.
      if (end_reason_) ReportError(end_reason_);
      Stop();
      return false;
    }
    std::shared_ptr<PacketHandler> handler;
    {
      Common::CriticalSection::ScopedLock hold(&members->lock);
      handler = members->handler.lock();
    }
    if (handler != nullptr) handler->OnPacket(header.kind, header.id, buffer_.data(), length);
    return true;
  } catch (const Common::Error& error) {
    ReportError(error);
  } catch (const std::bad_alloc&) {
    ReportError(NoMemory(VELRUN_TAG(4)));
  } catch (const std::exception& error) {
    // A foreign exception out of the handler ends this link only.
    ReportError(Common::Error::CreateWithAnsiText(VELRUN_TAG(5), kErrorConnectivity, error.what()));
  }
  Stop();
  return false;
}

void PacketProcessor::ReadInTurn(std::unique_lock<std::mutex>& turn, Turn holder, uint64_t answered,
                                 const std::shared_ptr<ThreadSafeMembers>& members,
                                 const std::function<bool()>* done) {
  turn_ = holder;
  // Wakes asked for before the holder last looked need no answer.
  if (answered > wakes_answered_) wakes_answered_ = answered;
  caller_done_ = done;
  turn.unlock();
  // The reader thread waits for a packet to begin as callers do, so that a caller that comes
  // meanwhile can have the turn and read its reply itself.
  const bool begun = (holder == Turn::kReader && wake_kind_ == WakeKind::kNone) || AwaitPacket(members);
  const bool dispatched = begun && ReadOne(members);
  turn.lock();
  caller_done_ = nullptr;
  turn_ = Turn::kFree;
  if (dispatched) ++dispatched_;
}

bool PacketProcessor::AwaitPacket(const std::shared_ptr<ThreadSafeMembers>& members) {
  // Bytes taken ahead, or a packet a caller left part-way.
  if (buffer_.carried() > 0 || partial_.active) return true;
  std::shared_ptr<Network::StreamSocket> socket = CurrentSocket();
  if (socket == nullptr || members->stopped.load() != 0) return true;
  if (buffer_.capacity() > kBufferReleaseSize) buffer_.Free();
  if (buffer_.capacity() == 0) buffer_.Reserve(kInitialBuffer, 0);
  const uint32_t room = static_cast<uint32_t>(std::min<size_t>(buffer_.capacity(), UINT32_MAX));
  if (wake_kind_ == WakeKind::kPoll) {
    // The stream keeps no bytes of its own: its descriptor is read here directly, and waited for
    // beside the wake descriptor only when it is empty.
    // Between calls the socket is mostly empty: the wait comes first, then one read.
    const int fd = socket->GetSocket()->GetHandle();
    struct pollfd waits[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    bool wait_first = true;
    for (;;) {
      const uint64_t requests = wake_requests_.load();
      if (requests != wakes_answered_) {
        wakes_answered_ = requests;
        return false;
      }
      if (members->stopped.load() != 0) return true;
      if (wait_first) {
        const int ready = ::poll(waits, 2, -1);
        if (ready < 0 && errno != EINTR) return true;
        if (ready > 0 && waits[1].revents != 0) {
          // A wake the counter does not show was answered already: the wait goes on.
          uint64_t count;
          (void)!::read(wake_fd_, &count, sizeof count);
          continue;
        }
        if (ready <= 0) continue;
      }
      const ssize_t got = ::recv(fd, buffer_.data(), room, MSG_DONTWAIT);
      if (got > 0) {
        buffer_.Carry(0, static_cast<size_t>(got));
        return true;
      }
      if (got < 0 && errno == EINTR) {
        wait_first = false;
        continue;
      }
      // The end or a failure: ReadOne meets it again.
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return true;
      wait_first = true;
    }
  }
  // kInterrupt: the first receive of the packet is made here, where an interrupt means a wake. One
  // that lands later (WakeCallers cannot tell when this receive returns) is absorbed by ReadPacket.
  awaiting_.store(true);
  const uint64_t requests = wake_requests_.load();
  if (requests != wakes_answered_) {
    awaiting_.store(false);
    wakes_answered_ = requests;
    return false;
  }
  const uint32_t got = socket->ReceiveBytes(buffer_.data(), room, true);
  awaiting_.store(false);
  if (got > 0) {
    buffer_.Carry(0, got);
    return true;
  }
  const bool interrupted = AbsorbInterrupt(members);
  const uint64_t now = wake_requests_.load();
  if (!interrupted && now == wakes_answered_) return true;  // the end: ReadOne meets it again
  wakes_answered_ = now;
  return false;
}

bool PacketProcessor::AbsorbInterrupt(const std::shared_ptr<ThreadSafeMembers>& members) {
  if (wake_kind_ != WakeKind::kInterrupt || members->stopped.load() != 0) return false;
  if (interrupts_.load() <= interrupts_absorbed_) return false;
  ++interrupts_absorbed_;
  return true;
}

namespace {

// The processors with a caller in ReadUntil, once per caller.
std::mutex g_callers_mutex;
std::vector<PacketProcessor*>& Callers() {
  static std::vector<PacketProcessor*>* callers = new std::vector<PacketProcessor*>();
  return *callers;
}

// Lists the processor while its caller waits.
class CallerListing {
 public:
  explicit CallerListing(PacketProcessor* processor) : processor_(processor) {
    std::lock_guard<std::mutex> hold(g_callers_mutex);
    Callers().push_back(processor);
  }
  ~CallerListing() {
    std::lock_guard<std::mutex> hold(g_callers_mutex);
    std::vector<PacketProcessor*>& callers = Callers();
    callers.erase(std::find(callers.begin(), callers.end(), processor_));
  }

 private:
  PacketProcessor* processor_;
};

}  // namespace

void PacketProcessor::WakeCallers() {
  wake_requests_.fetch_add(1);
  {
    std::lock_guard<std::mutex> turn(turn_mutex_);
    caller_wake_.notify_all();
  }
  if (wake_kind_ == WakeKind::kPoll) {
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    return;
  }
  if (wake_kind_ != WakeKind::kInterrupt) return;
  // The holder saw the request before it began to receive, or is in the receive (or about to be:
  // the channel takes an interrupt only while it receives).
  // A channel still opening takes none until it opened: the tries back off to a sleep.
  for (int tries = 0; awaiting_.load(); ++tries) {
    std::shared_ptr<Network::StreamSocket> socket = CurrentSocket();
    if (socket == nullptr) return;
    // Counted first: the receive it ends may answer before Interrupt does.
    if (tries == 0) interrupts_.fetch_add(1);
    if (socket->Interrupt()) return;
    if (tries < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}

void PacketProcessor::WakeAllCallers() {
  // Held throughout: a listed processor lives until its caller has left the list.
  std::lock_guard<std::mutex> hold(g_callers_mutex);
  for (PacketProcessor* processor : Callers()) processor->WakeCallers();
}

void PacketProcessor::ReaderLoop() {
  // The record outlives the processor's own reference while the loop runs.
  std::shared_ptr<ThreadSafeMembers> members = members_;
  std::unique_lock<std::mutex> turn(turn_mutex_);
  while (members->stopped.load() == 0) {
    if (turn_ != Turn::kFree || (callers_ > 0 && wake_kind_ != WakeKind::kNone)) {
      // Callers read: the last one to leave wakes this wait (a stop wakes it too).
      lent_ = true;
      reader_wake_.wait(turn);
      continue;
    }
    if (lent_) {
      // The turn comes back once it stayed free for a while.
      lent_ = false;
      reader_wake_.wait_for(turn, kTurnLinger);
      continue;
    }
    ReadInTurn(turn, Turn::kReader, wake_requests_.load(), members);
    if (callers_ > 0) caller_wake_.notify_all();
  }
}

bool PacketProcessor::ReadUntil(const std::function<bool()>& done) {
  if (t_reading == this) return done();
  std::shared_ptr<ThreadSafeMembers> members = members_;
  const CallerListing listed(this);
  std::unique_lock<std::mutex> turn(turn_mutex_);
  ++callers_;
  bool finished = false;
  bool yield_asked = false;
  while (members->stopped.load() == 0) {
    // `done` is asked without the turn's lock; a packet dispatched or a wake meanwhile makes it ask
    // again.
    const uint64_t seen = dispatched_;
    const uint64_t wakes = wake_requests_.load();
    turn.unlock();
    finished = done();
    turn.lock();
    if (finished) break;
    if (dispatched_ != seen || wake_requests_.load() != wakes) continue;
    if (turn_ == Turn::kReader && wake_kind_ != WakeKind::kNone && !yield_asked) {
      // The reader thread waits for the next packet: it lets it go to this caller (once it saw
      // `callers_` it takes the turn no more while callers wait).
      yield_asked = true;
      turn.unlock();
      WakeCallers();
      turn.lock();
      continue;
    }
    // Where a wait for a packet cannot be woken, the reader thread reads.
    if (turn_ != Turn::kFree || wake_kind_ == WakeKind::kNone) {
      caller_wake_.wait(turn);
      continue;
    }
    lent_ = true;
    {
      // On a session's channel the caller reads the carrier too.
      const Network::CarrierTurnScope carrier_turn;
      ReadInTurn(turn, Turn::kCaller, wakes, members, &done);
    }
    // Another caller may wait for the turn, or for the packet just dispatched.
    if (callers_ > 1) caller_wake_.notify_all();
  }
  // The last caller gone, what came meanwhile and nobody read may need the reader thread started.
  const bool ask = --callers_ == 0 && on_demand_;
  if (callers_ == 0) reader_wake_.notify_one();
  turn.unlock();
  if (ask) demand_->Ask();
  if (!finished) finished = done();
  return finished;
}

}  // namespace Connectivity
