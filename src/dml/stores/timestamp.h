// Stamps of the objects written through a core: "DmlTimeStamp" is a 64-bit signed sequence number,
// strictly increasing per store, that continues after a restart from the largest one stored. It
// never comes from a clock.
#ifndef VELRUN_DML_STORES_TIMESTAMP_H_
#define VELRUN_DML_STORES_TIMESTAMP_H_

#include <atomic>
#include <cstdint>

#include "common/types.h"

namespace Dml {

class Timestamp : public Common::NonCopyable {
 public:
  // A value no call has returned before; calls one after another on one thread increase.
  virtual int64_t Next() = 0;
};

class IncrementalTimestamp : public Timestamp {
 public:
  // The first value handed out is `last` + 1.
  explicit IncrementalTimestamp(int64_t last) : counter_(last) {}
  int64_t Next() override { return counter_.fetch_add(1, std::memory_order_relaxed) + 1; }

 private:
  std::atomic<int64_t> counter_;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_TIMESTAMP_H_
