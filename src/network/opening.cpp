#include "network/opening.h"

#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

#include "common/message_catalogue.h"
#include "common/system_messages.h"
#include "common/text.h"
#include "common/token_replacer.h"
#include "common/wait_setting.h"
#include "network/io_wait.h"

namespace Network {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("network/opening.cpp");
constexpr uint32_t kErrorConnectionAborted = 1236;  // ERROR_CONNECTION_ABORTED

struct ThreadOpening {
  int wait_ms = -1;  // -1: the thread's waits are not bounded
  // The opening's end, wait_ms after its outermost scope began: its waits together take no longer.
  std::chrono::steady_clock::time_point deadline;
  const char* step = nullptr;
  std::shared_ptr<OpenCancel> cancel;
  // What ended a wait since the outermost scope began.
  const char* timed_out_step = nullptr;
  int timed_out_wait = 0;
  bool cancelled = false;
  const char* cancelled_step = nullptr;
  const char* lost_step = nullptr;
};

thread_local ThreadOpening t_opening;

int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  // Rounded up: a wait never ends before its deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : left >= INT_MAX ? INT_MAX : static_cast<int>(left);
}

const char* StepName(const char* step) { return step != nullptr ? step : "the connection's opening"; }

}  // namespace

uint32_t OpenWaitMilliseconds() { return Common::ReadBoundWaitSetting(kOpenWaitSetting, kDefaultOpenWaitMs); }

OpenCancel::OpenCancel() : fd_(CreateInterruptDescriptor()) {}

OpenCancel::~OpenCancel() {
  if (fd_ != -1) ::close(fd_);
}

void OpenCancel::Cancel() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  if (fd_ != -1) SignalInterruptDescriptor(fd_);
  for (auto& entry : callbacks_) entry.second();
}

bool OpenCancel::IsCancelled() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return cancelled_;
}

int OpenCancel::AddCallback(std::function<void()> call) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (cancelled_) call();
  const int id = ++next_id_;
  callbacks_.emplace(id, std::move(call));
  return id;
}

void OpenCancel::RemoveCallback(int id) {
  std::lock_guard<std::mutex> hold(mutex_);
  callbacks_.erase(id);
}

OpenCancelScope::OpenCancelScope(std::shared_ptr<OpenCancel> cancel) : previous_(std::move(t_opening.cancel)) {
  t_opening.cancel = std::move(cancel);
}

OpenCancelScope::~OpenCancelScope() { t_opening.cancel = std::move(previous_); }

std::shared_ptr<OpenCancel> CurrentOpenCancel() { return t_opening.cancel; }

OpeningScope::OpeningScope(const char* step)
    : previous_step_(t_opening.step), outermost_(t_opening.wait_ms < 0) {
  if (outermost_) {
    const uint32_t wait = OpenWaitMilliseconds();
    t_opening.wait_ms = static_cast<int>(wait > INT_MAX ? INT_MAX : wait);
    t_opening.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(t_opening.wait_ms);
    t_opening.timed_out_step = nullptr;
    t_opening.cancelled = false;
    t_opening.cancelled_step = nullptr;
    t_opening.lost_step = nullptr;
  }
  t_opening.step = step;
}

OpeningScope::~OpeningScope() {
  t_opening.step = previous_step_;
  if (outermost_) t_opening.wait_ms = -1;
}

OpeningPause::OpeningPause()
    : previous_wait_(static_cast<uint32_t>(t_opening.wait_ms)), previous_deadline_(t_opening.deadline) {
  t_opening.wait_ms = -1;
}

OpeningPause::~OpeningPause() {
  t_opening.wait_ms = static_cast<int>(previous_wait_);
  t_opening.deadline = previous_deadline_;
}

bool CurrentOpeningLimits(OpeningLimits* limits) {
  const ThreadOpening& state = t_opening;
  if (state.wait_ms < 0 && state.cancel == nullptr) return false;
  limits->milliseconds = state.wait_ms < 0 ? -1 : MillisecondsUntil(state.deadline);
  limits->cancel_fd = state.cancel != nullptr ? state.cancel->Descriptor() : -1;
  return true;
}

void NoteOpeningTimeout() {
  if (t_opening.timed_out_step != nullptr) return;
  t_opening.timed_out_step = StepName(t_opening.step);
  t_opening.timed_out_wait = t_opening.wait_ms;
}

void NoteOpeningCancelled() {
  if (t_opening.cancelled) return;
  t_opening.cancelled = true;
  t_opening.cancelled_step = StepName(t_opening.step);
}

void NoteOpeningLost() {
  if (t_opening.wait_ms < 0 || t_opening.lost_step != nullptr) return;
  t_opening.lost_step = StepName(t_opening.step);
}

Common::Error OpeningTimeoutError(const char* step, uint32_t wait, const char* setting) {
  return Common::Error::CreateWithText(
      VELRUN_TAG(1), Common::HResultFromWin32(Common::Win32::kTimeout),
      Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::NetworkOpeningTimeout),
                         Common::FromUtf8(StepName(step)), Common::FromUtf8(std::to_string(wait)),
                         Common::FromUtf8(setting)));
}

Common::Error OpeningCancelledError(const char* step) {
  return Common::Error::CreateWithText(
      VELRUN_TAG(2), Common::HResultFromWin32(Common::Win32::kCancelled),
      Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::NetworkOpeningCancelled), StepName(step)));
}

Common::Error OpeningLostError(const char* step) {
  return Common::Error::CreateWithText(
      VELRUN_TAG(3), Common::HResultFromWin32(kErrorConnectionAborted),
      Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::NetworkOpeningLost), StepName(step)));
}

bool HasOpeningEnd(const Common::Error& error) {
  for (Common::Error link = error; link; link = link.GetCause()) {
    const Common::LineTag tag = link.GetLineTag();
    if (tag == VELRUN_TAG(1) || tag == VELRUN_TAG(2) || tag == VELRUN_TAG(3)) return true;
  }
  return false;
}

Common::Error OpeningFailure() {
  const ThreadOpening& state = t_opening;
  if (state.timed_out_step != nullptr) {
    return OpeningTimeoutError(state.timed_out_step, static_cast<uint32_t>(state.timed_out_wait), kOpenWaitSetting);
  }
  if (state.cancelled || (state.cancel != nullptr && state.cancel->IsCancelled())) {
    return OpeningCancelledError(state.cancelled ? state.cancelled_step : state.step);
  }
  if (state.lost_step != nullptr) return OpeningLostError(state.lost_step);
  return Common::Error();
}

Common::Error AppendCause(const Common::Error& error, const Common::Error& bottom) {
  if (!error) return bottom;
  std::vector<Common::Error> links;
  for (Common::Error link = error; link; link = link.GetCause()) links.push_back(link);
  Common::Error chain = bottom;
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    Common::Error copy = *it;
    copy.SetCause(chain);
    chain = copy;
  }
  return chain;
}

Common::Error AddOpeningFailure(const Common::Error& error) {
  if (HasOpeningEnd(error)) return error;
  Common::Error failure = OpeningFailure();
  return failure ? AppendCause(error, failure) : error;
}

}  // namespace Network
