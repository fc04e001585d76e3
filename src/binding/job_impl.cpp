#include "binding/job_impl.h"

#include <exception>
#include <utility>

#include "binding/dispatcher.h"
#include "binding/method_descriptor.h"
#include "binding/service_errors.h"
#include "binding/started_conversation.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "connectivity/caller_reads_scope.h"

namespace Binding {

namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/job_impl.cpp");

Common::Error TextError(Common::LineTag tag, uint32_t code, const Common::WChar* text) {
  return Common::Error::CreateWithText(tag, code, text);
}

Common::Error WithCause(Common::Error error, const Common::Error& cause) {
  error.SetCause(cause);
  return error;
}

// Runs one callback of the caller's handler: what it throws is traced, never let through, so the
// job still completes and its waiters wake.
template <typename Call>
void CallHandler(Call&& call) {
  try {
    call();
  } catch (const Common::Error& error) {
    Common::TraceError(1, error);
  } catch (const std::exception& error) {
    Common::TraceError(1, Common::Error::CreateWithAnsiText(VELRUN_TAG(1), kErrorJobInternal, error.what()));
  } catch (...) {
    Common::TraceError(1, Common::Error::Create(VELRUN_TAG(2), kErrorJobInternal));
  }
}

}  // namespace

// --- handlers: each holds its job weakly and only logs once the job is gone ---

class JobImpl::JobRequestHandlerImpl : public Communication::RequestHandler {
 public:
  explicit JobRequestHandlerImpl(std::weak_ptr<JobImpl> job) : job_(std::move(job)) {}

  void OnReply(Communication::Conversation&, const uint64_t&, Communication::ReplyMessage& reply) override {
    if (std::shared_ptr<JobImpl> job = Lock()) job->OnReply(reply);
  }

  void OnDisconnected() override {
    if (std::shared_ptr<JobImpl> job = Lock()) {
      job->Fail(TextError(VELRUN_TAG(3), kErrorConnectivity,
                          Common::MessageCatalogue::Wide(Common::Msg::BindingConnectivityError)));
    }
  }

 protected:
  std::shared_ptr<JobImpl> Lock() {
    std::shared_ptr<JobImpl> job = job_.lock();
    if (job == nullptr) Common::TraceError(1, Common::Error::Create(VELRUN_TAG(4), kErrorJobInternal));
    return job;
  }

 private:
  std::weak_ptr<JobImpl> job_;
};

class JobImpl::CancelRequestHandler : public JobImpl::JobRequestHandlerImpl {
 public:
  using JobRequestHandlerImpl::JobRequestHandlerImpl;

  void OnReply(Communication::Conversation&, const uint64_t&, Communication::ReplyMessage& reply) override {
    if (std::shared_ptr<JobImpl> job = Lock()) job->OnCancelReply(reply);
  }
};

// Requests the service sends back on the job's conversation (progress reports, callbacks) are
// served by the process-wide dispatcher like any incoming request; an error also fails the job.
class JobImpl::ConversationHandlerImpl : public Communication::ConversationHandler {
 public:
  ConversationHandlerImpl(std::weak_ptr<JobImpl> job, Communication::ConversationHandler* dispatcher)
      : job_(std::move(job)), dispatcher_(dispatcher) {}

  // A report waits until the start has handed the request over, so the caller hears OnStarted first.
  void OnRequest(Communication::Conversation& conversation, const uint64_t& messageId,
                 Communication::RequestMessage& request, const uint64_t& referenceId) override {
    // The job is held to the end: its last reference going here would delete this handler.
    const std::shared_ptr<JobImpl> job = job_.lock();
    if (job != nullptr) job->sent_.Wait();
    dispatcher_->OnRequest(conversation, messageId, request, referenceId);
  }
  void OnClosed(const Common::GuidTemplate& conversationId) override { dispatcher_->OnClosed(conversationId); }
  void OnCancel(const Common::GuidTemplate& conversationId, const uint64_t& cancelMessageId,
                const uint64_t& cancelledMessageId) override {
    dispatcher_->OnCancel(conversationId, cancelMessageId, cancelledMessageId);
  }
  void OnDisconnected(const Common::GuidTemplate& conversationId) override {
    dispatcher_->OnDisconnected(conversationId);
  }
  void OnError(const Common::Error& error) override {
    dispatcher_->OnError(error);
    std::shared_ptr<JobImpl> job = job_.lock();
    if (job == nullptr) {
      Common::TraceError(1, Common::Error::Create(VELRUN_TAG(5), kErrorJobInternal));
      return;
    }
    job->Fail(error);
  }

