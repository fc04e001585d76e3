#include "network/session_impl.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/trace.h"
#include "common/wait_setting.h"
#include "network/network_error.h"
#include "network/part_wait.h"
#include "network/pipe_impl.h"
#include "network/pipe_socket.h"
#include "network/socket.h"
#include "network/session_thread_factory.h"
#include "network/wire.h"

namespace Network {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("network/session_impl.cpp");
constexpr uint32_t kErrorNotEnoughMemory = 0x00000002;
constexpr uint32_t kErrorNotEnoughQuota = 1816;  // ERROR_NOT_ENOUGH_QUOTA
constexpr uint32_t kLastId = 0xFFFFFFFE;
// How long the read turn stays free after a caller held it before the reader thread takes it back.
constexpr std::chrono::milliseconds kTurnLinger{2};
// While callers hold the turn the reader thread looks this often whether it is free again: a caller
// that lets it go wakes nobody, and a receive that needs the reader thread wakes it (NeedReader).
constexpr std::chrono::milliseconds kTurnCheck{20};
// How long a close frame waits for room on the carrier before the close goes on without it.
constexpr uint32_t kCloseFrameWaitMs = 200;

// Milliseconds until `deadline`, at least 0.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

// The session whose reader runs on this thread (while it handles frames and ends).
thread_local const void* t_reading_session = nullptr;

// Marks this thread as a session's reader until the scope ends.
class ReadingScope {
 public:
  ReadingScope() : outer_(t_reading_session) {}
  ~ReadingScope() { t_reading_session = outer_; }
  void Enter(const void* session) { t_reading_session = session; }
  ReadingScope(const ReadingScope&) = delete;
  ReadingScope& operator=(const ReadingScope&) = delete;

 private:
  const void* const outer_;
};

// A byte count from the environment: `fallback` when unset, not a number or 0.
uint64_t ReadByteSetting(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno != 0 || value == 0) return fallback;
  return value;
}

Common::Error NotEnoughMemory(Common::LineTag tag) {
  return Common::Error::CreateWithText(tag, kErrorNotEnoughMemory,
                                       Common::CatalogueText(Common::Msg::NetworkNotEnoughMemory));
}

}  // namespace

struct DefaultBufferAllocator::Kept {
  ~Kept() {
    for (size_t i = 0; i < count; ++i) delete[] blocks[i];
  }
  uint8_t* Take() {
    std::lock_guard<std::mutex> hold(lock);
    return count == 0 ? nullptr : blocks[--count];
  }
  void Give(uint8_t* block) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (count < kKeptBlocks) {
        blocks[count++] = block;
        return;
      }
    }
    delete[] block;
  }

  std::mutex lock;
  uint8_t* blocks[kKeptBlocks] = {};
  size_t count = 0;
};

DefaultBufferAllocator::DefaultBufferAllocator() : kept_(std::make_shared<Kept>()) {}

DefaultBufferAllocator::~DefaultBufferAllocator() = default;

std::shared_ptr<ChannelBuffer> DefaultBufferAllocator::Allocate(uint32_t length) {
  constexpr size_t kLargeBlock = sizeof(ChannelBuffer) + size_t{kChannelBufferLimit};
  const bool large = length >= kLargePiece && length <= kChannelBufferLimit;
  const size_t size = large ? kLargeBlock : sizeof(ChannelBuffer) + size_t{length};
  // The payload is left unfilled: a reader sees only the bytes delivered into it.
  uint8_t* block = large ? kept_->Take() : nullptr;
  if (block == nullptr) block = new (std::nothrow) uint8_t[size];
  if (block == nullptr) return nullptr;
  ChannelBuffer* buffer = new (block) ChannelBuffer{};
  buffer->size = static_cast<uint32_t>(std::min<size_t>(size, 0xFFFFFFFF));
  buffer->length = length;
  if (!large) {
    return std::shared_ptr<ChannelBuffer>(buffer, [](ChannelBuffer* b) { delete[] reinterpret_cast<uint8_t*>(b); });
  }
  return std::shared_ptr<ChannelBuffer>(
      buffer, [kept = kept_](ChannelBuffer* b) { kept->Give(reinterpret_cast<uint8_t*>(b)); });
}

// What the reader thread and the holders of the read turn share: the carrier, a small read-ahead
// buffer (so that the headers and ids of small frames come in one read), the turn itself, and what
// a caller holding the turn left to the reader thread. The read state belongs to the holder of the
// turn; the rest is under `lock` or atomic.
//
// A frame's header and its small parts (a control body, a data frame's channel id) are taken only
// once all their bytes are in the read-ahead: a holder that leaves before leaves them there for the
// next one. The body of a data frame goes straight into channel buffers; what is left of it, and
// the buffer part-way filled, is handed on as `rest`. So a caller can leave at any byte.
struct SessionImpl::Reader {
  enum class Turn : uint8_t { kFree, kReader, kCaller };
  // What a read of the carrier met: bytes, the end (or a failure), no byte within the frame wait
  // inside a begun frame, or a reason for the holder to leave (its caller is interrupted or its
  // channel closes; for the reader thread, the session stops).
  enum class Pull : uint8_t { kBytes, kEnd, kExpired, kLeave };

  ~Reader() {
    if (wake_fd != -1) ::close(wake_fd);
  }

  std::weak_ptr<SessionImpl> session;
  std::shared_ptr<StreamSocket> carrier;
  uint32_t frame_wait_ms = kDefaultFrameWaitMs;
  uint8_t ahead[4096];
  uint32_t begin = 0;
  uint32_t end = 0;
  bool short_read = false;  // the last carrier read took less than it had room for

  // Polled for a frame to begin beside `wake_fd`; -1 where the carrier keeps bytes of its own or
  // cannot be polled: then only the reader thread reads.
  int carrier_fd = -1;
  int wake_fd = -1;  // an eventfd: the holder waiting for bytes looks again
  std::mutex lock;
  std::condition_variable reader_wake;
  Turn turn = Turn::kFree;       // under lock
  bool lent = false;             // under lock: a caller held the turn since the reader thread took it
  bool lingering = false;        // under lock: the reader thread waits before it takes the turn back
  bool parked = false;           // under lock: the reader thread waits while a caller holds the turn
  bool wanted = false;           // under lock: a receive outside the turn waits: no more lingering
  bool ended = false;            // under lock: nobody reads the carrier any more
  std::vector<Channel*> waiting;  // under lock: callers waiting while another holds the turn, in arrival order
  std::atomic<uint32_t> waiters{0};  // the size of `waiting`
  std::atomic<bool> stop{false};     // the session closes: holders leave their waits
  std::atomic<bool> awaiting{false};  // the holder waits for bytes of the carrier
  // The holder's: the channel of a caller holding the turn (null on the reader thread), and what a
  // caller left to the reader thread: the frame at the front of the read-ahead (`held`: one whose
  // callbacks run there), the rest of a data frame (`rest`), a frame part-way in the read-ahead
  // (`left`).
  Channel* holder = nullptr;
  bool held = false;
  bool left = false;
  bool rest = false;
  std::shared_ptr<Channel> rest_channel;
  uint32_t rest_left = 0;
  std::shared_ptr<ChannelBuffer> rest_buffer;  // the piece part-way filled, with its bytes present
  uint32_t rest_present = 0;

