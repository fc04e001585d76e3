// The contracts of all asynchronous work: an action is started for a handler, which receives the
// action's result exactly once; the start returns a job through which the running work is
// described, identified and cancelled.
#ifndef VELRUN_ASYNC_ACTION_H_
#define VELRUN_ASYNC_ACTION_H_

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "common/types.h"

namespace Async {

class Job;

// Receives the result of an action, on whatever thread completes it. Empty error: success.
class ActionHandler : public Common::NonCopyable {
 public:
  ActionHandler() = default;
  virtual void OnCompletion(Common::Error result) = 0;
};

// An operation that may wait. Execute starts it; the returned job is empty when the operation has
// already completed inside the call (the handler has then been called). Execute may throw.
class Action : public Common::NonCopyable {
 public:
  Action() = default;
  virtual std::shared_ptr<Job> Execute(ActionHandler& handler) = 0;
};

// What an entity says of itself; the message id names it as a LineTag names a site, and becomes
// the LineTag of errors made from the description.
struct EntityDescription {
  static constexpr Common::LineTag kUndefinedMessageId = 0xD0300D0AB9C42EB0ULL;

  EntityDescription();  // "Undefined job"
  EntityDescription(Common::LineTag id, Common::WString text) : message_id(id), text(std::move(text)) {}

  Common::LineTag message_id;
  Common::WString text;
};

class DescriptiveEntity : public Common::NonCopyable {
 public:
  virtual EntityDescription Describe() = 0;
  virtual uint32_t GetId() = 0;
};

// Running work. Cancel asks it to stop; the handler still receives exactly one result.
class Job : public DescriptiveEntity {
 public:
  virtual void Cancel() = 0;
};

// Process-wide serial ids of entities and jobs: the first is 1, ids wrap silently at 32 bits.
uint32_t NextEntityId();

class DescriptiveEntityBase : public DescriptiveEntity {
 public:
  DescriptiveEntityBase() : id_(NextEntityId()) {}
  uint32_t GetId() override { return id_; }

 private:
  const uint32_t id_;
};

// A long-lived entity that names itself with a fixed message id and text.
class CommonDescriptiveEntity : public DescriptiveEntityBase {
 public:
  CommonDescriptiveEntity(Common::LineTag message_id, Common::WString text)
      : description_(message_id, std::move(text)) {}
  EntityDescription Describe() override { return description_; }

 private:
  const EntityDescription description_;
};

// Base of almost every job: a serial id and the generic description.
class BaseJob : public Job {
 public:
  static constexpr Common::LineTag kMessageId = 0xD9612B4AAEBB8E3FULL;

  BaseJob() : id_(NextEntityId()) {}
  EntityDescription Describe() override;  // "ASYNC: Unidentified job."
  uint32_t GetId() override { return id_; }

 private:
  const uint32_t id_;
};

// Completes `handler` with `result` at once and returns the empty job: the usual end of an Execute
// that finishes inside the call.
std::shared_ptr<Job> CompleteWithResult(Common::Error result, ActionHandler& handler);
std::shared_ptr<Job> CompleteWithSuccess(ActionHandler& handler);

// An action whose Execute completes at once with a fixed result.
class ImmediateResultAction : public Action {
 public:
  explicit ImmediateResultAction(Common::Error result) : result_(std::move(result)) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override { return CompleteWithResult(result_, handler); }

 private:
  const Common::Error result_;
};

std::unique_ptr<Action> MakeImmediateResultAction(Common::Error result);
std::unique_ptr<Action> MakeSuccessAction();

}  // namespace Async

#endif  // VELRUN_ASYNC_ACTION_H_
