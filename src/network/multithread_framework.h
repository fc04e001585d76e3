// Network::MultithreadFramework: a started/stopped state that several threads may try to change
// at once. Every change is a compare-and-swap, so exactly one caller performs it; derived classes
// refuse or carry out a change through the four hooks. Start and Stop never throw.
#ifndef VELRUN_NETWORK_MULTITHREAD_FRAMEWORK_H_
#define VELRUN_NETWORK_MULTITHREAD_FRAMEWORK_H_

#include <atomic>
#include <cstdint>
#include <functional>

namespace Network {

class MultithreadFramework {
 public:
  static constexpr uint32_t kStopped = 0;
  static constexpr uint32_t kStarted = 1;

  // Swaps the state from `from` to `to`; false when it was not `from`.
  using StateSwap = std::function<bool(uint32_t from, uint32_t to)>;

  MultithreadFramework() = default;
  MultithreadFramework(const MultithreadFramework&) = delete;
  MultithreadFramework& operator=(const MultithreadFramework&) = delete;
  // Stops the object when it is started, with this class's own hooks.
  virtual ~MultithreadFramework();

  // CanStart, the change to started, then OnStart; an OnStart that answers false changes the state
  // back. False when refused, when another thread started first, or when OnStart failed.
  bool Start(void* argument);
  // The same for stopping, with CanStop and OnStop.
  bool Stop(void* argument);
  // ChangeState with the compare-and-swap on the state word.
  bool SetState(uint32_t target);
  uint32_t GetState() const { return state_.load(); }

 protected:
  virtual bool CanStart(void* argument) { return (void)argument, true; }
  virtual bool CanStop(void* argument) { return (void)argument, true; }
  virtual bool OnStart(void* argument) { return (void)argument, true; }
  virtual bool OnStop(void* argument) { return (void)argument, true; }
  // Stopped to started, or started to stopped, through `swap`; anything else is refused.
  virtual bool ChangeState(const StateSwap& swap, uint32_t target);

 private:
  std::atomic<uint32_t> state_{kStopped};
};

}  // namespace Network

#endif  // VELRUN_NETWORK_MULTITHREAD_FRAMEWORK_H_