  // Something a caller left waits for the reader thread.
  bool HandedOn() const { return held || rest || left; }

  // Under lock, the turn free: wakes whoever is to take it next, the reader thread when it has
  // work left to it, else the first waiting caller.
  void PassOn() {
    if (ended) {
      // Nobody is to read any more: every waiting caller waits as usual from now on.
      for (Channel* channel : waiting) channel->WakeReceiver();
    }
    if (ended || stop.load() || HandedOn()) {
      reader_wake.notify_one();
      return;
    }
    // With nobody waiting the reader thread comes back by itself, or when a receive needs it.
    if (!waiting.empty()) waiting.front()->WakeReceiver();
  }

  // A receive waits for the reader thread to deliver: a lingering reader thread reads at once.
  void NeedReader() {
    std::lock_guard<std::mutex> hold(lock);
    if (turn != Turn::kFree || !(lingering || parked)) return;
    wanted = true;
    reader_wake.notify_one();
  }

  void Wake() {
    if (!awaiting.load() || wake_fd == -1) return;
    const uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  // Why the holder is to leave its wait now, if it is.
  bool Leaving() const { return stop.load() || (holder != nullptr && holder->LeavesTurn()); }

  // Waits until the carrier (a descriptor) has bytes, at most the frame wait inside a begun frame.
  Pull WaitReadable(bool begun) {
    struct pollfd waits[2] = {{carrier_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(frame_wait_ms);
    for (;;) {
      // Set before the conditions are looked at: a waker that changes one afterwards signals.
      awaiting.store(true);
      if (Leaving()) {
        awaiting.store(false);
        return Pull::kLeave;
      }
      int timeout = -1;
      if (begun) {
        const auto left_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        timeout = static_cast<int>(std::max<int64_t>(left_ms, 0));
      }
      const int ready = ::poll(waits, 2, timeout);
      awaiting.store(false);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Pull::kEnd;
      }
      if (ready == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return Pull::kExpired;
        continue;
      }
      if (waits[1].revents != 0) {
        uint64_t count;
        (void)!::read(wake_fd, &count, sizeof count);
      }
      if (waits[0].revents != 0) return Pull::kBytes;
    }
  }

  // One read of the carrier into `target`: at least a byte (`*got`), or why none came. `begun`: the
  // bytes belong to a frame begun, whose next byte is waited for at most the frame wait.
  Pull Read(uint8_t* target, uint32_t capacity, bool begun, uint32_t* got) {
    if (carrier_fd == -1) {
      // Only the reader thread reads such a carrier; the session's stop interrupts the carrier.
      std::optional<PartWaitScope> bound;
      if (begun) bound.emplace(frame_wait_ms);
      *got = carrier->Receive(target, capacity, nullptr, 0, true);
      short_read = *got < capacity;
      if (*got != 0) return Pull::kBytes;
      // The carrier's own part (a TLS record) may have run out of its wait too.
      return PartWaitExpired() ? Pull::kExpired : Pull::kEnd;
    }
    for (;;) {
      const ssize_t n = ::recv(carrier_fd, target, capacity, MSG_DONTWAIT);
      if (n > 0) {
        *got = static_cast<uint32_t>(n);
        short_read = *got < capacity;
        return Pull::kBytes;
      }
      if (n == 0) return Pull::kEnd;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        TraceErrno(VELRUN_TAG(10), errno);
        return Pull::kEnd;
      }
      const Pull waited = WaitReadable(begun);
      if (waited != Pull::kBytes) return waited;
    }
  }

  // Makes the read-ahead hold at least `size` bytes (at most its capacity) from its front.
  Pull Fill(uint32_t size) {
    if (end - begin >= size) return Pull::kBytes;
    if (begin == end) {
      begin = end = 0;
    } else if (sizeof(ahead) - begin < size) {
      std::memmove(ahead, ahead + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    while (end - begin < size) {
      uint32_t got = 0;
      const Pull pulled = Read(ahead + end, static_cast<uint32_t>(sizeof(ahead)) - end, end > begin, &got);
      if (pulled != Pull::kBytes) return pulled;
      end += got;
    }
    return Pull::kBytes;
  }

  // Up to `capacity` bytes of a begun frame (at least one): from the read-ahead first; large reads
  // go straight to the target.
  Pull Take(uint8_t* target, uint32_t capacity, uint32_t* got) {
    if (begin == end) {
      if (capacity >= sizeof(ahead)) return Read(target, capacity, true, got);
      begin = end = 0;
      uint32_t n = 0;
      const Pull pulled = Read(ahead, sizeof(ahead), true, &n);
      if (pulled != Pull::kBytes) return pulled;
      end = n;
    }
    *got = std::min(capacity, end - begin);
    std::memcpy(target, ahead + begin, *got);
    begin += *got;
    return Pull::kBytes;
  }

  // All read so far is handed on and the carrier had no more at the last read: the next one most
  // likely waits.
  bool Drained() const { return begin == end && short_read; }

  // The reader thread's: waits until it may take the turn and takes it; false once nobody is to
  // read any more (then after any holder left).
  bool TakeAsReader() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      if (ended || stop.load()) {
        reader_wake.wait(hold, [this] { return turn == Turn::kFree; });
        ended = true;
        PassOn();
        return false;
      }
      if (turn != Turn::kFree) {
        lent = true;
        parked = true;
        reader_wake.wait_for(hold, kTurnCheck);
        parked = false;
        continue;
      }
      if (HandedOn() || wanted) break;
      if (!waiting.empty()) {
        // The turn went to the first waiting caller; should it not come for it, it is passed again.
        if (reader_wake.wait_for(hold, kTurnLinger) == std::cv_status::timeout && turn == Turn::kFree &&
            !waiting.empty())
          PassOn();
        continue;
      }
      if (!lent) break;
      // After a caller read, the turn comes back once it stayed free for a while: a caller making
      // call after call keeps reading its own replies. A receive that waits for the reader thread
      // (one outside a CarrierTurnScope) cuts the while short.
      lent = false;
      lingering = true;
      reader_wake.wait_for(hold, kTurnLinger, [this] {
        return wanted || stop.load() || turn != Turn::kFree || !waiting.empty() || HandedOn();
      });
      lingering = false;
    }
    wanted = false;
    turn = Turn::kReader;
    holder = nullptr;
    return true;
  }

  void ReleaseAsReader(bool go_on) {
    std::lock_guard<std::mutex> hold(lock);
    turn = Turn::kFree;
    if (!go_on) ended = true;
    PassOn();
  }
};

static int CarrierDescriptor(StreamSocket* carrier) {
  if (auto* pipe = dynamic_cast<PipeSocket*>(carrier)) {
    auto* end = dynamic_cast<PipeImpl*>(pipe->GetPipe());
    return end != nullptr ? end->Descriptor() : -1;
  }
  // A plain socket keeps no bytes of its own (TLS does, and is no Socket).
  if (auto* socket = dynamic_cast<Socket*>(carrier)) return socket->GetHandle();
  return -1;
}

SessionImpl::SessionImpl(std::unique_ptr<StreamSocket> carrier, OnChannelCallback* acceptor,
                         std::shared_ptr<StatusCallback> status, uint32_t parameter,
                         std::unique_ptr<ChannelBufferAllocator> allocator)
    : allocator_(std::move(allocator)),
      channel_limit_(ReadByteSetting(kChannelBufferLimitSetting, kDefaultChannelBufferLimit)),
      session_limit_(ReadByteSetting(kSessionBufferLimitSetting, kDefaultSessionBufferLimit)),
      stall_wait_ms_(Common::ReadWaitSetting(kSessionStallWaitSetting, kDefaultSessionStallWait)),
      frame_wait_ms_(FrameWaitMilliseconds()),
      carrier_(std::move(carrier)),
      carrier_weak_(carrier_),
      acceptor_(acceptor),
      status_(std::move(status)),
      parameter_(parameter) {}

SessionImpl::~SessionImpl() {
  Close();
  Interrupt();
  JoinReader();
  StopWriter();
}

std::shared_ptr<Session> CreateSession(std::unique_ptr<StreamSocket> carrier, Session::OnChannelCallback* acceptor,
                                       std::shared_ptr<Session::StatusCallback> status, uint32_t parameter,
                                       std::unique_ptr<ChannelBufferAllocator> allocator) {
  std::shared_ptr<SessionImpl> session =
      std::make_shared<SessionImpl>(std::move(carrier), acceptor, std::move(status), parameter, std::move(allocator));
  session->Start();
  return session;
}

void SessionImpl::Start() {
  carrier_->SetNoDelay(true);
  std::shared_ptr<StatusCallback> status;
  {
    std::lock_guard<std::mutex> hold(thread_lock_);
    if (!closed_.load()) {
      const SessionThreadFactory factory = GetSessionThreadFactory();
      reading_ = std::make_shared<Reader>();
      reading_->session = shared_from_this();
      reading_->carrier = carrier_;
      reading_->frame_wait_ms = frame_wait_ms_;
      reading_->carrier_fd = CarrierDescriptor(carrier_.get());
      if (reading_->carrier_fd != -1) {
        reading_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (reading_->wake_fd == -1) reading_->carrier_fd = -1;
      }
      std::unique_ptr<std::shared_ptr<Reader>> reader(new std::shared_ptr<Reader>(reading_));
      reader_ = factory.start(&SessionImpl::ReaderMain, reader.get());
      reader.release();
      reader_owns_thread_ = factory.reader_owns_thread;
      if (reader_ == nullptr || reader_->GetThreadId() == 0) {
        closed_.store(true);
        const Common::Error error = NotEnoughMemory(VELRUN_TAG(1));
        Common::TraceError(3, error);
        throw error;
      }
    }
    status = status_;
  }
  if (status != nullptr) status->OnOpened(this, shared_from_this(), parameter_);
}

int32_t SessionImpl::ReaderMain(void* argument) {
  std::shared_ptr<Reader> reader;
  {
    std::unique_ptr<std::shared_ptr<Reader>> handed(static_cast<std::shared_ptr<Reader>*>(argument));
    reader = std::move(*handed);
  }
  Reader* const r = reader.get();
  const bool turns = r->carrier_fd != -1;
  for (;;) {
    if (turns && !r->TakeAsReader()) break;
    // What a caller left is taken up at once.
    const bool handed = r->HandedOn();
    r->held = false;
    r->left = false;
    // Where callers may read, the wait for a frame to begin lets one that comes have the turn.
    if (turns && !handed && !AwaitFrame(r, [r] { return r->waiters.load() != 0; })) {
      r->ReleaseAsReader(true);
      continue;
    }
    bool go_on = false;
    {
      // The header is read without a strong reference: a session nobody holds any more ends.
      Reader::Pull header = Reader::Pull::kBytes;
      if (!r->rest) header = r->Fill(kFrameHeaderSize);
      if (header == Reader::Pull::kExpired) {
        const Common::Error expired =
            PartWaitError(r->begin != r->end ? "A session frame" : "A TLS record", r->frame_wait_ms);
        if (std::shared_ptr<SessionImpl> owner = r->session.lock()) owner->SetEndReason(expired);
      }
      // Declared first, so that a session dropped by this thread ends as the reader's (never waiting to write).
      ReadingScope reading;
      const bool whole = header == Reader::Pull::kBytes;
      std::shared_ptr<SessionImpl> self = whole ? r->session.lock() : nullptr;
      if (whole && self == nullptr) {
        if (turns) r->ReleaseAsReader(false);
        return 0;
      }
      if (self != nullptr) {
        reading.Enter(self.get());
        try {
          go_on = self->ReadFrame(r);
        } catch (const Common::Error& error) {
          Common::TraceError(3, error);
        } catch (const std::bad_alloc&) {
          Common::TraceError(3, NotEnoughMemory(VELRUN_TAG(2)));
        }
      }
    }
    if (turns) r->ReleaseAsReader(go_on);
    if (!go_on) break;
  }
  ReadingScope reading;
  std::shared_ptr<SessionImpl> self = reader->session.lock();
  if (self == nullptr) return 0;
  reading.Enter(self.get());
  reader->carrier.reset();
  self->EndByReader();
  if (self->reader_owns_thread_) {
    Common::ThreadAccessorPtr own;
    {
      std::lock_guard<std::mutex> hold(self->thread_lock_);
      own = std::move(self->reader_);
    }
  }
  return 0;
}

template <typename Woken>
bool SessionImpl::AwaitFrame(Reader* reader, const Woken& woken, int milliseconds) {
  if (reader->begin != reader->end) return true;
  struct pollfd waits[2] = {{reader->carrier_fd, POLLIN, 0}, {reader->wake_fd, POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
  for (;;) {
    // Set before the conditions are looked at: a waker that changes one afterwards signals.
    reader->awaiting.store(true);
    if (reader->stop.load() || woken()) {
      reader->awaiting.store(false);
      return false;
    }
    const int ready = ::poll(waits, 2, milliseconds < 0 ? -1 : RemainingMs(deadline));
    reader->awaiting.store(false);
    if (ready == 0 && milliseconds >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;  // the read meets the failure
    }
    if (waits[1].revents != 0) {
      uint64_t count;
      (void)!::read(reader->wake_fd, &count, sizeof count);
    }
    if (waits[0].revents == 0) continue;
    const ssize_t got = ::recv(reader->carrier_fd, reader->ahead, sizeof(reader->ahead), MSG_DONTWAIT);
    if (got > 0) {
      reader->begin = 0;
      reader->end = static_cast<uint32_t>(got);
      reader->short_read = reader->end < sizeof(reader->ahead);
      return true;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    return true;  // the end or a failure, which the read of the header meets again
  }
}

bool SessionImpl::Stopped(Reader* reader, int pulled) {
  const auto pull = static_cast<Reader::Pull>(pulled);
  if (pull == Reader::Pull::kLeave && reader->holder != nullptr) {
    // A caller leaves: the bytes of the frame stay for the next holder, the reader thread.
    reader->left = true;
    return true;
  }
  if (pull == Reader::Pull::kExpired) SetEndReason(PartWaitError("A session frame", reader->frame_wait_ms));
  return false;
}

bool SessionImpl::ReadFrame(Reader* reader) {
  if (reader->rest) {
    reader->rest = false;
    std::shared_ptr<Channel> channel = std::move(reader->rest_channel);
    std::shared_ptr<ChannelBuffer> piece = std::move(reader->rest_buffer);
    return ReadData(reader, std::move(channel), reader->rest_left, std::move(piece), reader->rest_present);
  }
  const Reader::Pull header = reader->Fill(kFrameHeaderSize);
  if (header != Reader::Pull::kBytes) return Stopped(reader, static_cast<int>(header));
  return HandleFrame(reader, LoadLE16(reader->ahead + reader->begin), LoadLE32(reader->ahead + reader->begin + 2));
}

bool SessionImpl::AwaitData(Channel& channel, bool (*news)(const Channel&)) {
  Reader* const r = reading_.get();
  if (r == nullptr || r->carrier_fd == -1 || t_reading_session == this) return false;
  if (!CarrierTurnScope::Active()) {
    r->NeedReader();
    return false;
  }
  // Inside a read of what the peer began (network/part_wait.h) the wait is bounded.
  const int bound = CurrentPartWait();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(bound, 0));
  std::unique_lock<std::mutex> hold(r->lock);
  bool waited = false;
  for (;;) {
    if (r->ended || r->stop.load()) return waited;
    if (news(channel)) {
      // A caller handed the turn that leaves without it passes it on.
      if (waited && r->turn == Reader::Turn::kFree) r->PassOn();
      return true;
    }
    if (r->turn == Reader::Turn::kFree && !r->HandedOn()) break;
    // Another holds the turn: it delivers this channel's frames, or passes the turn on. The reader
    // thread lets it go.
    r->waiting.push_back(&channel);
    r->waiters.fetch_add(1);
    const bool ask = r->turn == Reader::Turn::kReader;
    hold.unlock();
    if (ask) r->Wake();
    const bool woken = bound < 0 ? channel.WaitForData() : channel.WaitForData(RemainingMs(deadline));
    hold.lock();
    r->waiting.erase(std::find(r->waiting.begin(), r->waiting.end(), &channel));
    r->waiters.fetch_sub(1);
    waited = true;
    if (!woken && std::chrono::steady_clock::now() >= deadline) {
      NotePartWaitExpired();
      if (r->turn == Reader::Turn::kFree) r->PassOn();
      return true;
    }
  }
  r->turn = Reader::Turn::kCaller;
  r->lent = true;
  r->holder = &channel;
  hold.unlock();
  bool go_on = true;
  {
    ReadingScope reading;
    reading.Enter(this);
    try {
      while (go_on && !r->HandedOn() && AwaitFrame(r, [&] { return news(channel); }, bound < 0 ? -1 : RemainingMs(deadline)))
        go_on = ReadFrame(r);
      if (bound >= 0 && std::chrono::steady_clock::now() >= deadline && !news(channel)) NotePartWaitExpired();
    } catch (const Common::Error& error) {
      Common::TraceError(3, error);
      go_on = false;
    } catch (const std::bad_alloc&) {
      Common::TraceError(3, NotEnoughMemory(VELRUN_TAG(9)));
      go_on = false;
    }
  }
  hold.lock();
  r->holder = nullptr;
  r->turn = Reader::Turn::kFree;
  // A frame that ends the session ends it on the reader thread, as any other.
  if (!go_on) r->ended = true;
  r->PassOn();
  return true;
}

void SessionImpl::WakeHolder() {
  if (reading_ != nullptr) reading_->Wake();
}

bool SessionImpl::CallerReads() {
  if (reading_ == nullptr) return false;
  std::lock_guard<std::mutex> hold(reading_->lock);
  return reading_->turn == Reader::Turn::kCaller;
}

bool SessionImpl::HandleFrame(Reader* reader, uint16_t type, uint32_t length) {
  if (reader->holder != nullptr &&
      (type == kFrameSessionClose || type == kFrameChannelOpen || type == kFrameChannelRemove)) {
    // Their callbacks (the acceptor's, the empty check's, the status's) run on the reader thread.
    reader->held = true;
    return true;
  }
  if (type == kFrameSessionClose) return false;
  if (type == kFrameChannelData) return HandleData(reader, length);
  if (length > kControlBodyLimit) return false;
  // The body is taken once it is whole.
  const Reader::Pull whole = reader->Fill(kFrameHeaderSize + length);
  if (whole != Reader::Pull::kBytes) return Stopped(reader, static_cast<int>(whole));
  uint8_t body[kControlBodyLimit];
  std::memcpy(body, reader->ahead + reader->begin + kFrameHeaderSize, length);
  reader->begin += kFrameHeaderSize + length;
  // Bodies shorter than the ids they carry end the session.
  switch (type) {
    case kFrameChannelOpen:
      if (length < 4) return false;
      HandleOpen(LoadLE32(body), body + 4, length - 4);
      return true;
    case kFrameChannelAccept:
      if (length < 8) return false;
      HandleAccept(LoadLE32(body), LoadLE32(body + 4));
      return true;
    case kFrameChannelShutdown: {
      if (length < 4) return false;
      std::shared_ptr<Channel> channel = FindRemote(LoadLE32(body));
      if (channel != nullptr) channel->OnPeerShutdown();
      return true;
    }
    case kFrameChannelRemove: {
      if (length < 4) return false;
      std::shared_ptr<Channel> channel;
      bool emptied = false;
      {
        std::lock_guard<std::mutex> hold(state_lock_);
        auto found = remote_.find(LoadLE32(body));
        if (found == remote_.end()) return true;
        channel = found->second.lock();
        remote_.erase(found);
        if (channel != nullptr) emptied = local_.erase(channel->Id()) != 0 && local_.empty();
      }
      if (channel != nullptr) channel->Abort();
      if (emptied) RunEmptyCheck();
      return true;
    }
    case kFrameSessionPing:
      return true;
    default:
      return false;
  }
}

bool SessionImpl::HandleData(Reader* reader, uint32_t length) {
  if (length < 4) return false;
  // The header and the channel id are taken together, once both are in.
  const Reader::Pull head = reader->Fill(kFrameHeaderSize + 4);
  if (head != Reader::Pull::kBytes) return Stopped(reader, static_cast<int>(head));
  const uint32_t id = LoadLE32(reader->ahead + reader->begin + kFrameHeaderSize);
  reader->begin += kFrameHeaderSize + 4;
  std::shared_ptr<Channel> channel = FindRemote(id);
  if (channel != nullptr && !channel->Accepts()) channel.reset();
  return ReadData(reader, std::move(channel), length - 4, nullptr, 0);
}

bool SessionImpl::ReadData(Reader* reader, std::shared_ptr<Channel> channel, uint32_t left,
                           std::shared_ptr<ChannelBuffer> piece, uint32_t present) {
  // A caller that leaves hands the rest of the frame to the reader thread: the channel, what is
  // left, and the piece part-way filled.
  const auto hand_on = [&](std::shared_ptr<ChannelBuffer> buffer, uint32_t filled) {
    reader->rest = true;
    reader->rest_channel = std::move(channel);
    reader->rest_left = left;
    reader->rest_buffer = std::move(buffer);
    reader->rest_present = filled;
    return true;
  };
  // The body goes into bounded buffers as its bytes arrive, whatever length the frame claims.
  while (left > 0) {
    std::shared_ptr<ChannelBuffer> buffer = std::move(piece);
    uint32_t size;
    if (buffer != nullptr) {
      size = buffer->length;
      // A piece of a channel that ended meanwhile takes no more of its bytes.
      if (channel == nullptr || !channel->Accepts()) {
        channel.reset();
        buffer.reset();
        left -= present;
        present = 0;
        continue;
      }
    } else {
      size = std::min(left, kChannelBufferLimit);
      present = 0;
      if (channel != nullptr) {
        if (reader->holder != nullptr && (Full(*channel) || reader->holder->LeavesTurn())) {
          // A caller never waits for room (the bytes may be its own to read), and one that is to
          // leave leaves: the reader thread goes on with the frame.
          return hand_on(nullptr, 0);
        }
        const Room room = WaitForRoom(*channel);
        if (room == Room::kSessionStalled) return false;
        // The rest of the frame of an ended channel is dropped.
        if (room == Room::kChannelGone) channel.reset();
      }
      if (channel == nullptr) {
        uint8_t scratch[4096];
        uint32_t n = 0;
        const Reader::Pull pulled = reader->Take(scratch, std::min<uint32_t>(size, sizeof(scratch)), &n);
        if (pulled == Reader::Pull::kLeave && reader->holder != nullptr) return hand_on(nullptr, 0);
        if (pulled != Reader::Pull::kBytes) return Stopped(reader, static_cast<int>(pulled));
        left -= n;
        continue;
      }
      buffer = allocator_->Allocate(size);
      if (buffer == nullptr) {
        Common::TraceError(3, NotEnoughMemory(VELRUN_TAG(3)));
        return false;
      }
      channel->Append(buffer);
    }
    // The channel's receive is woken when the frame is in, and before that only when the carrier
    // had no more bytes (the reader would wait for them) or the reader waits for room: not for each
    // piece of a frame whose bytes are there.
    const bool last = left == size;
    while (present < size) {
      uint32_t n = 0;
      const Reader::Pull pulled = reader->Take(buffer->Data() + present, size - present, &n);
      if (pulled == Reader::Pull::kLeave && reader->holder != nullptr) {
        channel->Announce();
        return hand_on(std::move(buffer), present);
      }
      if (pulled != Reader::Pull::kBytes) {
        channel->WakeReceiver();
        return Stopped(reader, static_cast<int>(pulled));
      }
      present += n;
      channel->Deliver(buffer.get(), present, (last && present == size) || reader->Drained());
    }
    left -= size;
  }
  return true;
}

bool SessionImpl::Full(const Channel& channel) const {
  return channel.Unread() >= channel_limit_ || unread_.load() >= session_limit_;
}

SessionImpl::Room SessionImpl::WaitForRoom(Channel& channel) {
  const auto full = [&] { return Full(channel); };
  if (!full()) return Room::kRoom;
  // What this channel holds may not have been announced yet (Deliver wakes at frame ends).
  channel.Announce();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stall_wait_ms_);
  {
    std::unique_lock<std::mutex> hold(room_lock_);
    // Set before the counters are looked at: a drain after the look wakes the wait.
    reader_waits_.store(true);
    bool room = false;
    for (;;) {
      if (closed_.load() || !channel.Accepts()) {
        reader_waits_.store(false);
        return Room::kChannelGone;
      }
      if (!full()) {
        room = true;
        break;
      }
      if (room_.wait_until(hold, deadline) == std::cv_status::timeout) {
        room = !full();
        break;
      }
    }
    reader_waits_.store(false);
    if (room) return Room::kRoom;
  }
  char text[256];
  if (channel.Unread() >= channel_limit_) {
    std::snprintf(text, sizeof text,
                  "Channel %u held %llu unread bytes, its bound %s=%llu, and nothing was read for %u ms: "
                  "the channel is ended.",
                  channel.Id(), static_cast<unsigned long long>(channel.Unread()), kChannelBufferLimitSetting,
                  static_cast<unsigned long long>(channel_limit_), stall_wait_ms_);
    Common::Error error = Common::Error::CreateWithAnsiText(VELRUN_TAG(5), kErrorNetwork, text);
    Common::TraceError(3, error.AddWin32CauseAt(VELRUN_TAG(6), kErrorNotEnoughQuota));
    channel.EndOverBound();
    return Room::kChannelGone;
  }
  std::snprintf(text, sizeof text,
                "The session's channels held %llu unread bytes, its bound %s=%llu, and nothing was read for %u "
                "ms: the session is closed.",
                static_cast<unsigned long long>(unread_.load()), kSessionBufferLimitSetting,
                static_cast<unsigned long long>(session_limit_), stall_wait_ms_);
  Common::Error error = Common::Error::CreateWithAnsiText(VELRUN_TAG(7), kErrorNetwork, text);
  Common::TraceError(3, error.AddWin32CauseAt(VELRUN_TAG(8), kErrorNotEnoughQuota));
  return Room::kSessionStalled;
}

void SessionImpl::Drained(uint64_t bytes) {
  unread_.fetch_sub(bytes);
  if (reader_waits_.load()) WakeReader();
}

void SessionImpl::WakeReader() {
  { std::lock_guard<std::mutex> hold(room_lock_); }
  room_.notify_all();
}

void SessionImpl::HandleOpen(uint32_t opener, const uint8_t* data, size_t length) {
  if (closed_.load()) return;
  std::unique_ptr<ChannelProxy> proxy;
  uint32_t id;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    id = NextId();
    if (id == 0) return;
    proxy = NewChannel(id);
    remote_[opener] = local_[id];
  }
  Channel* channel = proxy->GetChannel();
  channel->SetPeerId(opener);
  channel->Establish();
  uint8_t ids[8];
  StoreLE32(ids, id);
  StoreLE32(ids + 4, opener);
  if (!WriteFrame(kFrameChannelAccept, ids, 8)) {
    Forget(id, opener);
    channel->Abort();
    return;
  }
  if (acceptor_ != nullptr) acceptor_->OnChannel(this, std::move(proxy), data, length);
}

void SessionImpl::HandleAccept(uint32_t acceptor, uint32_t opener) {
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    auto found = local_.find(opener);
    if (found == local_.end()) return;
    channel = found->second.lock();
    if (channel != nullptr) remote_[acceptor] = channel;
  }
  if (channel != nullptr) {
    channel->SetPeerId(acceptor);
    channel->Establish();
    channel->SignalOpened();
  }
  // Closed before this accept (also while it was being established): its queue and removal go now.
  FinishQueuedClose(opener, acceptor);
}

