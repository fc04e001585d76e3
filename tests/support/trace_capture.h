// Test helper: collects the errors traced while it lives, with their levels.
#ifndef VELRUN_TESTS_SUPPORT_TRACE_CAPTURE_H_
#define VELRUN_TESTS_SUPPORT_TRACE_CAPTURE_H_

#include <mutex>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/trace.h"

namespace velrun_test {

class TraceCapture : public Common::TraceLogic {
 public:
  TraceCapture() { Common::AddTraceLogic(this); }
  ~TraceCapture() override { Common::RemoveTraceLogic(this); }

  void TraceMessage(int32_t, int32_t, int32_t, const Common::WChar*) override {}
  void TraceMessageWithParameters(int32_t, int32_t, int32_t, const Common::WChar*, const Common::TraceParameter*,
                                  size_t) override {}
  void TraceError(int32_t level, const Common::Error& error) override {
    std::lock_guard<std::mutex> hold(mutex_);
    errors_.emplace_back(level, error);
  }

  std::vector<std::pair<int32_t, Common::Error>> Errors() {
    std::lock_guard<std::mutex> hold(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int32_t, Common::Error>> errors_;
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_TRACE_CAPTURE_H_
