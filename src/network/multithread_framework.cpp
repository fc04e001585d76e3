#include "network/multithread_framework.h"

namespace Network {

MultithreadFramework::~MultithreadFramework() {
  if (state_.load() == kStarted) Stop(nullptr);
}

bool MultithreadFramework::Start(void* argument) {
  if (!CanStart(argument) || !SetState(kStarted)) return false;
  if (OnStart(argument)) return true;
  SetState(kStopped);
  return false;
}

bool MultithreadFramework::Stop(void* argument) {
  if (!CanStop(argument) || !SetState(kStopped)) return false;
  if (OnStop(argument)) return true;
  SetState(kStarted);
  return false;
}

bool MultithreadFramework::SetState(uint32_t target) {
  return ChangeState(
      [this](uint32_t from, uint32_t to) { return state_.compare_exchange_strong(from, to); }, target);
}

bool MultithreadFramework::ChangeState(const StateSwap& swap, uint32_t target) {
  const uint32_t state = state_.load();
  if (state == kStopped && target == kStarted) return swap(kStopped, kStarted);
  if (state == kStarted && target == kStopped) return swap(kStarted, kStopped);
  return false;
}

}  // namespace Network
