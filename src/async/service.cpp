#include "async/service.h"

#include <atomic>

namespace Async {
namespace {

std::atomic<Service*> g_override{nullptr};

}  // namespace

Service* Service::Instance() { return g_override.load(std::memory_order_acquire); }

namespace Detail {

void SetServiceOverride(Service* service) { g_override.store(service, std::memory_order_release); }

}  // namespace Detail

}  // namespace Async
