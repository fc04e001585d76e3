// Ties the lifetime of extra data to a shared handle: the returned handle points to the same object
// and owns the data too, which goes with the last copy of that handle.
#ifndef VELRUN_ASYNC_LIFE_CYCLE_H_
#define VELRUN_ASYNC_LIFE_CYCLE_H_

#include <memory>
#include <new>
#include <tuple>
#include <type_traits>

#include "async/action.h"

namespace Async {
namespace Detail {

template <class... D>
bool AllEmpty(const D&... data) {
  return (... && !data);
}

// The deleter of the bound handle: drops the original handle and the data when the last copy of
// the bound handle goes (not when the control block is freed).
template <class T, class... D>
struct LifeCycleCompletion {
  std::shared_ptr<T> handle;
  std::tuple<D...> data;
  void operator()(T*) {
    handle.reset();
    data = std::tuple<D...>();
  }
};

// For tests: makes the next `count` bindings fail as if memory had run out.
void SetLifeCycleFailures(int count);
bool TakeLifeCycleFailure();

template <class T, class... D>
std::shared_ptr<T> BindOnce(const std::shared_ptr<T>& handle, const D&... data) {
  if (TakeLifeCycleFailure()) throw std::bad_alloc();
  T* raw = handle.get();
  return std::shared_ptr<T>(raw, LifeCycleCompletion<T, D...>{handle, std::tuple<D...>(data...)});
}

}  // namespace Detail

// Binds `data` (shared pointers; empty ones are ignored) to `handle`. An empty handle, or data all
// empty, returns the handle unchanged. Job handles are tried 8 times when memory runs out, then the
// job is cancelled and its plain handle returned (the data goes at once); other handles are tried
// once and the failure propagates.
template <class T, class... D>
std::shared_ptr<T> AttachLifeCycle(const std::shared_ptr<T>& handle, const D&... data) {
  if (!handle || Detail::AllEmpty(data...)) return handle;
  if constexpr (std::is_base_of_v<Job, T>) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      try {
        return Detail::BindOnce(handle, data...);
      } catch (const std::bad_alloc&) {
      }
    }
    handle->Cancel();
    return handle;
  } else {
    return Detail::BindOnce(handle, data...);
  }
}

}  // namespace Async

#endif  // VELRUN_ASYNC_LIFE_CYCLE_H_