void SessionImpl::QueueClose(uint32_t id, std::deque<std::shared_ptr<ChannelBuffer>> queued) {
  std::lock_guard<std::mutex> hold(state_lock_);
  if (!closed_.load()) closing_[id] = std::move(queued);
}

void SessionImpl::FinishQueuedClose(uint32_t id, uint32_t peer_id) {
  std::deque<std::shared_ptr<ChannelBuffer>> queued;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    auto found = closing_.find(id);
    if (found == closing_.end()) return;
    queued.swap(found->second);
    closing_.erase(found);
  }
  // After the first failed write the rest is dropped unsent.
  bool written = true;
  for (std::shared_ptr<ChannelBuffer>& buffer : queued) {
    if (written) written = WriteBuffer(id, std::move(buffer));
  }
  queued.clear();
  Forget(id, peer_id);
  if (!closed_.load()) WriteId(kFrameChannelRemove, id);
}

std::shared_ptr<Channel> SessionImpl::FindRemote(uint32_t peer_id) {
  std::lock_guard<std::mutex> hold(state_lock_);
  auto found = remote_.find(peer_id);
  return found == remote_.end() ? nullptr : found->second.lock();
}

uint32_t SessionImpl::NextId() {
  if (last_id_ >= kLastId) return 0;
  return ++last_id_;
}

