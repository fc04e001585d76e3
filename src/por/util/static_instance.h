// Por::Util::StaticInstance: a process-wide object created on first use and published without a
// lock (the static description units of plain object classes live in one each).
#ifndef VELRUN_POR_UTIL_STATIC_INSTANCE_H_
#define VELRUN_POR_UTIL_STATIC_INSTANCE_H_

#include <atomic>
#include <memory>

#include "common/types.h"

namespace Por {
namespace Util {

class StaticInstance : public Common::NonCopyable {
 public:
  using Creator = std::unique_ptr<Common::NonCopyable> (*)();

  // Kept as a static object, constructed at load with the class's creator function.
  explicit StaticInstance(Creator creator) : creator_(creator) {}
  ~StaticInstance() override { delete instance_.load(std::memory_order_acquire); }

  // The published instance, created on first use. Threads racing on an empty instance may each
  // create one; exactly one is published, the others are deleted, and every caller gets the
  // published one. An exception of the creator passes to the caller; a later call tries again.
  Common::NonCopyable* Get() {
    Common::NonCopyable* current = instance_.load(std::memory_order_acquire);
    while (current == nullptr) {
      std::unique_ptr<Common::NonCopyable> created = creator_();
      Common::NonCopyable* expected = nullptr;
      if (instance_.compare_exchange_strong(expected, created.get(), std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
        return created.release();
      }
      current = expected;  // another thread published first; ours is deleted on the way out
    }
    return current;
  }

 private:
  Creator creator_;
  std::atomic<Common::NonCopyable*> instance_{nullptr};
};

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_STATIC_INSTANCE_H_
