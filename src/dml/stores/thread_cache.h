// Dml::Detail::ThreadCache: up to N objects of one type kept on each thread for reuse, so that the
// helper objects one write makes and lets go on its thread, one or two per layer, skip the
// allocator. An object goes back only while nobody else holds it; one given back once the thread's
// cache is gone (thread exit) is let go as usual.
#ifndef VELRUN_DML_STORES_THREAD_CACHE_H_
#define VELRUN_DML_STORES_THREAD_CACHE_H_

#include <cstddef>
#include <memory>

namespace Dml {
namespace Detail {

template <class T, size_t N>
class ThreadCache {
 public:
  // A kept object, or empty when there is none.
  static std::shared_ptr<T> Take() {
    if (gone_) return nullptr;
    Store& store = Get();
    if (store.count == 0) return nullptr;
    return std::move(store.items[--store.count]);
  }

  // Keeps `item` (leaving it empty) when this holds its only reference and there is room.
  static void Give(std::shared_ptr<T>& item) {
    if (gone_ || item.use_count() != 1) return;
    Store& store = Get();
    if (store.count < N) store.items[store.count++] = std::move(item);
  }

 private:
  struct Store {
    ~Store() { gone_ = true; }
    std::shared_ptr<T> items[N];
    size_t count = 0;
  };

  static Store& Get() {
    thread_local Store store;
    return store;
  }

  static thread_local bool gone_;
};

template <class T, size_t N>
thread_local bool ThreadCache<T, N>::gone_ = false;

}  // namespace Detail
}  // namespace Dml

#endif  // VELRUN_DML_STORES_THREAD_CACHE_H_
