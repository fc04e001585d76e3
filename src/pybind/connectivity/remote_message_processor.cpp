#include "pybind/connectivity/remote_message_processor.h"

#include <utility>

#include "async/errors.h"
#include "dml/client/remote/async_request.h"

namespace PyBind {
namespace {

// One command as a remote job. The reply is read into the call's own id and copied out only on
// success, so a reply never writes into a caller that has gone.
class ProcessCall final : public Dml::RequestRunner, public Async::ActionHandler {
 public:
  ProcessCall(std::shared_ptr<Binding::AccessPoint> access_point, const Tol::CommandMessage& message,
              Common::Guid& activity, Async::ActionHandler& handler)
      : access_point_(std::move(access_point)), message_(message), activity_(activity), handler_(handler) {}

  void Run() override {
    std::unique_ptr<Binding::Request> request;
    try {
      request = Tol::MakeProcessRequest(message_, reply_);
    } catch (const Common::Error& error) {
      Dml::CompleteGuarded(&handler_, error);
      return;
    }
    StartRequest(access_point_, std::move(request), *this);
  }

  void OnCompletion(Common::Error result) override {
    const std::shared_ptr<Dml::RequestRunner> keep = TakeSelf();
    // The service answered before the cancel took effect: the command was started.
    if (Async::IsCancelled(result) && Request() != nullptr && Request()->RemoteSucceeded()) result = Common::Error();
    if (result.GetCode() == 0) activity_ = reply_;
    Dml::CompleteGuarded(&handler_, result);
  }

 private:
  const std::shared_ptr<Binding::AccessPoint> access_point_;
  const Tol::CommandMessage message_;
  Common::Guid reply_;
  Common::Guid& activity_;
  Async::ActionHandler& handler_;
};

}  // namespace

std::shared_ptr<Async::Job> RemoteMessageProcessor::StartProcess(const Tol::CommandMessage& message,
                                                                 Common::Guid& activity,
                                                                 Async::ActionHandler& handler) {
  auto call = std::make_shared<ProcessCall>(access_point_, message, activity, handler);
  call->Run();
  return call;
}

}  // namespace PyBind