std::unique_ptr<ChannelProxy> SessionImpl::NewChannel(uint32_t id) {
  std::shared_ptr<Channel> channel = std::make_shared<Channel>(shared_from_this(), id);
  local_[id] = channel;
  return std::unique_ptr<ChannelProxy>(new ChannelProxy(std::move(channel)));
}

std::unique_ptr<ChannelProxy> SessionImpl::OpenChannel(const void* data, uint32_t length, bool wait) {
  std::unique_ptr<ChannelProxy> proxy;
  uint32_t id;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    if (closed_.load()) return nullptr;
    id = NextId();
    if (id == 0) return nullptr;
    proxy = NewChannel(id);
  }
  uint8_t own[4];
  StoreLE32(own, id);
  if (closed_.load() || !WriteFrame(kFrameChannelOpen, own, 4, data, length)) return nullptr;
  if (!wait) return proxy;
  // A channel that did not open goes with its proxy.
  if (!proxy->GetChannel()->WaitOpened()) return nullptr;
  return proxy;
}

void SessionImpl::AddOnEmptyCallback(OnEmptyCallback* callback) {
  std::lock_guard<std::mutex> hold(callback_lock_);
  on_empty_.push_back(callback);
}

void SessionImpl::RemoveOnEmptyCallback(OnEmptyCallback* callback) {
  std::unique_lock<std::mutex> hold(callback_lock_);
  auto found = std::find(on_empty_.begin(), on_empty_.end(), callback);
  if (found != on_empty_.end()) on_empty_.erase(found);
  // The callback's owner may go once this returns: its call on another thread must be over.
  callback_done_.wait(hold, [&] {
    return running_callback_ != callback || running_thread_ == std::this_thread::get_id();
  });
}

