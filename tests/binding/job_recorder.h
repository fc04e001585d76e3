// Test helper: a job handler that records the callbacks a remote job makes, in order, as short
// lines ("started", "progress 1/2", "callback <job>", "succeeded", "failed AD0042", "finished").
#ifndef VELRUN_TESTS_BINDING_JOB_RECORDER_H_
#define VELRUN_TESTS_BINDING_JOB_RECORDER_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "binding/job.h"
#include "common/text.h"
#include "core/progress.h"
#include "support/gate.h"

namespace velrun_test {

class JobRecorder : public JobManagement::JobHandler {
 public:
  void OnSucceeded() override {
    if (on_succeeded) on_succeeded();
    Add("succeeded");
  }
  void OnFailed(const Common::Error& error) override { Add("failed " + Hex(error.GetCode())); }
  void OnProgress(const Core::Progress& progress) override {
    Add("progress " + std::to_string(progress.GetCurrent()) + "/" + std::to_string(progress.GetTotal()));
  }
  void OnStarted() override { Add("started"); }
  void OnFinished() override {
    if (on_finished) on_finished();
    Add("finished");
  }
  void OnCallback(const std::map<std::string, Common::WString>& arguments) override {
    auto found = arguments.find("job");
    Add("callback " + (found == arguments.end() ? std::string() : Common::ToUtf8(found->second)));
  }
  void OnCancelSucceeded() override { Add("cancel succeeded"); }
  void OnCancelFailed(const Common::Error& error) override { Add("cancel failed " + Hex(error.GetCode())); }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  // Waits up to 10 s for `event`.
  bool Has(const std::string& event) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }

  static std::string Hex(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", code);
    return text;
  }

  // Run on the reader thread before the event is recorded.
  std::function<void()> on_succeeded;
  std::function<void()> on_finished;

 private:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_BINDING_JOB_RECORDER_H_
