#include "dml/server/trigger_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include "common/value_text.h"
#include "dml/server/core_dispatcher_log.h"
#include "dml/server/trace_file_name.h"
#include "dml/server/trace_log_file.h"
#include "dml/server/trace_switches.h"

namespace Dml {
namespace {

std::string Now() { return std::to_string(static_cast<int64_t>(std::time(nullptr))); }

const char* OperationName(int32_t operation) {
  switch (operation) {
    case TriggerLogger::kCreated:
      return "OnCreated";
    case TriggerLogger::kUpdated:
      return "OnUpdated";
    case TriggerLogger::kDeleted:
      return "OnDeleted";
    default:
      return "Unknown";
  }
}

void WriteOperation(TraceLogFile& file, uint32_t id, int32_t operation, int64_t elapsed_ms) {
  file.Write("TriggerRegistryID: " + std::to_string(id) + "\tOperation: " + OperationName(operation) +
             "\tElapsed: " + std::to_string(elapsed_ms) + "\n");
}

// Times one notification on the monotonic clock; owns itself until its completion.
class TimingHandler : public Async::ActionHandler {
 public:
  static std::shared_ptr<TimingHandler> Make(Async::ActionHandler& target, std::shared_ptr<TraceLogFile> file,
                                             uint32_t id, int32_t operation) {
    std::shared_ptr<TimingHandler> handler(new TimingHandler(target, std::move(file), id, operation));
    handler->self_ = handler;
    return handler;
  }

  void OnCompletion(Common::Error result) override {
    std::shared_ptr<TimingHandler> self = std::move(self_);
    Log();
    target_.OnCompletion(std::move(result));
  }

  // For a notification that threw instead of completing.
  void Abandon() {
    std::shared_ptr<TimingHandler> self = std::move(self_);
    if (self != nullptr) Log();
  }

 private:
  TimingHandler(Async::ActionHandler& target, std::shared_ptr<TraceLogFile> file, uint32_t id, int32_t operation)
      : target_(target),
        file_(std::move(file)),
        id_(id),
        operation_(operation),
        start_(std::chrono::steady_clock::now()) {}

  void Log() {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    WriteOperation(*file_, id_, operation_, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  }

  Async::ActionHandler& target_;
  const std::shared_ptr<TraceLogFile> file_;
  const uint32_t id_;
  const int32_t operation_;
  const std::chrono::steady_clock::time_point start_;
  std::shared_ptr<TimingHandler> self_;
};

// Stands in for a registered trigger: each notification is timed and logged, its result unchanged.
class TriggerOperationLogger : public Trigger {
 public:
  TriggerOperationLogger(std::shared_ptr<Trigger> trigger, uint32_t id, std::shared_ptr<TraceLogFile> file)
      : trigger_(std::move(trigger)), id_(id), file_(std::move(file)) {}

  std::shared_ptr<Async::Job> OnCreated(const Por::View::Unit& after, TriggerContext& context,
                                        Async::ActionHandler& handler) override {
    return Timed(TriggerLogger::kCreated, handler,
                 [&](Async::ActionHandler& timed) { return trigger_->OnCreated(after, context, timed); });
  }
  std::shared_ptr<Async::Job> OnUpdated(const Por::View::Unit& before, const Por::View::Unit& after,
                                        TriggerContext& context, Async::ActionHandler& handler) override {
    return Timed(TriggerLogger::kUpdated, handler,
                 [&](Async::ActionHandler& timed) { return trigger_->OnUpdated(before, after, context, timed); });
  }
  std::shared_ptr<Async::Job> OnDeleted(const Por::View::Unit& before, TriggerContext& context,
                                        Async::ActionHandler& handler) override {
    return Timed(TriggerLogger::kDeleted, handler,
                 [&](Async::ActionHandler& timed) { return trigger_->OnDeleted(before, context, timed); });
  }
  Async::EntityDescription Describe() override { return trigger_->Describe(); }

 private:
  template <class Notify>
  std::shared_ptr<Async::Job> Timed(int32_t operation, Async::ActionHandler& handler, Notify notify) {
    const std::shared_ptr<TimingHandler> timed = TimingHandler::Make(handler, file_, id_, operation);
    try {
      return notify(*timed);
    } catch (...) {
      timed->Abandon();
      throw;
    }
  }

  const std::shared_ptr<Trigger> trigger_;
  const uint32_t id_;
  const std::shared_ptr<TraceLogFile> file_;
};

std::string HexId(uint64_t id) {
  char text[17];
  std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(id));
  return text;
}

}  // namespace

FileTriggerLogger::FileTriggerLogger(const Common::WString& path) : file_(std::make_shared<TraceLogFile>(path)) {}

FileTriggerLogger::~FileTriggerLogger() {
  if (descriptions_.empty()) return;
  std::string ids;
  for (const auto& entry : descriptions_) ids += std::to_string(entry.first);
  file_->Write("Some triggers haven't been unregistered(" + Now() + "): \t" + ids + "\n");
}

std::shared_ptr<Trigger> FileTriggerLogger::Register(const std::shared_ptr<const Por::View::Unit>& pattern,
                                                     std::shared_ptr<Trigger> trigger, uint32_t id) {
  const Async::EntityDescription description = trigger->Describe();
  const std::string text = Common::WStringToNarrow(description.text) + " LineTag: 0x" + HexId(description.message_id);
  auto logger = std::make_shared<TriggerOperationLogger>(std::move(trigger), id, file_);
  std::lock_guard<std::mutex> lock(mutex_);
  descriptions_[id] = text;
  file_->Write("Register trigger(" + Now() + "): \tTriggerRegistryID:" + std::to_string(id) +
               "\tDescription: " + text + "\nViewSpec: " + PatternText(pattern) + "\n");
  return logger;
}

void FileTriggerLogger::Unregister(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = descriptions_.find(id);
  if (found == descriptions_.end()) {
    file_->Write("Trying to unregister missing trigger with TriggerRegistryID: " + std::to_string(id) + "\n");
    return;
  }
  file_->Write("Unregister trigger(" + Now() + "): \tTriggerRegistryID: " + std::to_string(id) +
               "\tDescription: " + found->second + "\n");
  descriptions_.erase(found);
}

void FileTriggerLogger::LogOperation(uint32_t id, int32_t operation, int64_t elapsed_ms) {
  WriteOperation(*file_, id, operation, elapsed_ms);
}

std::shared_ptr<TriggerLogger> MakeTriggerLogger() {
  if (!IsTriggerTraceOn()) return std::make_shared<NullTriggerLogger>();
  return std::make_shared<FileTriggerLogger>(MakeUniqueTraceFileName(u"triggers", u".log", u""));
}

}  // namespace Dml