void SessionImpl::Interrupt() {
  if (reading_ != nullptr) {
    // A holder waiting for a frame to begin ends its wait as a receive would.
    reading_->stop.store(true);
    reading_->Wake();
    { std::lock_guard<std::mutex> hold(reading_->lock); }
    reading_->reader_wake.notify_all();
  }
  std::shared_ptr<StreamSocket> carrier = carrier_weak_.lock();
  if (carrier != nullptr) carrier->Interrupt();
}

void SessionImpl::Close() {
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    if (closed_.exchange(true)) return;
  }
  // A reader waiting for room ends its wait.
  WakeReader();
  std::shared_ptr<StatusCallback> status;
  {
    std::lock_guard<std::mutex> hold(thread_lock_);
    status.swap(status_);
  }
  if (status != nullptr) status->OnClosed(this);
  WriteCloseFrame();
  // Writers waiting for a peer that reads nothing fail, and the carrier ends.
  EndCarrier();
  AbortAll();
  Interrupt();
  JoinReader();
}

void SessionImpl::WriteCloseFrame() {
  {
    std::lock_guard<std::mutex> hold(out_lock_);
    // Never behind a writer: the peer then reads the end instead.
    if (turn_taken_) return;
    turn_taken_ = true;
  }
  std::shared_ptr<StreamSocket> carrier = carrier_weak_.lock();
  // What the reader queued goes first, and neither waits long for room the peer does not make.
  const PartWaitScope bound(kCloseFrameWaitMs);
  bool ok = Flush(carrier.get(), carrier != nullptr);
  if (ok) {
    uint8_t header[kFrameHeaderSize];
    StoreLE16(header, kFrameSessionClose);
    StoreLE32(header + 2, 0);
    ok = carrier->Send(header, sizeof header, nullptr, 0, nullptr, 0);
  }
  ReleaseTurn(carrier.get(), ok);
}