 private:
  std::weak_ptr<JobImpl> job_;
  Communication::ConversationHandler* dispatcher_;
};

// --- JobImpl ---

JobImpl::JobImpl(std::unique_ptr<Request> request, std::shared_ptr<Connector> connector,
                 std::shared_ptr<Communication::ConversationFactory> factory,
                 std::shared_ptr<const InterfaceList> interfaces)
    // The dispatcher is made first: it brings the progress component, whose job control the job
    // copies, so that even the process's first job hears its progress reports.
    : dispatcher_(Core::GetDispatcherHandler()),
      job_control_(JobControlAccessor::Get()->GetJobControl()),
      request_(std::make_unique<JobRequestImpl>(std::move(request))),
      connector_(std::move(connector)),
      factory_(std::move(factory)),
      interfaces_(std::move(interfaces)) {
  Common::GuidTemplate::Generate(job_id_);
  if (interfaces_ != nullptr) {
    const uint32_t component = request_->GetComponentId();
    for (const ServiceManagement::InterfaceInfo& entry : *interfaces_) {
      if (entry.ID != component) continue;
      remote_cancel_supported_ = (entry.Features & 1) != 0;
      break;
    }
  }
}

JobImpl::~JobImpl() {
  Move(kRunning, kFinishing);
  ReleaseHandler();
  if (conversation_ != nullptr) conversation_->SetHandler(nullptr);
  cancel_handler_.reset();
  request_handler_.reset();
  conversation_.reset();
  conversation_handler_.reset();
}

Common::Error JobImpl::Run(JobManagement::JobHandler* handler) {
  std::shared_ptr<JobImpl> self = weak_from_this().lock();
  if (self == nullptr) {
    return TextError(VELRUN_TAG(10), kErrorJobInternal,
                     Common::MessageCatalogue::Wide(Common::Msg::BindingInternalRequestError));
  }
  {
    // The caller reads its reply itself, on its own connection, whose reader thread so starts only
    // for what comes while nobody reads. The link's end or a cancel ends the reading and the
    // completion is waited for as it comes.
    const Connectivity::CallerReadsScope caller_reads;
    if (Common::Error error = DoStart(handler)) return error;
    std::shared_ptr<Communication::Conversation> conversation;
    {
      Common::CriticalSection::ScopedLock hold(&conversation_lock_);
      conversation = conversation_;
    }
    if (conversation != nullptr) {
      const uint64_t started = run_started_;
      conversation->ReadUntil([this, started] { return completions_.load() != started; });
    }
  }
  completed_.Wait();
  Common::CriticalSection::ScopedLock hold(&handler_lock_);
  return result_;
}

Common::Error JobImpl::Start(JobManagement::JobHandler* handler) {
  std::shared_ptr<JobImpl> self = weak_from_this().lock();
  if (self == nullptr) return Common::Error::Create(VELRUN_TAG(11), kErrorJobInternal);
  if (!StartedConversationScope::Open()) return DoStart(handler);
  // This thread reads the reply next (it waits in a StartedConversationScope): the connection's
  // reader thread is held back while the job starts, and starts afterwards only for what arrives
  // while nobody reads.
  const Connectivity::CallerReadsScope caller_reads;
  return DoStart(handler);
}

