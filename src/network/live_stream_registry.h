// Network::LiveStreamRegistry: the process-wide set of interruptible TCP streams and pipe streams
// that are alive. Unloading the module waits until it is empty, up to the bound of the setting
// VELRUN_STREAM_UNLOAD_WAIT_MS (milliseconds, default 10000); the streams still alive then are
// traced. Thread-safe.
#ifndef VELRUN_NETWORK_LIVE_STREAM_REGISTRY_H_
#define VELRUN_NETWORK_LIVE_STREAM_REGISTRY_H_

#include <cstddef>
#include <cstdint>

namespace Network {

class StreamSocket;

constexpr char kStreamUnloadWaitSetting[] = "VELRUN_STREAM_UNLOAD_WAIT_MS";

class LiveStreamRegistry {
 public:
  // The process-wide registry; never destroyed, so streams may go after static destruction.
  static LiveStreamRegistry& Instance();

  void Add(StreamSocket* stream);
  void Remove(StreamSocket* stream);
  size_t Count();

  // True when the set became empty within `milliseconds`; otherwise the streams still alive are
  // traced at level 3 and the answer is false.
  bool WaitUntilEmpty(uint32_t milliseconds);
  // The wait at unload, bounded by the setting.
  static uint32_t UnloadWaitMilliseconds();

 private:
  LiveStreamRegistry() = default;
  struct State;
  State* state();
};

}  // namespace Network

#endif  // VELRUN_NETWORK_LIVE_STREAM_REGISTRY_H_