void SessionImpl::EndCarrier() {
  std::shared_ptr<StreamSocket> carrier = carrier_weak_.lock();
  if (carrier == nullptr) return;
  // The interrupt first: a shutdown may itself wait for a writer's lock (TLS).
  carrier->Interrupt();
  carrier->Shutdown();
}

void SessionImpl::JoinReader() {
  Common::ThreadAccessorPtr reader;
  {
    std::lock_guard<std::mutex> hold(thread_lock_);
    reader = std::move(reader_);
  }
  // A caller holding the read turn (on a callback) does not wait: the reader waits for it.
  if (reader != nullptr && reader->GetThreadId() != 0 && reader->GetThreadId() != Common::CurrentThreadId() &&
      t_reading_session != this)
    reader->Wait();
}

bool SessionImpl::Ping() {
  {
    std::lock_guard<std::mutex> hold(out_lock_);
    if (turn_taken_) return true;
  }
  if (closed_.load()) return false;
  uint8_t zero[4] = {};
  return WriteFrame(kFrameSessionPing, zero, 4);
}

void SessionImpl::SetEndReason(const Common::Error& reason) {
  std::lock_guard<std::mutex> hold(state_lock_);
  if (!end_reason_) end_reason_ = reason;
}

Common::Error SessionImpl::EndReason() {
  std::lock_guard<std::mutex> hold(state_lock_);
  return end_reason_;
}

