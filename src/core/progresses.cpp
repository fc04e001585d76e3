#include "core/progresses.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "binding/job.h"
#include "common/recursive_mutex.h"
#include "common/trace.h"

namespace Core {
namespace {

Common::RecursiveMutex g_mutex;
std::atomic<ProgressesImpl*> g_endpoint{nullptr};
// Never destroyed: a job still running on another thread at exit may reach the endpoint, and its
// destruction would wait for that job's handler.
std::shared_ptr<ProgressesImpl>* g_owner = nullptr;

// The handler items collected by the deliveries running on this thread, once per delivery.
thread_local std::vector<const void*> t_delivering;

int DeliveriesHere(const void* item) {
  return static_cast<int>(std::count(t_delivering.begin(), t_delivering.end(), item));
}

}  // namespace

ProgressesImpl::~ProgressesImpl() {
  std::unique_lock<std::mutex> hold(lock_);
  released_.wait(hold, [this] { return handlers_.empty(); });
}

template <class Call>
void ProgressesImpl::Deliver(const Common::Guid& job_id, Call call) {
  ItemList items;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const auto range = handlers_.equal_range(job_id);
    for (auto it = range.first; it != range.second; ++it) {
      ++it->second->deliveries;
      items.push_back(it->second);
    }
  }
  if (items.empty()) return;
  for (const auto& item : items) t_delivering.push_back(item.get());
  // Ends the delivery however the handlers leave it.
  struct Release {
    ProgressesImpl* self;
    ItemList* items;
    ~Release() {
      {
        std::lock_guard<std::mutex> hold(self->lock_);
        for (const auto& item : *items) --item->deliveries;
        auto& retiring = self->retiring_;
        retiring.erase(std::remove_if(retiring.begin(), retiring.end(),
                                      [](const auto& entry) { return entry.second->deliveries == 0; }),
                       retiring.end());
      }
      t_delivering.resize(t_delivering.size() - items->size());
      self->released_.notify_all();
    }
  } release{this, &items};
  for (const auto& item : items) {
    JobManagement::JobHandler* handler;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (item->removed) continue;
      handler = item->handler;
    }
    try {
      call(*handler);
    } catch (const Common::Error& error) {
      Common::TraceError(4, error);
    }
  }
}

void ProgressesImpl::SetProgress(Common::Error& out, const Common::Guid& job_id, const Progress& progress) {
  Deliver(job_id, [&](JobManagement::JobHandler& handler) { handler.OnProgress(progress); });
  out = Common::Error();
}

void ProgressesImpl::Callback(Common::Error& out, const Common::Guid& job_id, const CallbackArguments& arguments,
                              CallbackArguments&) {
  Deliver(job_id, [&](JobManagement::JobHandler& handler) { handler.OnCallback(arguments); });
  out = Common::Error();
}

void ProgressesImpl::AddHandler(Common::Guid job_id, JobManagement::JobHandler* handler) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto range = handlers_.equal_range(job_id);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->handler == handler) return;
  }
  auto item = std::make_shared<HandlerItem>();
  item->handler = handler;
  handlers_.emplace(job_id, std::move(item));
}

void ProgressesImpl::RemoveHandler(Common::Guid job_id, JobManagement::JobHandler* handler) {
  std::unique_lock<std::mutex> hold(lock_);
  std::vector<std::shared_ptr<HandlerItem>> waits;
  const auto range = handlers_.equal_range(job_id);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->handler == handler) {
      std::shared_ptr<HandlerItem> removed = it->second;
      handlers_.erase(it);
      removed->removed = true;
      if (removed->deliveries > 0) retiring_.emplace_back(job_id, removed);
      break;
    }
  }
  // The pair may have been removed before (from inside a delivery) while deliveries still hold it.
  for (const auto& entry : retiring_) {
    if (entry.first == job_id && entry.second->handler == handler) waits.push_back(entry.second);
  }
  // Inside a delivery to the handler on this very thread nothing can be waited for (two threads
  // removing a handler each is delivering to would wait for each other): the item is skipped from now
  // on and a later removal from outside waits. Elsewhere the running deliveries end first.
  for (const auto& item : waits) {
    if (DeliveriesHere(item.get()) > 0) continue;
    released_.wait(hold, [&] { return item->deliveries == 0; });
  }
  if (handlers_.empty()) released_.notify_all();
}

size_t ProgressesImpl::CountHandlers(const Common::Guid& job_id) const {
  std::lock_guard<std::mutex> hold(lock_);
  return handlers_.count(job_id);
}

ProgressesImpl* GetProgresses() {
  if (ProgressesImpl* endpoint = g_endpoint.load(std::memory_order_acquire)) return endpoint;
  Common::RecursiveMutex::ScopedLock hold(&g_mutex);
  ProgressesImpl* endpoint = g_endpoint.load(std::memory_order_relaxed);
  if (endpoint == nullptr) {
    g_owner = new std::shared_ptr<ProgressesImpl>(std::make_shared<ProgressesImpl>());
    Binding::JobControlAccessor::Get()->SetJobControl(*g_owner);
    endpoint = g_owner->get();
    g_endpoint.store(endpoint, std::memory_order_release);
  }
  return endpoint;
}

}  // namespace Core
