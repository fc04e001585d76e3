// Test helper: a job handler that records the reports and callbacks it receives, in order, and
// can run an action inside each delivery.
#ifndef VELRUN_TESTS_CORE_RECORDING_HANDLER_H_
#define VELRUN_TESTS_CORE_RECORDING_HANDLER_H_

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "binding/job.h"
#include "core/progress.h"
#include "core/progresses.h"

namespace velrun_test {

class RecordingHandler : public JobManagement::JobHandler {
 public:
  explicit RecordingHandler(std::string handler_name = "h", std::vector<std::string>* shared_log = nullptr)
      : name(std::move(handler_name)), log(shared_log) {}

  void OnSucceeded() override {}
  void OnFailed(const Common::Error&) override {}
  void OnStarted() override {}
  void OnFinished() override {}
  void OnProgress(const Core::Progress& progress) override {
    {
      std::lock_guard<std::mutex> hold(mutex);
      progresses.push_back(progress);
      if (log != nullptr) log->push_back(name);
    }
    if (during) during();
  }
  void OnCallback(const Core::CallbackArguments& arguments) override {
    {
      std::lock_guard<std::mutex> hold(mutex);
      callbacks.push_back(arguments);
      if (log != nullptr) log->push_back(name);
    }
    if (during) during();
  }
  size_t Progresses() {
    std::lock_guard<std::mutex> hold(mutex);
    return progresses.size();
  }

  std::string name;
  std::vector<std::string>* log;
  std::function<void()> during;
  std::mutex mutex;
  std::vector<Core::Progress> progresses;
  std::vector<Core::CallbackArguments> callbacks;
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_CORE_RECORDING_HANDLER_H_