void SessionImpl::EndByReader() {
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    if (closed_.exchange(true)) {
      carrier_.reset();
      return;
    }
  }
  std::shared_ptr<StatusCallback> status;
  {
    std::lock_guard<std::mutex> hold(thread_lock_);
    status.swap(status_);
  }
  if (status != nullptr) status->OnClosed(this);
  // Writers blocked on the carrier (a peer that reads nothing) fail, and the peer reads the end
  // now, whoever still holds the carrier; what the channels held goes with them.
  EndCarrier();
  AbortAll();
  carrier_.reset();
}

void SessionImpl::AbortAll() {
  bool removed = false;
  std::unique_lock<std::mutex> hold(state_lock_);
  while (!local_.empty()) {
    std::shared_ptr<Channel> channel = local_.begin()->second.lock();
    local_.erase(local_.begin());
    removed = true;
    hold.unlock();
    if (channel != nullptr) channel->Abort();
    channel.reset();
    hold.lock();
  }
  remote_.clear();
  std::map<uint32_t, std::deque<std::shared_ptr<ChannelBuffer>>> closing;
  closing.swap(closing_);
  hold.unlock();
  closing.clear();
  if (removed) RunEmptyCheck();
}

void SessionImpl::RunEmptyCheck() {
  std::lock_guard<std::recursive_mutex> serial(empty_run_lock_);
  std::unique_lock<std::mutex> hold(callback_lock_);
  const std::vector<OnEmptyCallback*> callbacks = on_empty_;
  OnEmptyCallback* const outer = running_callback_;  // a check run from inside a callback
  const std::thread::id outer_thread = running_thread_;
  for (OnEmptyCallback* callback : callbacks) {
    if (std::find(on_empty_.begin(), on_empty_.end(), callback) == on_empty_.end()) continue;
    running_callback_ = callback;
    running_thread_ = std::this_thread::get_id();
    hold.unlock();
    callback->OnEmpty();
    hold.lock();
    running_callback_ = outer;
    running_thread_ = outer_thread;
    callback_done_.notify_all();
  }
}

void SessionImpl::Forget(uint32_t id, uint32_t peer_id) {
  bool emptied;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    emptied = local_.erase(id) != 0 && local_.empty();
    if (peer_id != 0) remote_.erase(peer_id);
  }
  if (emptied) RunEmptyCheck();
}

bool SessionImpl::WriteFrame(uint16_t type, const void* data1, uint32_t length1, const void* data2,
                             uint32_t length2, const void* data3, uint32_t length3, const void* data4,
                             uint32_t length4) {
  uint8_t header[kFrameHeaderSize];
  StoreLE16(header, type);
  StoreLE32(header + 2, length1 + length2 + length3 + length4);
  return SendFrame({{header, sizeof(header)}, {data1, length1}, {data2, length2}, {data3, length3}, {data4, length4}},
                   nullptr);
}

bool SessionImpl::WriteData(uint32_t id, const void* data1, uint32_t length1, const void* data2, uint32_t length2,
                            const void* data3, uint32_t length3) {
  const uint64_t body = uint64_t{4} + length1 + length2 + length3;
  if (body > 0xFFFFFFFFu) return false;
  // Header and id in one piece, so that one carrier send takes a frame of up to two data pieces.
  uint8_t head[kFrameHeaderSize + 4];
  StoreLE16(head, kFrameChannelData);
  StoreLE32(head + 2, static_cast<uint32_t>(body));
  StoreLE32(head + 6, id);
  return SendFrame({{head, sizeof(head)}, {data1, length1}, {data2, length2}, {data3, length3}}, nullptr);
}

