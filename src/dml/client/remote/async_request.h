// The machinery that runs one remote call of a Dml client as an Async::Job: Dml::AsyncRequest
// creates and starts the remote job and hands its result to a handler exactly once;
// Dml::RequestRunner is a job over one such request, and Dml::SmartRequestRunner builds the
// request itself, runs OnSuccess on a successful reply and then completes the caller's handler.
//
// No thread ever waits for a completion that only it can deliver: a Cancel or destructor that runs
// on the thread delivering the request's own events returns at once, and the cancelled caller is
// told when that delivery ends. A runner keeps itself alive until its request has finished.
#ifndef VELRUN_DML_CLIENT_REMOTE_ASYNC_REQUEST_H_
#define VELRUN_DML_CLIENT_REMOTE_ASYNC_REQUEST_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "async/action.h"
#include "binding/access_point.h"
#include "binding/job.h"
#include "binding/request.h"
#include "common/error.h"
#include "common/sync.h"
#include "dml/client/actions/delivery.h"

namespace Dml {

// handler->OnCompletion(result), guarded as Dml::RunGuarded does; nothing for a null handler.
void CompleteGuarded(Async::ActionHandler* handler, const Common::Error& result);

class AsyncRequest final : public Async::BaseJob,
                           public JobManagement::JobHandler,
                           public std::enable_shared_from_this<AsyncRequest> {
 public:
  // Creates the remote job for `request`; a failure to do so becomes the result that Run reports.
  // `handler` must outlive the request's completion.
  AsyncRequest(std::shared_ptr<Binding::AccessPoint> access_point, std::unique_ptr<Binding::Request> request,
               Async::ActionHandler& handler);
  // Waits until the remote job has finished, except on the thread that delivers its events.
  ~AsyncRequest() override;

  // Starts the remote job; when it cannot be created or started, the handler receives that error
  // before Run returns.
  void Run();
  // The handler receives 0xF90002 once the remote job has finished (even when it succeeded in the
  // meantime); after the completion nothing happens.
  void Cancel() override;
  // A Cancel then lets the remote call run to its reply instead of stopping it: for calls whose
  // reply names something the service made, which the caller must then undo. Before Run.
  void LetReplyArriveOnCancel() { stop_on_cancel_ = false; }

  // Whether the remote job reported success. With a cancellation reported to the handler, what
  // the reply created on the service is the caller's to undo.
  bool RemoteSucceeded() const { return remote_succeeded_.load(); }

  // JobManagement::JobHandler
  void OnSucceeded() override;
  void OnFailed(const Common::Error& error) override;
  void OnProgress(const Core::Progress&) override {}
  void OnStarted() override {}
  void OnFinished() override;
  void OnCallback(const std::map<std::string, Common::WString>&) override {}
  void OnCancelSucceeded() override {}
  void OnCancelFailed(const Common::Error&) override;

 private:
  // Without `may_wait` the finish, when still to come, tells the handler of the cancellation.
  void Cancel(bool may_wait);
  void Finish();
  bool OnDeliveringThread() const { return delivering_.load() == std::this_thread::get_id(); }

  std::shared_ptr<Binding::AccessPoint> access_point_;
  std::unique_ptr<JobManagement::Job> remote_job_;
  std::atomic<Async::ActionHandler*> handler_;
  Common::Event finished_{true, true};
  Common::Error result_;
  // The thread on which the remote job reports its end, while it does.
  std::atomic<std::thread::id> delivering_{};
  // A handler taken by a Cancel on the delivering thread: Finish tells it of the cancellation.
  std::atomic<Async::ActionHandler*> cancelled_{nullptr};
  std::atomic<bool> remote_succeeded_{false};
  bool stop_on_cancel_ = true;
};

// A job over one remote request.
class RequestRunner : public Async::BaseJob, public std::enable_shared_from_this<RequestRunner> {
 public:
  ~RequestRunner() override;
  // Forwards to the request's Cancel.
  void Cancel() override;
  virtual void Run() = 0;

 protected:
  // Makes the request over `request` with `handler`, stores and runs it. The runner stays alive
  // until its completion takes that hold back (TakeSelf), even when the caller lets go of it.
  // With `undoable`, a Cancel lets the call reach its reply (AsyncRequest::LetReplyArriveOnCancel).
  void StartRequest(const std::shared_ptr<Binding::AccessPoint>& access_point,
                    std::unique_ptr<Binding::Request> request, Async::ActionHandler& handler, bool undoable = false);
  // The hold StartRequest took; the completion keeps it while it runs and drops it last.
  std::shared_ptr<RequestRunner> TakeSelf();
  const std::shared_ptr<AsyncRequest>& Request() const { return request_; }

 private:
  std::shared_ptr<AsyncRequest> request_;
  Common::CriticalSection self_lock_;
  std::shared_ptr<RequestRunner> self_;
};

// A runner that builds its own request. Run sends it; on success OnSuccess runs (what it throws is
// traced and dropped), then the caller's handler receives the remote call's result.
class SmartRequestRunner : public RequestRunner, public Async::ActionHandler {
 public:
  SmartRequestRunner(std::shared_ptr<Binding::AccessPoint> access_point, Async::ActionHandler& handler);

  // A CreateRequest that throws completes the caller's handler with what it threw.
  void Run() override;
  // The completion step.
  void OnCompletion(Common::Error result) override;

 protected:
  virtual void OnSuccess() {}
  // The reply arrived, but the caller had cancelled: undo what it made on the service. A runner that
  // overrides it returns true from Undoable, so that a Cancel never cuts such a reply off.
  virtual void OnSuccessDiscarded() {}
  virtual bool Undoable() const { return false; }
  virtual std::unique_ptr<Binding::Request> CreateRequest() = 0;

  const std::shared_ptr<Binding::AccessPoint> access_point_;
  Async::ActionHandler& handler_;
};

// Sends `request` and forgets it: the result is dropped and nobody waits for it. For the calls that
// close what the service holds for a client, which may be made on a reply thread.
void SendWithoutWaiting(const std::shared_ptr<Binding::AccessPoint>& access_point,
                        std::unique_ptr<Binding::Request> request);

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_REMOTE_ASYNC_REQUEST_H_
