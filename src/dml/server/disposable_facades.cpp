#include "dml/server/disposable_facades.h"

#include "async/environment_queue.h"
#include "common/message_catalogue.h"
#include "dml/dml_error.h"
#include "dml/stores/no_op_update.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/disposable_facades.cpp");

Async::ActionHandler& InCallerEnvironment(Async::ActionHandler& handler) {
  return Async::Detail::OwnedEnvironmentHandler::Make(handler);
}

bool IsEmpty(const ViewSpec& view) { return !view.pattern && !view.options; }

// A subscription whose reads complete inside the reader's thread environment.
class UserContextSubscription : public Subscription {
 public:
  explicit UserContextSubscription(std::unique_ptr<Subscription> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Async::Job> Read(SubscriptionReader& reader, Async::ActionHandler& handler) override {
    return inner_->Read(reader, InCallerEnvironment(handler));
  }

 private:
  std::unique_ptr<Subscription> inner_;
};

// Receives the inner subscription; on success hands the caller a UserContextSubscription over it.
// Owns itself until its completion.
class SubscribeRequest : public Async::ActionHandler {
 public:
  static SubscribeRequest& Make(std::unique_ptr<Subscription>& out, Async::ActionHandler& handler) {
    auto request = std::shared_ptr<SubscribeRequest>(new SubscribeRequest(out, handler));
    request->self_ = request;
    return *request;
  }
  std::unique_ptr<Subscription>& GetSlot() { return inner_; }

  void OnCompletion(Common::Error result) override {
    std::shared_ptr<SubscribeRequest> self = std::move(self_);
    if (!result && inner_) out_ = std::make_unique<UserContextSubscription>(std::move(inner_));
    handler_.OnCompletion(std::move(result));
  }

 private:
  SubscribeRequest(std::unique_ptr<Subscription>& out, Async::ActionHandler& handler) : out_(out), handler_(handler) {}

  std::unique_ptr<Subscription>& out_;
  Async::ActionHandler& handler_;
  std::unique_ptr<Subscription> inner_;
  std::shared_ptr<SubscribeRequest> self_;
};

}  // namespace

// DisposableServerPostOffice

DisposableServerPostOffice::DisposableServerPostOffice(std::shared_ptr<PostOffice> inner, DisposeManager& manager)
    : AsyncDisposable(manager), inner_(std::move(inner)) {}

DisposableServerPostOffice::~DisposableServerPostOffice() { TakeManager(); }

std::shared_ptr<Async::Job> DisposableServerPostOffice::Subscribe(const ViewSpec& view, ReportReader& initial,
                                                                  std::unique_ptr<Subscription>& out,
                                                                  Async::ActionHandler& handler) {
  if (IsEmpty(view)) {
    return Async::CompleteWithResult(MakeError(VELRUN_TAG(1), ErrorCode::kEmptyRequest, Common::Msg::DmlEmptyRequest),
                                     handler);
  }
  std::shared_ptr<PostOffice> inner = inner_.Get();
  SubscribeRequest& request = SubscribeRequest::Make(out, InCallerEnvironment(handler));
  return inner->Subscribe(view, initial, request.GetSlot(), request);
}

std::shared_ptr<Async::Job> DisposableServerPostOffice::Report(const ViewSpec& view, ReportReader& reader,
                                                               Async::ActionHandler& handler) {
  if (IsEmpty(view)) {
    return Async::CompleteWithResult(MakeError(VELRUN_TAG(2), ErrorCode::kEmptyRequest, Common::Msg::DmlEmptyRequest),
                                     handler);
  }
  return inner_.Get()->Report(view, reader, InCallerEnvironment(handler));
}

std::shared_ptr<Async::Job> DisposableServerPostOffice::OnDispose(Async::ActionHandler& handler) {
  inner_.Switch(GetNullPostOffice());
  return Async::CompleteWithSuccess(handler);
}

// DisposableObjectEditor

DisposableObjectEditor::DisposableObjectEditor(std::shared_ptr<ObjectRegistry> inner, DisposeManager& manager)
    : AsyncDisposable(manager), inner_(std::move(inner)) {}

DisposableObjectEditor::~DisposableObjectEditor() { TakeManager(); }

std::shared_ptr<Async::Job> DisposableObjectEditor::Register(const UnitPtr& object, Async::ActionHandler& handler) {
  return inner_.Get()->Register(object, InCallerEnvironment(handler));
}

std::shared_ptr<Async::Job> DisposableObjectEditor::Update(const UnitPtr& pattern, const UnitPtr& patch,
                                                           Async::ActionHandler& handler) {
  if (patch && IsNoOpUpdate(*patch)) return Async::CompleteWithSuccess(handler);
  return inner_.Get()->Update(pattern, patch, InCallerEnvironment(handler));
}

std::shared_ptr<Async::Job> DisposableObjectEditor::Unregister(const UnitPtr& pattern, Async::ActionHandler& handler) {
  return inner_.Get()->Unregister(pattern, InCallerEnvironment(handler));
}

std::shared_ptr<Async::Job> DisposableObjectEditor::OnDispose(Async::ActionHandler& handler) {
  inner_.Switch(GetNullObjectEditor());
  return Async::CompleteWithSuccess(handler);
}

// DisposablePostOfficeRegistry

DisposablePostOfficeRegistry::DisposablePostOfficeRegistry(std::shared_ptr<PostOfficeRegistry> inner,
                                                           DisposeManager& manager)
    : AsyncDisposable(manager), inner_(std::move(inner)) {}

DisposablePostOfficeRegistry::~DisposablePostOfficeRegistry() { TakeManager(); }

std::shared_ptr<Async::Job> DisposablePostOfficeRegistry::Register(const ViewSpec& zone, PostOffice& office,
                                                                   uint32_t& id, Async::ActionHandler& handler) {
  return inner_.Get()->Register(zone, office, id, handler);
}

std::shared_ptr<Async::Job> DisposablePostOfficeRegistry::Unregister(uint32_t id, Async::ActionHandler& handler) {
  return inner_.Get()->Unregister(id, handler);
}

std::shared_ptr<Async::Job> DisposablePostOfficeRegistry::OnDispose(Async::ActionHandler& handler) {
  inner_.Switch(GetNullPostOfficeRegistry());
  return Async::CompleteWithSuccess(handler);
}

}  // namespace Dml
