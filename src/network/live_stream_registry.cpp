#include "network/live_stream_registry.h"

#include <condition_variable>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <set>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "network/network_error.h"

namespace Network {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("network/live_stream_registry.cpp");
constexpr uint32_t kDefaultUnloadWait = 10000;

// Waits for the last stream when the module unloads (static destruction).
struct UnloadWait {
  ~UnloadWait() { LiveStreamRegistry::Instance().WaitUntilEmpty(LiveStreamRegistry::UnloadWaitMilliseconds()); }
} g_unload_wait;

}  // namespace

struct LiveStreamRegistry::State {
  std::mutex mutex;
  std::condition_variable empty;
  std::set<StreamSocket*> streams;
};

LiveStreamRegistry& LiveStreamRegistry::Instance() {
  static LiveStreamRegistry* registry = new LiveStreamRegistry();
  return *registry;
}

LiveStreamRegistry::State* LiveStreamRegistry::state() {
  static State* state = new State();
  return state;
}

void LiveStreamRegistry::Add(StreamSocket* stream) {
  State* s = state();
  std::lock_guard<std::mutex> hold(s->mutex);
  s->streams.insert(stream);
}

void LiveStreamRegistry::Remove(StreamSocket* stream) {
  State* s = state();
  std::lock_guard<std::mutex> hold(s->mutex);
  if (s->streams.erase(stream) != 0 && s->streams.empty()) s->empty.notify_all();
}

size_t LiveStreamRegistry::Count() {
  State* s = state();
  std::lock_guard<std::mutex> hold(s->mutex);
  return s->streams.size();
}

bool LiveStreamRegistry::WaitUntilEmpty(uint32_t milliseconds) {
  State* s = state();
  std::unique_lock<std::mutex> hold(s->mutex);
  if (s->empty.wait_for(hold, std::chrono::milliseconds(milliseconds), [s] { return s->streams.empty(); }))
    return true;
  const unsigned int left = static_cast<unsigned int>(s->streams.size());
  hold.unlock();
  Common::TraceError(3, Common::Error::CreateWithText(
                            VELRUN_TAG(1), kErrorNetwork,
                            Core::FormatTokens(Common::CatalogueText(Common::Msg::NetworkStreamsStillOpen), left)));
  return false;
}

uint32_t LiveStreamRegistry::UnloadWaitMilliseconds() {
  const char* setting = std::getenv(kStreamUnloadWaitSetting);
  if (setting == nullptr || *setting == '\0') return kDefaultUnloadWait;
  char* end = nullptr;
  const unsigned long value = std::strtoul(setting, &end, 10);
  if (*end != '\0' || value > 0xFFFFFFFFul) return kDefaultUnloadWait;
  return static_cast<uint32_t>(value);
}

}  // namespace Network
