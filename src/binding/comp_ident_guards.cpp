#include "binding/comp_ident_guards.h"

namespace Binding {
namespace Detail {

// Deletes the mutex, then forgets its address unless a new mutex took the entry meanwhile.
struct CompIdentGuards::MutexReleaser {
  std::shared_ptr<CompIdentGuards> guards;
  Network::SocketAddress address;

  void operator()(std::mutex* mutex) const {
    delete mutex;
    std::lock_guard<std::mutex> hold(guards->lock_);
    auto found = guards->mutexes_.find(address);
    if (found != guards->mutexes_.end() && found->second.expired()) guards->mutexes_.erase(found);
  }
};

std::shared_ptr<CompIdentGuards> CompIdentGuards::Get() {
  static std::mutex creation;
  static std::shared_ptr<CompIdentGuards> guards;
  std::lock_guard<std::mutex> hold(creation);
  if (guards == nullptr) guards = std::make_shared<CompIdentGuards>();
  return guards;
}

std::shared_ptr<std::mutex> CompIdentGuards::Acquire(const Network::SocketAddress& address) {
  std::lock_guard<std::mutex> hold(lock_);
  std::weak_ptr<std::mutex>& entry = mutexes_[address];
  if (std::shared_ptr<std::mutex> live = entry.lock()) return live;
  std::shared_ptr<std::mutex> made(new std::mutex, MutexReleaser{shared_from_this(), address});
  entry = made;
  return made;
}

size_t CompIdentGuards::Size() {
  std::lock_guard<std::mutex> hold(lock_);
  return mutexes_.size();
}

}  // namespace Detail
}  // namespace Binding
