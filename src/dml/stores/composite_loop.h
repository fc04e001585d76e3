// Dml::ComponentLoop: the job behind a composite store operation that asks its components one after
// another. It is the handler of every component call, so a component that completes inside its call
// costs no job of its own: an atomic hand-off tells the calling frame to go on in its loop (no
// recursion, however many components complete at once), while a completion that comes after the
// call returned goes on with the next component on the completing thread. Subclasses hold all the
// records of one operation, so that one allocation serves the whole operation.
#ifndef VELRUN_DML_STORES_COMPOSITE_LOOP_H_
#define VELRUN_DML_STORES_COMPOSITE_LOOP_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "async/action.h"
#include "dml/stores/object_store.h"

namespace Dml {

using TransactionList = std::vector<std::shared_ptr<ObjectStoreTransaction>>;

class ComponentLoop : public Async::BaseJob,
                      public Async::ActionHandler,
                      public std::enable_shared_from_this<ComponentLoop> {
 public:
  // Runs the loop; it keeps itself alive until it has reported to its handler. No job when the
  // loop ended inside the call.
  static std::shared_ptr<Async::Job> Start(const std::shared_ptr<ComponentLoop>& loop);

  // Cancels the component call in progress; no component is called after a cancellation (the loop
  // then ends with 0xF90002).
  void Cancel() override;
  // The completion of the component call in progress.
  void OnCompletion(Common::Error result) final;

 protected:
  // Entries never opened (empty) are skipped. The list, like the handler, must outlive the loop's run.
  ComponentLoop(const TransactionList& transactions, bool reverse, Async::ActionHandler& handler);

  // Starts the operation on one component for `handler` (the loop itself).
  virtual std::shared_ptr<Async::Job> CallComponent(ObjectStoreTransaction& component,
                                                    Async::ActionHandler& handler) = 0;
  // Judges the outcome of the component just called: true goes on with the next component; false
  // ends the loop with `*result`.
  virtual bool Judge(Common::Error outcome, Common::Error* result) = 0;
  // The result after the last component (not called when there was no component to ask).
  virtual Common::Error End() = 0;

  // From Judge: the next component asked is the first of a new pass over all entries.
  void StartPass(bool reverse) {
    reverse_ = reverse;
    position_ = 0;
    rewound_ = true;
  }
  // The entry index of the component being asked.
  size_t GetIndex() const { return reverse_ ? transactions_.size() - 1 - position_ : position_; }

  // A pointer to `part`, a member of this loop, that keeps the loop alive.
  template <class T>
  std::shared_ptr<T> Share(T* part) {
    return std::shared_ptr<T>(shared_from_this(), part);
  }

 private:
  // Who owns the loop: the thread running it (kRunning), the thread in a component call (kCalling,
  // kCompletedInCall once the call completed inside it), the completion (kWaiting: the call has
  // returned), or a thread forwarding a cancel (kCancelling, kCompletedInCancel once the call
  // completed inside the cancel). A completion never runs the loop inside the call or the cancel.
  enum Phase : int { kRunning, kCalling, kCompletedInCall, kWaiting, kCancelling, kCompletedInCancel };

  // Asks components until one completes after its call has returned, or the loop ends.
  void Run();
  // After a call has returned: true when the loop goes on on this thread, false when its
  // completion goes on elsewhere (the job is kept for Cancel) or the loop has ended.
  bool AfterCall(std::shared_ptr<Async::Job> job);
  // With the loop at kCancelling: cancels the job; true when it completed meanwhile and the loop
  // goes on on this thread.
  bool ForwardCancel(const std::shared_ptr<Async::Job>& job);
  // The next opened entry at or after the position, or null at the end.
  ObjectStoreTransaction* Current();
  // Judges outcome_; false when the loop has ended.
  bool TakeOutcome();
  void Finish(Common::Error result);

  const TransactionList& transactions_;
  bool reverse_;
  size_t position_ = 0;  // counted from the end when reverse_
  bool rewound_ = false;
  bool asked_ = false;
  Async::ActionHandler& handler_;

  std::atomic<int> phase_{kRunning};
  Common::Error outcome_;  // written before the hand-off, read by whoever goes on
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
  std::mutex job_lock_;  // guards current_job_
  std::shared_ptr<Async::Job> current_job_;
  std::shared_ptr<ComponentLoop> self_;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_COMPOSITE_LOOP_H_
