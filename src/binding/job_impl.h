// Binding::JobImpl: one remote call run as a job. A start opens a connection of its own through
// the connector, one conversation on it, negotiates the interface version against the service's
// interface list, stamps the job id into the request and sends it; the reply, a connectivity
// failure or a local Cancel completes it. Progress reports and callbacks the service sends back
// on the same conversation reach the caller's handler through the job control. A job is reusable
// after a reply or a failure; after Cancel it is final.
//
// Binding::JobProxyImpl is what callers hold: destroying it forgets the handler and drops the job,
// so a reply that arrives afterwards is only logged.
//
// Caller threads run Run, Start, Cancel, RequestRemoteCancel and the destructor. The reply, the
// failures and the handler's progress and callback calls run on the thread that reads the job's
// connection: the caller in Run, which reads its own reply, or else the connection's reader thread.
#ifndef VELRUN_BINDING_JOB_IMPL_H_
#define VELRUN_BINDING_JOB_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "binding/connector.h"
#include "binding/conversation.h"
#include "binding/interface_info.h"
#include "binding/job.h"
#include "binding/job_control.h"
#include "binding/job_request_impl.h"
#include "binding/request.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/sync.h"

namespace Binding {

// The request property that carries the job id to the service.
constexpr const char* kJobIdProperty = "{A39E6CDD-F057-4473-A1D2-CEADE12352B9}";

// Error codes of remote jobs (module 0xAD).
constexpr uint32_t kErrorRequestFailed = 0xAD0001;
constexpr uint32_t kErrorAlreadyProcessing = 0xAD0005;
constexpr uint32_t kErrorConnectivity = 0xAD0006;
constexpr uint32_t kErrorCanceled = 0xAD0007;
constexpr uint32_t kErrorCannotCancel = 0xAD0008;
constexpr uint32_t kErrorJobInternal = 0xAD000D;
constexpr uint32_t kErrorComponentNotFound = 0xAD0013;
constexpr uint32_t kErrorRemoteCancelUnsupported = 0xAD001A;
constexpr uint32_t kErrorRemoteCancelPending = 0xAD001B;
constexpr uint32_t kErrorRemoteCancelNotSent = 0xAD001C;

using InterfaceList = std::vector<ServiceManagement::InterfaceInfo>;

class JobImpl : public JobManagement::Job, public std::enable_shared_from_this<JobImpl> {
 public:
  enum State : uint32_t {
    kIdle = 0,
    kStarting = 1,
    kFailedWhileStarting = 2,
    kRunning = 3,
    kReplying = 4,
    kCancelWaitsForReply = 5,
    kReplyDoneCancelWaiting = 6,
    kCancelling = 7,
    kCancelled = 8,
    kFinishing = 9,
  };

  // Takes the request; `interfaces` is the access point's list, shared and never changed. The job
  // must be owned by a std::shared_ptr before any operation is called.
  JobImpl(std::unique_ptr<Request> request, std::shared_ptr<Connector> connector,
          std::shared_ptr<Communication::ConversationFactory> factory, std::shared_ptr<const InterfaceList> interfaces);
  ~JobImpl() override;

  Common::Error Run(JobManagement::JobHandler* handler) override;
  Common::Error Start(JobManagement::JobHandler* handler) override;
  Common::Error Cancel() override;
  Common::Error RequestRemoteCancel() override;
  Common::GuidTemplate GetId() override { return job_id_; }
  void ReleaseHandler() override;

  uint32_t GetState() const { return state_.load(); }

  // Cancels the job now, or, while it is still starting, as soon as it runs (without waiting for
  // that here).
  void CancelWhenStarted();

  class JobRequestHandlerImpl;
  class CancelRequestHandler;
  class ConversationHandlerImpl;

 private:
  Common::Error DoStart(JobManagement::JobHandler* handler);
  Common::Error NegotiateVersion();
  void OnReply(Communication::ReplyMessage& reply);
  void OnCancelReply(Communication::ReplyMessage& reply);
  void Fail(const Common::Error& cause);
  void Complete(const Common::Error& error);
  // Wakes the waiters of a run that ended.
  void Completed();
  bool Move(uint32_t from, uint32_t to) { return state_.compare_exchange_strong(from, to); }

  Communication::ConversationHandler* const dispatcher_;  // process-wide, never destroyed
  std::shared_ptr<JobControl> job_control_;
  std::unique_ptr<JobRequestImpl> request_;
  std::shared_ptr<Connector> connector_;
  std::shared_ptr<Communication::ConversationFactory> factory_;
  Common::CriticalSection conversation_lock_;  // A
  std::shared_ptr<Communication::Conversation> conversation_;
  std::unique_ptr<ConversationHandlerImpl> conversation_handler_;
  std::shared_ptr<const InterfaceList> interfaces_;
  std::atomic<uint64_t> message_id_{0};
  Common::GuidTemplate job_id_;
  Common::CriticalSection handler_lock_;  // B: the handler and the result
  JobManagement::JobHandler* handler_ = nullptr;
  Common::Event completed_{false, false};
  std::atomic<uint64_t> completions_{0};  // runs ended; Run reads its reply until this moves
  uint64_t run_started_ = 0;              // completions_ when the run began (starting thread only)
  Common::Event sent_{true, false};
  Common::Error result_;
  std::shared_ptr<JobRequestHandlerImpl> request_handler_;
  std::atomic<uint32_t> state_{kIdle};
  std::atomic<std::thread::id> replying_thread_{};  // the reader thread while it completes a reply
  Common::Event reply_done_{false, false};
  Common::CriticalSection cancel_lock_;  // C
  std::shared_ptr<CancelRequestHandler> cancel_handler_;
  bool remote_cancel_supported_ = false;
  std::atomic<bool> cancel_when_started_{false};
};

// What callers hold; destroying it releases the handler, then the job.
class JobProxyImpl : public JobManagement::Job {
 public:
  explicit JobProxyImpl(std::shared_ptr<JobImpl> job) : job_(std::move(job)) {}
  ~JobProxyImpl() override;

  Common::Error Run(JobManagement::JobHandler* handler) override { return job_->Run(handler); }
  Common::Error Start(JobManagement::JobHandler* handler) override { return job_->Start(handler); }
  Common::Error Cancel() override { return job_->Cancel(); }
  Common::Error RequestRemoteCancel() override { return job_->RequestRemoteCancel(); }
  Common::GuidTemplate GetId() override { return job_->GetId(); }
  void ReleaseHandler() override { job_->ReleaseHandler(); }

 private:
  std::shared_ptr<JobImpl> job_;
};

// A job for `request` wrapped in its proxy: what an access point's CreateJob hands out.
std::unique_ptr<JobManagement::Job> MakeRemoteJob(std::unique_ptr<Request> request,
                                                  std::shared_ptr<Connector> connector,
                                                  std::shared_ptr<Communication::ConversationFactory> factory,
                                                  std::shared_ptr<const InterfaceList> interfaces);

}  // namespace Binding

#endif  // VELRUN_BINDING_JOB_IMPL_H_
