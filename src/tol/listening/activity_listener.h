// Runtime::ActivityListener: what a listen job tells its caller about the activities it follows,
// and the listener that forwards every event to another one.
#ifndef VELRUN_TOL_LISTENING_ACTIVITY_LISTENER_H_
#define VELRUN_TOL_LISTENING_ACTIVITY_LISTENER_H_

#include "common/error.h"
#include "common/guid.h"
#include "common/types.h"
#include "por/view.h"
#include "tol/history/activity.h"

namespace Runtime {

// Called on the thread that delivers the change, one call at a time; a listener must not block
// it. Units are lent for the call.
class ActivityListener : public Common::NonCopyable {
 public:
  virtual ~ActivityListener() = default;
  // An activity record was seen for the first time (reported or created).
  virtual void OnInInterest(const Tol::History::Plain::Activity& activity) = 0;
  virtual void OnStarted(const Common::Guid& id) = 0;
  virtual void OnCompleted(const Common::Guid& id) = 0;
  virtual void OnProgress(const Common::Guid& id, const Por::View::Unit& progress) = 0;
  virtual void OnResult(const Common::Guid& id, const Por::View::Unit& result) = 0;
  virtual void OnCompletion(const Common::Guid& id, const Por::View::Unit& completion_result) = 0;
  // The current issue: the last element of "EscalatedIssue", or an error unit 0x0135001C "Invalid
  // issue format." when that is not an array with elements.
  virtual void OnEscalate(const Common::Guid& id, const Por::View::Unit& issue) = 0;
  virtual void OnResume(const Common::Guid& id, const Por::View::Unit& solution) = 0;
  // The listening ended with a failure that is no cancellation.
  virtual void OnListenFailure(const Common::Error& error) = 0;
  // The record was deleted.
  virtual void OnOutOfInterest(const Common::Guid& id) = 0;
};

// Forwards each call to a target listener that it does not own.
class DelegatingActivityListener : public ActivityListener {
 public:
  explicit DelegatingActivityListener(ActivityListener& target) : target_(target) {}

  void OnInInterest(const Tol::History::Plain::Activity& activity) override { target_.OnInInterest(activity); }
  void OnStarted(const Common::Guid& id) override { target_.OnStarted(id); }
  void OnCompleted(const Common::Guid& id) override { target_.OnCompleted(id); }
  void OnProgress(const Common::Guid& id, const Por::View::Unit& progress) override {
    target_.OnProgress(id, progress);
  }
  void OnResult(const Common::Guid& id, const Por::View::Unit& result) override { target_.OnResult(id, result); }
  void OnCompletion(const Common::Guid& id, const Por::View::Unit& completion_result) override {
    target_.OnCompletion(id, completion_result);
  }
  void OnEscalate(const Common::Guid& id, const Por::View::Unit& issue) override { target_.OnEscalate(id, issue); }
  void OnResume(const Common::Guid& id, const Por::View::Unit& solution) override { target_.OnResume(id, solution); }
  void OnListenFailure(const Common::Error& error) override { target_.OnListenFailure(error); }
  void OnOutOfInterest(const Common::Guid& id) override { target_.OnOutOfInterest(id); }

 private:
  ActivityListener& target_;
};

}  // namespace Runtime

#endif  // VELRUN_TOL_LISTENING_ACTIVITY_LISTENER_H_
