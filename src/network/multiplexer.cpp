#include "network/multiplexer.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "common/error.h"
#include "common/sync.h"
#include "common/trace.h"
#include "network/io_wait.h"
#include "network/network_error.h"

namespace Network {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("network/multiplexer.cpp");

uint64_t NowMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

short PollEventsOf(uint32_t mask) {
  short events = 0;
  if (mask & (kEventRead | kEventAccept | kEventClose)) events |= POLLIN;
  if (mask & (kEventWrite | kEventConnect)) events |= POLLOUT;
  return events;
}

uint32_t NetworkEventsOf(short revents, uint32_t mask) {
  uint32_t events = 0;
  if (revents & (POLLIN | POLLHUP | POLLERR)) events |= kEventRead | kEventAccept;
  if (revents & (POLLHUP | POLLERR | POLLRDHUP)) events |= kEventClose;
  if (revents & (POLLOUT | POLLERR)) events |= kEventWrite | kEventConnect;
  return events & mask;
}

}  // namespace

AsyncMultiplexer::AsyncMultiplexer() : wake_(CreateInterruptDescriptor()) {}

AsyncMultiplexer::~AsyncMultiplexer() {
  Pause();
  if (wake_ != -1) ::close(wake_);
}

bool AsyncMultiplexer::OnOwnThread() const { return thread_id_.load() == Common::CurrentThreadId(); }

bool AsyncMultiplexer::IsRunning() {
  std::lock_guard<std::mutex> hold(control_lock_);
  return thread_ != nullptr && !thread_->TimedWait(0);
}

void AsyncMultiplexer::AddLocked(Socket* socket) {
  if (socket->GetHandle() == -1) return;
  if (std::find(sockets_.begin(), sockets_.end(), socket) != sockets_.end()) return;
  sockets_.push_back(socket);
  polled_stale_ = true;
}

void AsyncMultiplexer::RemoveLocked(Socket* socket) {
  auto found = std::find(sockets_.begin(), sockets_.end(), socket);
  if (found == sockets_.end()) return;
  sockets_.erase(found);
  polled_stale_ = true;
}

void AsyncMultiplexer::Add(Socket* socket) {
  if (OnOwnThread()) {
    AddLocked(socket);
    count_seen_ = sockets_.size();
    return;
  }
  Pause();
  {
    std::lock_guard<std::mutex> hold(set_lock_);
    AddLocked(socket);
    count_seen_ = sockets_.size();
  }
  Resume();
}

void AsyncMultiplexer::Remove(Socket* socket) {
  if (OnOwnThread()) {
    RemoveLocked(socket);
    count_seen_ = sockets_.size();
    return;
  }
  Pause();
  {
    std::lock_guard<std::mutex> hold(set_lock_);
    RemoveLocked(socket);
    count_seen_ = sockets_.size();
  }
  Resume();
}

void AsyncMultiplexer::RemoveAll() {
  if (OnOwnThread()) {
    sockets_.clear();
    polled_stale_ = true;
    count_seen_ = 0;
    return;
  }
  Pause();
  {
    std::lock_guard<std::mutex> hold(set_lock_);
    sockets_.clear();
    polled_stale_ = true;
    count_seen_ = 0;
  }
  Resume();
}

void AsyncMultiplexer::SetTimer(uint32_t milliseconds) {
  const bool own = OnOwnThread();
  if (own) {
    timer_armed_ = true;
    timer_deadline_ = NowMilliseconds() + milliseconds;
    return;
  }
  Pause();
  {
    std::lock_guard<std::mutex> hold(set_lock_);
    timer_armed_ = true;
    timer_deadline_ = NowMilliseconds() + milliseconds;
  }
  Resume();
}

void AsyncMultiplexer::Pause() {
  // On the thread itself (a callback) there is nothing to stop: its changes are made directly.
  if (OnOwnThread()) return;
  std::lock_guard<std::mutex> hold(control_lock_);
  if (pause_count_++ != 0 || thread_ == nullptr) return;
  stop_.store(true);
  SignalInterruptDescriptor(wake_);
  thread_->Wait();
  thread_.reset();
}

void AsyncMultiplexer::Resume() {
  if (OnOwnThread()) return;
  std::lock_guard<std::mutex> hold(control_lock_);
  if (pause_count_ == 0 || --pause_count_ != 0) return;
  if (thread_ != nullptr || count_seen_ == 0) return;
  // A wake left from the last stop must not end the new thread's first wait.
  uint64_t drained;
  while (wake_ != -1 && ::read(wake_, &drained, sizeof(drained)) > 0) {
  }
  stop_.store(false);
  thread_.reset(new Common::Thread(&AsyncMultiplexer::ThreadMain, this));
}

int32_t AsyncMultiplexer::ThreadMain(void* argument) {
  AsyncMultiplexer* self = static_cast<AsyncMultiplexer*>(argument);
  self->thread_id_.store(Common::CurrentThreadId());
  try {
    for (;;) {
      const uint32_t result = self->WaitOne();
      if (result == kServed) continue;
      if (result != kTimerExpired) break;
      self->OnTimer();
    }
  } catch (const Common::Error& error) {
    Common::Error wrapped = Common::Error::Create(VELRUN_TAG(1), kErrorNetwork);
    wrapped.SetCause(error);
    Common::TraceError(3, wrapped);
  }
  self->thread_id_.store(0);
  return 0;
}

uint32_t AsyncMultiplexer::WaitOne() {
  if (sockets_.empty()) return kNothingToWaitFor;
  if (stop_.load()) return kStopRequested;
  for (;;) {
    int timeout = -1;
    if (timer_armed_) {
      const uint64_t now = NowMilliseconds();
      if (now > timer_deadline_) break;
      timeout = static_cast<int>(std::min<uint64_t>(timer_deadline_ - now, 0x7FFFFFFF));
    }
    if (polled_stale_) {
      polled_.clear();
      for (Socket* socket : sockets_) polled_.push_back({socket->GetHandle(), PollEventsOf(socket->GetEventMask()), 0});
      polled_.push_back({wake_, POLLIN, 0});
      polled_stale_ = false;
      if (next_ >= sockets_.size()) next_ = 0;
    }
    const int ready = ::poll(polled_.data(), polled_.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return kNothingToWaitFor;
    }
    if (ready == 0) break;
    if (stop_.load()) return kStopRequested;
    const size_t count = sockets_.size();
    for (size_t step = 0; step < count; ++step) {
      const size_t index = (next_ + step) % count;
      Socket* socket = sockets_[index];
      const uint32_t events = NetworkEventsOf(polled_[index].revents, socket->GetEventMask());
      if (events == 0) continue;
      next_ = index + 1;
      socket->OnNetworkEvents(events);
      return kServed;
    }
    if (polled_.back().revents != 0) {
      uint64_t drained;
      while (::read(wake_, &drained, sizeof(drained)) > 0) {
      }
    }
    if (sockets_.empty()) return kNothingToWaitFor;
  }
  timer_armed_ = false;
  return kTimerExpired;
}

}  // namespace Network