Common::Error JobImpl::DoStart(JobManagement::JobHandler* handler) {
  if (!Move(kIdle, kStarting)) {
    if (state_.load() == kCancelled) {
      return TextError(VELRUN_TAG(12), kErrorCanceled,
                       Common::MessageCatalogue::Wide(Common::Msg::BindingRequestCanceled));
    }
    return TextError(VELRUN_TAG(13), kErrorAlreadyProcessing,
                     Common::MessageCatalogue::Wide(Common::Msg::BindingAlreadyProcessing));
  }
  // A completion nobody waited for (a Start without Run) must not end this run's wait.
  completed_.Reset();
  run_started_ = completions_.load();

  Common::Error error;
  std::unique_ptr<Connectivity::Connection> connection;
  connector_->Connect(error, connection, nullptr, nullptr);
  if (error) {
    Move(kStarting, kIdle);
    return error;
  }

  // The earlier run's conversation is let go before its handler is replaced, so it never calls a
  // deleted handler.
  std::shared_ptr<Communication::Conversation> previous;
  {
    Common::CriticalSection::ScopedLock hold(&conversation_lock_);
    previous = std::move(conversation_);
  }
  if (previous != nullptr) {
    previous->SetHandler(nullptr);
    previous.reset();
  }
  try {
    conversation_handler_ = std::make_unique<ConversationHandlerImpl>(weak_from_this(), dispatcher_);
    std::unique_ptr<Communication::Conversation> created =
        factory_ != nullptr ? factory_->Create(std::move(connection), conversation_handler_.get()) : nullptr;
    if (created == nullptr) {
      Move(kStarting, kIdle);
      return TextError(VELRUN_TAG(14), kErrorConnectivity,
                       Common::MessageCatalogue::Wide(Common::Msg::BindingConnectivityError));
    }
    Common::CriticalSection::ScopedLock hold(&conversation_lock_);
    conversation_ = std::move(created);
  } catch (const Common::Error& thrown) {
    return WithCause(TextError(VELRUN_TAG(15), kErrorConnectivity,
                               Common::MessageCatalogue::Wide(Common::Msg::BindingConnectivityError)),
                     thrown);
  }

  {
    Common::CriticalSection::ScopedLock hold(&handler_lock_);
    handler_ = handler;
    result_ = Common::Error();
    if (job_control_ != nullptr && handler_ != nullptr) job_control_->AddHandler(job_id_, handler_);
  }
  request_handler_ = std::make_shared<JobRequestHandlerImpl>(weak_from_this());
  request_->SetProperty(kJobIdProperty, Common::WidenBytes(Common::GuidTemplate::ToString(job_id_)));

  // From here on every way out lets a waiting reply or failure go on, so that a late one never
  // blocks the reader thread.
  sent_.Reset();
  struct SentOnExit {
    Common::Event& sent;
    ~SentOnExit() { sent.Set(); }
  } sent_on_exit{sent_};

  if (Common::Error negotiation = NegotiateVersion()) return negotiation;

  std::shared_ptr<Communication::Conversation> conversation;
  {
    Common::CriticalSection::ScopedLock hold(&conversation_lock_);
    conversation = conversation_;
  }
  Common::Error send_error;
  uint64_t message_id = 0;
  try {
    message_id = conversation->SendRequest(*request_, request_handler_, 0);
  } catch (const Common::Error& thrown) {
    send_error = thrown;
  }
  message_id_ = message_id;
  if (message_id == 0) {
    // Nothing went out, so no reply will come: the job is idle again at once.
    {
      Common::CriticalSection::ScopedLock hold(&conversation_lock_);
      conversation.reset();
      conversation = std::move(conversation_);
    }
    if (conversation != nullptr) conversation->SetHandler(nullptr);
    Common::Error failed = TextError(VELRUN_TAG(16), kErrorConnectivity,
                                     Common::MessageCatalogue::Wide(Common::Msg::BindingConnectivityError));
    if (send_error) failed.SetCause(send_error);
    if (!Move(kStarting, kIdle)) Move(kFailedWhileStarting, kIdle);
    return failed;
  }

  if (!Move(kStarting, kRunning)) {
    if (Move(kFailedWhileStarting, kFinishing)) {
      Move(kFinishing, kIdle);
      Common::CriticalSection::ScopedLock hold(&handler_lock_);
      return result_;
    }
  }
  {
    Common::CriticalSection::ScopedLock hold(&handler_lock_);
    if (handler_ != nullptr) CallHandler([&] { handler_->OnStarted(); });
    sent_.Set();
  }
  // A cancel asked for while the job started takes effect now that it runs.
  if (cancel_when_started_.load()) Cancel();
  // A thread that waits for this start's end may read the reply itself.
  Binding::StartedConversationScope::Offer(conversation);
  return Common::Error();
}

