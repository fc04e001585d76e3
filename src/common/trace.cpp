#include "common/trace.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "common/error.h"

namespace Common {
namespace {

bool StillRegistered(TraceLogic* sink);

// Forwards every call to each registered sink. The sinks are not owned.
class CompositeTraceLogic : public TraceLogic {
 public:
  void Add(TraceLogic* sink) { sinks_.insert(sink); }
  void Remove(TraceLogic* sink) { sinks_.erase(sink); }
  bool Contains(TraceLogic* sink) const { return sinks_.count(sink) != 0; }
  bool IsEmpty() const { return sinks_.empty(); }

  void TraceMessage(int32_t level, int32_t module, int32_t number, const WChar* text) override {
    ForEach([&](TraceLogic* sink) { sink->TraceMessage(level, module, number, text); });
  }
  void TraceMessageWithParameters(int32_t level, int32_t module, int32_t number, const WChar* text,
                                  const TraceParameter* parameters, size_t count) override {
    ForEach([&](TraceLogic* sink) { sink->TraceMessageWithParameters(level, module, number, text, parameters, count); });
  }
  void TraceError(int32_t level, const Error& error) override {
    ForEach([&](TraceLogic* sink) { sink->TraceError(level, error); });
  }

 private:
  // Walks a copy of the set: a sink may add or remove sinks (even the last one, which destroys
  // this composite) while it is called; a sink removed meanwhile is skipped.
  template <typename Call>
  void ForEach(Call call) {
    const std::set<TraceLogic*> sinks = sinks_;
    for (TraceLogic* sink : sinks) {
      if (!StillRegistered(sink)) continue;
      try {
        call(sink);
      } catch (...) {
      }
    }
  }

  std::set<TraceLogic*> sinks_;
};

// Held while the sink set changes and while a call is forwarded: a removed sink is never called
// after RemoveTraceLogic returns. Recursive, so that a sink may trace or change the set itself.
// Never destroyed, so that tracing works during static destruction.
std::recursive_mutex& CompositeLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

CompositeTraceLogic* g_composite = nullptr;  // guarded by CompositeLock()
std::atomic<bool> g_has_composite{false};    // lets calls pass without the lock when no sink exists

bool StillRegistered(TraceLogic* sink) { return g_composite != nullptr && g_composite->Contains(sink); }

template <typename Call>
void Forward(Call call) {
  if (!g_has_composite.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> hold(CompositeLock());
  if (g_composite != nullptr) call(*g_composite);
}

}  // namespace

void TraceMessage(int32_t level, int32_t module, int32_t number, const WChar* text) {
  if (level < kTraceThreshold) return;
  Forward([&](TraceLogic& sink) { sink.TraceMessage(level, module, number, text); });
}

void TraceAnsiMessage(int32_t level, int32_t module, int32_t number, const char* text) {
  if (level < kTraceThreshold) return;
  const WString wide = text != nullptr ? WidenBytes(text) : WString();
  TraceMessage(level, module, number, text != nullptr ? wide.c_str() : nullptr);
}

void TraceMessageWithParameters(int32_t level, int32_t module, int32_t number, const WChar* text,
                                const TraceParameter* parameters, size_t count) {
  if (level < kTraceThreshold) return;
  Forward([&](TraceLogic& sink) { sink.TraceMessageWithParameters(level, module, number, text, parameters, count); });
}

void TraceError(int32_t level, const Error& error) {
  if (level < kTraceThreshold) return;
  Forward([&](TraceLogic& sink) { sink.TraceError(level, error); });
}

void AddTraceLogic(TraceLogic* sink) {
  if (sink == nullptr) return;
  std::lock_guard<std::recursive_mutex> hold(CompositeLock());
  if (g_composite == nullptr) {
    g_composite = new CompositeTraceLogic;
    g_has_composite.store(true, std::memory_order_release);
  }
  g_composite->Add(sink);
}

void RemoveTraceLogic(TraceLogic* sink) {
  std::lock_guard<std::recursive_mutex> hold(CompositeLock());
  if (g_composite == nullptr) return;
  g_composite->Remove(sink);
  if (g_composite->IsEmpty()) {
    g_has_composite.store(false, std::memory_order_release);
    delete g_composite;
    g_composite = nullptr;
  }
}

}  // namespace Common
