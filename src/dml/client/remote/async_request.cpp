#include "dml/client/remote/async_request.h"

#include <utility>

#include "async/errors.h"
#include "common/line_tag.h"
#include "dml/client/actions/delivery.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/remote/async_request.cpp");

}  // namespace

void CompleteGuarded(Async::ActionHandler* handler, const Common::Error& result) {
  if (handler == nullptr) return;
  RunGuarded([&] { handler->OnCompletion(result); });
}

// --- AsyncRequest ---

AsyncRequest::AsyncRequest(std::shared_ptr<Binding::AccessPoint> access_point,
                           std::unique_ptr<Binding::Request> request, Async::ActionHandler& handler)
    : access_point_(std::move(access_point)), handler_(&handler) {
  if (access_point_ == nullptr) {
    result_ = MakeError(VELRUN_TAG(1), ErrorCode::kDisposed, Common::Msg::DmlDisposed);
    return;
  }
  try {
    access_point_->CreateJob(result_, std::move(request), remote_job_);
  } catch (const Common::Error& error) {
    result_ = error;
  }
  if (result_) remote_job_.reset();
  else if (remote_job_ == nullptr) result_ = Common::Error::Create(VELRUN_TAG(2), ErrorCode::kGeneral);
}

AsyncRequest::~AsyncRequest() {
  if (!OnDeliveringThread()) finished_.Wait();
  remote_job_.reset();
}

void AsyncRequest::Run() {
  const std::shared_ptr<AsyncRequest> keep = weak_from_this().lock();
  if (result_) {
    Finish();
    return;
  }
  finished_.Reset();
  Common::Error started;
  try {
    started = remote_job_->Start(this);
  } catch (const Common::Error& error) {
    started = error;
  }
  // A job that failed to start reports no events.
  if (started) {
    result_ = started;
    Finish();
  }
}

void AsyncRequest::Cancel() { Cancel(!OnDeliveringThread()); }

void AsyncRequest::Cancel(bool may_wait) {
  const std::shared_ptr<AsyncRequest> keep = weak_from_this().lock();
  Async::ActionHandler* taken = handler_.exchange(nullptr);
  if (taken != nullptr && remote_job_ != nullptr && stop_on_cancel_) remote_job_->Cancel();
  if (may_wait) {
    finished_.Wait();
    CompleteGuarded(taken, Async::MakeCancelledError(VELRUN_TAG(3)));
    return;
  }
  if (taken == nullptr) return;
  // The finish, still to come, tells the handler; unless it is already over.
  cancelled_.store(taken);
  if (finished_.TimedWait(0)) CompleteGuarded(cancelled_.exchange(nullptr), Async::MakeCancelledError(VELRUN_TAG(3)));
}

void AsyncRequest::OnSucceeded() {
  delivering_ = std::this_thread::get_id();
  result_ = Common::Error();
  remote_succeeded_ = true;
}

void AsyncRequest::OnFailed(const Common::Error& error) {
  delivering_ = std::this_thread::get_id();
  result_ = error;
}

void AsyncRequest::OnFinished() {
  delivering_ = std::this_thread::get_id();
  Finish();
}

void AsyncRequest::OnCancelFailed(const Common::Error&) { Cancel(false); }

void AsyncRequest::Finish() {
  // The handler may release this request; it lives until the finish is over.
  const std::shared_ptr<AsyncRequest> keep = weak_from_this().lock();
  Async::ActionHandler* taken = handler_.exchange(nullptr);
  Async::ActionHandler* cancelled = cancelled_.exchange(nullptr);
  const Common::Error result = result_;
  finished_.Set();
  CompleteGuarded(taken, result);
  CompleteGuarded(cancelled, Async::MakeCancelledError(VELRUN_TAG(4)));
  delivering_ = std::thread::id();
}

// --- RequestRunner ---

RequestRunner::~RequestRunner() = default;

void RequestRunner::Cancel() {
  std::shared_ptr<AsyncRequest> request = request_;
  if (request != nullptr) request->Cancel();
}

void RequestRunner::StartRequest(const std::shared_ptr<Binding::AccessPoint>& access_point,
                                 std::unique_ptr<Binding::Request> request, Async::ActionHandler& handler,
                                 bool undoable) {
  {
    Common::CriticalSection::ScopedLock hold(&self_lock_);
    self_ = weak_from_this().lock();
  }
  request_ = std::make_shared<AsyncRequest>(access_point, std::move(request), handler);
  if (undoable) request_->LetReplyArriveOnCancel();
  request_->Run();
}

std::shared_ptr<RequestRunner> RequestRunner::TakeSelf() {
  Common::CriticalSection::ScopedLock hold(&self_lock_);
  return std::move(self_);
}

// --- SmartRequestRunner ---

SmartRequestRunner::SmartRequestRunner(std::shared_ptr<Binding::AccessPoint> access_point,
                                       Async::ActionHandler& handler)
    : access_point_(std::move(access_point)), handler_(handler) {}

void SmartRequestRunner::Run() {
  std::unique_ptr<Binding::Request> request;
  try {
    request = CreateRequest();
  } catch (const Common::Error& error) {
    CompleteGuarded(&handler_, error);
    return;
  }
  StartRequest(access_point_, std::move(request), *this, Undoable());
}

void SmartRequestRunner::OnCompletion(Common::Error result) {
  const std::shared_ptr<RequestRunner> keep = TakeSelf();
  if (result.GetCode() == 0) {
    RunGuarded([this] { OnSuccess(); });
  } else if (Async::IsCancelled(result) && Request() != nullptr && Request()->RemoteSucceeded()) {
    RunGuarded([this] { OnSuccessDiscarded(); });
  }
  CompleteGuarded(&handler_, result);
}

// --- SendWithoutWaiting ---

namespace {

// Owns the remote job and itself until the job has finished.
class DetachedCall final : public JobManagement::JobHandler {
 public:
  explicit DetachedCall(std::unique_ptr<JobManagement::Job> job) : job_(std::move(job)) {}

  void Start() {
    Common::Error error;
    try {
      error = job_->Start(this);
    } catch (const Common::Error& thrown) {
      error = thrown;
    }
    // A job that failed to start reports nothing; one that started may already be gone.
    if (error) delete this;
  }

  void OnSucceeded() override {}
  void OnFailed(const Common::Error&) override {}
  void OnProgress(const Core::Progress&) override {}
  void OnStarted() override {}
  void OnFinished() override { delete this; }
  void OnCallback(const std::map<std::string, Common::WString>&) override {}

 private:
  std::unique_ptr<JobManagement::Job> job_;
};

}  // namespace

void SendWithoutWaiting(const std::shared_ptr<Binding::AccessPoint>& access_point,
                        std::unique_ptr<Binding::Request> request) {
  if (access_point == nullptr) return;
  Common::Error error;
  std::unique_ptr<JobManagement::Job> job;
  try {
    access_point->CreateJob(error, std::move(request), job);
  } catch (const Common::Error&) {
    return;
  }
  if (error || job == nullptr) return;
  (new DetachedCall(std::move(job)))->Start();
}

}  // namespace Dml
