// A settable event whose waiters are jobs: Wait completes when the event is set.
#ifndef VELRUN_ASYNC_EVENT_H_
#define VELRUN_ASYNC_EVENT_H_

#include <memory>

#include "async/action.h"

namespace Async {

class Event : public Common::NonCopyable {
 public:
  explicit Event(bool set = false);
  // Completes the remaining waiters with the cancellation error.
  ~Event() override;

  // At once with success when the event is set (no job); otherwise a job that completes at the
  // next Set, or with the cancellation error on its Cancel or when the event goes.
  std::shared_ptr<Job> Wait(ActionHandler& handler);
  // Completes the current waiters with `result`; only a success sets the event.
  void Set(const Common::Error& result);
  void Signal() { Set(Common::Error()); }
  void Reset();
  bool IsSet() const;

  class Logic;

 private:
  std::shared_ptr<Logic> logic_;
};

}  // namespace Async

#endif  // VELRUN_ASYNC_EVENT_H_