Common::Error JobImpl::NegotiateVersion() {
  if (request_->GetInterfaceVersion() != ~uint64_t{0}) return Common::Error();
  const uint32_t component = request_->GetComponentId();
  const ServiceManagement::InterfaceInfo* entry = nullptr;
  if (interfaces_ != nullptr) {
    for (const ServiceManagement::InterfaceInfo& candidate : *interfaces_) {
      if (candidate.ID == component) {
        entry = &candidate;
        break;
      }
    }
  }
  if (entry == nullptr) {
    return MakeComponentError(
        VELRUN_TAG(20), kErrorComponentNotFound,
        Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::BindingComponentNotFound), component)
            .c_str(),
        component);
  }
  try {
    const uint64_t client = request_->GetClientVersion();
    const uint64_t since = request_->GetSinceVersion();
    const uint64_t server = entry->Version;
    const uint64_t minimum = entry->MinVersion;
    const uint64_t version = client < server ? client : server;
    const uint64_t floor = since > minimum ? since : minimum;
    if (version < floor) {
      return TextError(VELRUN_TAG(21), kErrorVersionNotSupported, Common::MessageCatalogue::Wide(Common::Msg::BindingVersionNotSupported));
    }
    request_->NegotiateVersion(version);
  } catch (const Common::Error& thrown) {
    return thrown;
  }
  return Common::Error();
}

void JobImpl::Complete(const Common::Error& error) {
  Common::CriticalSection::ScopedLock hold(&handler_lock_);
  result_ = error;
  if (handler_ != nullptr) {
    if (error) {
      CallHandler([&] { handler_->OnFailed(error); });
    } else {
      CallHandler([&] { handler_->OnSucceeded(); });
    }
  }
  if (handler_ != nullptr) CallHandler([&] { handler_->OnFinished(); });
  ReleaseHandler();
}

void JobImpl::Completed() {
  completions_.fetch_add(1);
  completed_.Set();
}

void JobImpl::ReleaseHandler() {
  Common::CriticalSection::ScopedLock hold(&handler_lock_);
  if (job_control_ != nullptr) job_control_->RemoveHandler(job_id_, handler_);
  handler_ = nullptr;
}

void JobImpl::OnReply(Communication::ReplyMessage& reply) {
  sent_.Wait();
  if (!Move(kRunning, kReplying)) {
    Common::TraceError(1, Common::Error::Create(VELRUN_TAG(30), kErrorCannotCancel));
    return;
  }
  replying_thread_ = std::this_thread::get_id();
  Common::Error error = reply.GetError();
  if (!error) error = request_->ReadReply(reply);
  Complete(error);
  replying_thread_ = std::thread::id();
  // Idle before the waiters wake, so that a Run that returns may start the job again at once.
  if (!Move(kReplying, kFinishing)) {
    Move(kCancelWaitsForReply, kReplyDoneCancelWaiting);
    reply_done_.Set();
  }
  if (!Move(kFinishing, kIdle)) Move(kReplyDoneCancelWaiting, kIdle);
  Completed();
}

void JobImpl::Fail(const Common::Error& cause) {
  if (Move(kStarting, kFailedWhileStarting)) {
    Common::CriticalSection::ScopedLock hold(&handler_lock_);
    result_ = WithCause(TextError(VELRUN_TAG(40), kErrorRequestFailed,
                                  Common::MessageCatalogue::Wide(Common::Msg::BindingRequestFailed)),
                        cause);
    return;
  }
  sent_.Wait();
  std::shared_ptr<Communication::Conversation> conversation;
  {
    Common::CriticalSection::ScopedLock hold(&conversation_lock_);
    conversation = std::move(conversation_);
  }
  if (conversation != nullptr) conversation->SetHandler(nullptr);
  conversation.reset();
  if (!Move(kRunning, kFinishing)) {
    Common::TraceError(1, WithCause(Common::Error::Create(VELRUN_TAG(41), kErrorCannotCancel), cause));
    return;
  }
  Complete(WithCause(TextError(VELRUN_TAG(42), kErrorRequestFailed,
                               Common::MessageCatalogue::Wide(Common::Msg::BindingRequestFailed)),
                     cause));
  Move(kFinishing, kIdle);
  Completed();
}