bool SessionImpl::WriteBuffer(uint32_t id, std::shared_ptr<ChannelBuffer> buffer) {
  uint8_t head[kFrameHeaderSize + 4];
  StoreLE16(head, kFrameChannelData);
  StoreLE32(head + 2, 4 + buffer->length);
  StoreLE32(head + 6, id);
  return SendFrame({{head, sizeof(head)}}, std::move(buffer));
}

bool SessionImpl::SendFrame(std::initializer_list<Piece> pieces, std::shared_ptr<ChannelBuffer> body) {
  if (t_reading_session == this) {
    Outgoing frame;
    size_t total = 0;
    for (const Piece& piece : pieces) total += piece.length;
    frame.bytes.reserve(total);
    for (const Piece& piece : pieces) {
      const uint8_t* bytes = static_cast<const uint8_t*>(piece.data);
      if (piece.length != 0) frame.bytes.insert(frame.bytes.end(), bytes, bytes + piece.length);
    }
    frame.body = std::move(body);
    return Post(std::move(frame));
  }
  // The carrier takes three pieces per send: the header and two more, then the rest.
  Piece parts[6];
  size_t count = 0;
  for (const Piece& piece : pieces) {
    if (piece.length != 0 && count < 5) parts[count++] = piece;
  }
  if (body != nullptr && body->length != 0) parts[count++] = {body->Data(), body->length};
  TakeTurn();
  std::shared_ptr<StreamSocket> carrier = carrier_weak_.lock();
  bool ok = Flush(carrier.get(), carrier != nullptr);
  for (size_t at = 0; ok && at < count; at += 3) {
    const Piece none{nullptr, 0};
    const Piece& b = at + 1 < count ? parts[at + 1] : none;
    const Piece& c = at + 2 < count ? parts[at + 2] : none;
    ok = carrier->Send(parts[at].data, parts[at].length, b.data, b.length, c.data, c.length);
  }
  ReleaseTurn(carrier.get(), ok);
  return ok;
}

bool SessionImpl::Post(Outgoing frame) {
  std::shared_ptr<StreamSocket> carrier = carrier_weak_.lock();
  if (carrier == nullptr) return false;
  std::unique_lock<std::mutex> hold(out_lock_);
  if (!turn_taken_ && !writer_stop_ && outgoing_.empty()) {
    // Nobody writes and nothing waits: a wake-up of the writer thread is saved whenever the
    // carrier takes the frame at once.
    turn_taken_ = true;
    hold.unlock();
    const uint32_t body_length = frame.body != nullptr ? frame.body->length : 0;
    frame.written = carrier->SendNow(frame.bytes.data(), static_cast<uint32_t>(frame.bytes.size()),
                                     body_length != 0 ? frame.body->Data() : nullptr, body_length);
    hold.lock();
    turn_taken_ = false;
    const bool waiters = turn_waiters_ != 0;
    if (frame.written == frame.bytes.size() + body_length) {
      hold.unlock();
      if (waiters) turn_free_.notify_one();
      return true;
    }
    // The rest goes first, before anything another holder of the turn writes.
    outgoing_.push_back(std::move(frame));
    if (waiters) turn_free_.notify_one();
  } else {
    outgoing_.push_back(std::move(frame));
    // A holder of the turn writes the frame before it lets the turn go; else the writer thread does.
    if (turn_taken_ || writer_stop_) return true;
  }
  if (!writer_.joinable()) {
    try {
      writer_ = std::thread(&SessionImpl::WriterMain, this);
    } catch (const std::system_error&) {
      // The frame waits for the next sender.
      Common::TraceError(3, NotEnoughMemory(VELRUN_TAG(4)));
      return true;
    }
  }
  writer_wake_.notify_one();
  return true;
}

void SessionImpl::TakeTurn() {
  std::unique_lock<std::mutex> hold(out_lock_);
  if (turn_taken_) {
    ++turn_waiters_;
    turn_free_.wait(hold, [this] { return !turn_taken_; });
    --turn_waiters_;
  }
  turn_taken_ = true;
}

bool SessionImpl::Flush(StreamSocket* carrier, bool ok) {
  std::unique_lock<std::mutex> hold(out_lock_);
  while (!outgoing_.empty()) {
    std::deque<Outgoing> batch;
    batch.swap(outgoing_);
    hold.unlock();
    for (const Outgoing& frame : batch) {
      if (!ok) break;
      // What is left of the frame: the rest of `bytes`, then of the body.
      const uint64_t head_size = frame.bytes.size();
      const uint64_t head_done = std::min(frame.written, head_size);
      const uint64_t body_done = frame.written - head_done;
      const uint8_t* body = frame.body != nullptr ? frame.body->Data() + body_done : nullptr;
      const uint32_t body_length = frame.body != nullptr ? static_cast<uint32_t>(frame.body->length - body_done) : 0;
      ok = carrier->Send(frame.bytes.data() + head_done, static_cast<uint32_t>(head_size - head_done), body,
                         body_length, nullptr, 0);
    }
    batch.clear();
    hold.lock();
  }
  return ok;
}

void SessionImpl::ReleaseTurn(StreamSocket* carrier, bool ok) {
  std::unique_lock<std::mutex> hold(out_lock_);
  while (!outgoing_.empty()) {
    hold.unlock();
    ok = Flush(carrier, ok);
    hold.lock();
  }
  turn_taken_ = false;
  // Nothing is left queued, so only a waiting sender has a reason to wake; each release wakes the
  // next one.
  const bool waiters = turn_waiters_ != 0;
  hold.unlock();
  if (waiters) turn_free_.notify_one();
}

void SessionImpl::WriterMain() {
  std::unique_lock<std::mutex> hold(out_lock_);
  for (;;) {
    // Woken by the reader's Post, or to stop; a frame queued while the turn was taken went out with
    // its holder.
    writer_wake_.wait(hold, [this] { return writer_stop_ || (!turn_taken_ && !outgoing_.empty()); });
    if (writer_stop_) return;
    turn_taken_ = true;
    hold.unlock();
    {
      std::shared_ptr<StreamSocket> carrier = carrier_weak_.lock();
      ReleaseTurn(carrier.get(), carrier != nullptr);
    }
    hold.lock();
  }
}

void SessionImpl::StopWriter() {
  {
    std::lock_guard<std::mutex> hold(out_lock_);
    writer_stop_ = true;
  }
  writer_wake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

bool SessionImpl::WriteId(uint16_t type, uint32_t id) {
  uint8_t body[4];
  StoreLE32(body, id);
  return WriteFrame(type, body, 4);
}

}  // namespace Network