void JobImpl::CancelWhenStarted() {
  // Set first: a start that reaches its run after this sees it; one that reached it before is
  // cancelled here.
  cancel_when_started_.store(true);
  Cancel();
}

Common::Error JobImpl::Cancel() {
  std::shared_ptr<JobImpl> self = weak_from_this().lock();
  if (self == nullptr) {
    return TextError(VELRUN_TAG(50), kErrorJobInternal,
                     Common::MessageCatalogue::Wide(Common::Msg::BindingInternalRequestError));
  }
  if (!Move(kRunning, kCancelling)) {
    // From inside the reply's own delivery there is nothing to wait for: the reply stands.
    if (std::this_thread::get_id() != replying_thread_.load() && Move(kReplying, kCancelWaitsForReply)) {
      reply_done_.Wait();
    }
    return TextError(VELRUN_TAG(51), kErrorCannotCancel,
                     Common::MessageCatalogue::Wide(Common::Msg::BindingCannotCancel));
  }
  std::shared_ptr<Communication::Conversation> conversation;
  {
    Common::CriticalSection::ScopedLock hold(&conversation_lock_);
    conversation = conversation_;
  }
  if (conversation != nullptr) conversation->Close();
  Complete(TextError(VELRUN_TAG(52), kErrorCanceled,
                     Common::MessageCatalogue::Wide(Common::Msg::BindingRequestCanceled)));
  Move(kCancelling, kCancelled);
  Completed();
  // A caller reading its reply stops reading.
  if (conversation != nullptr) conversation->WakeCallers();
  return Common::Error();
}

Common::Error JobImpl::RequestRemoteCancel() {
  if (!remote_cancel_supported_) return Common::Error::Create(VELRUN_TAG(60), kErrorRemoteCancelUnsupported);
  std::shared_ptr<CancelRequestHandler> handler;
  {
    Common::CriticalSection::ScopedLock hold(&cancel_lock_);
    if (cancel_handler_ != nullptr) return Common::Error::Create(VELRUN_TAG(61), kErrorRemoteCancelPending);
    handler = std::make_shared<CancelRequestHandler>(weak_from_this());
    cancel_handler_ = handler;
  }
  std::shared_ptr<Communication::Conversation> conversation;
  {
    Common::CriticalSection::ScopedLock hold(&conversation_lock_);
    conversation = conversation_;
  }
  if (conversation != nullptr && conversation->SendCancel(message_id_.load(), handler)) return Common::Error();
  // Nothing was sent, so no answer will release the pending cancel: release it here.
  {
    Common::CriticalSection::ScopedLock hold(&cancel_lock_);
    if (cancel_handler_ == handler) cancel_handler_.reset();
  }
  return Common::Error::Create(VELRUN_TAG(62), kErrorRemoteCancelNotSent);
}

void JobImpl::OnCancelReply(Communication::ReplyMessage& reply) {
  const Common::Error error = reply.GetError();
  std::shared_ptr<CancelRequestHandler> released;
  {
    Common::CriticalSection::ScopedLock hold(&cancel_lock_);
    released = std::move(cancel_handler_);
  }
  Common::CriticalSection::ScopedLock hold(&handler_lock_);
  if (handler_ == nullptr) return;
  if (error) {
    CallHandler([&] { handler_->OnCancelFailed(error); });
  } else {
    CallHandler([&] { handler_->OnCancelSucceeded(); });
  }
}

// --- JobProxyImpl ---

JobProxyImpl::~JobProxyImpl() {
  job_->ReleaseHandler();
  job_.reset();
}

std::unique_ptr<JobManagement::Job> MakeRemoteJob(std::unique_ptr<Request> request,
                                                  std::shared_ptr<Connector> connector,
                                                  std::shared_ptr<Communication::ConversationFactory> factory,
                                                  std::shared_ptr<const InterfaceList> interfaces) {
  auto job = std::make_shared<JobImpl>(std::move(request), std::move(connector), std::move(factory),
                                       std::move(interfaces));
  return std::make_unique<JobProxyImpl>(std::move(job));
}

}  // namespace Binding
