#include "pybind/connectivity/remote_session_close.h"

#include <exception>
#include <utility>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "common/sync.h"
#include "common/system_messages.h"
#include "common/thread_pool.h"
#include "core/message_processor_proxy.h"
#include "dml/client/remote/remote_post_office.h"
#include "por/in_memory_unit_factory.h"
#include "tol/history/close_session.h"
#include "tol/listening/activity_monitoring.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/connectivity/remote_session_close.cpp");

Common::Guid ParseCommand() {
  Common::Guid command;
  if (!Common::Guid::Parse(command, "CBC06F84-3E7B-4A6E-BC8E-01FBC4FF5E49")) command = Common::Guid();
  return command;
}

// The wait for the completion of the close-session activity. It outlives a caller that stopped
// waiting: the cancelled job still calls it back, and a pooled thread lets it go after that.
class CompletionWait final : public Async::ActionHandler {
 public:
  CompletionWait(std::unique_ptr<Dml::PostOffice> office, const Common::Guid& activity)
      : office_(std::move(office)),
        facade_(*office_, *Por::Construction::InMemoryUnitFactory::Instance()),
        activity_(activity),
        action_([this](Async::ActionHandler& handler) {
          return facade_.WaitForCompletion(activity_, completion_, handler);
        }) {}

  void Start() { control_.Start(action_, *this, nullptr); }
  void OnCompletion(Common::Error result) override {
    result_ = std::move(result);
    done_.Set();
  }
  // The completion error of the activity, or the job's own; false when `wait_ms` passed first.
  bool Wait(uint32_t wait_ms, Common::Error& outcome) {
    if (!done_.TimedWait(wait_ms)) return false;
    outcome = result_ ? result_ : completion_;
    return true;
  }
  void Cancel() { control_.Cancel(); }
  // Runs on a pooled thread: frees the wait once its cancelled job has ended.
  static int32_t FreeWhenDone(void* argument) {
    std::unique_ptr<CompletionWait> wait(static_cast<CompletionWait*>(argument));
    wait->done_.Wait();
    return 0;
  }

 private:
  const std::unique_ptr<Dml::PostOffice> office_;
  Tol::Util::ActivityMonitoringFacade facade_;
  const Common::Guid activity_;
  Common::Error completion_;
  Async::ActionAdaptor action_;
  Async::JobControl control_;
  Common::Event done_{true, false};
  Common::Error result_;
};

Common::Error Close(const Common::Guid& session, const std::shared_ptr<Binding::AccessPoint>& access_point,
                    uint32_t wait_ms) {
  Por::Construction::UnitFactory& factory = *Por::Construction::InMemoryUnitFactory::Instance();
  Tol::MessageProcessor_Proxy processor(access_point);
  std::unique_ptr<Dml::PostOffice> office = Dml::Client::MakeRemotePostOffice(access_point);
  Tol::CloseSessionRequest request(factory);
  request.SetID(session);
  Tol::CommandMessage command;
  command.Command = CloseSessionCommand();
  command.Argument = request.GetSharedUnit();
  Common::Guid activity;
  if (Common::Error sent = processor.Process(command, activity); sent) return sent;
  auto wait = std::make_unique<CompletionWait>(std::move(office), activity);
  wait->Start();
  Common::Error outcome;
  if (wait->Wait(wait_ms, outcome)) return outcome;
  wait->Cancel();
  try {
    Common::StartPooledThread(&CompletionWait::FreeWhenDone, wait.get(), Common::kPriorityNormal);
    (void)wait.release();
  } catch (const Common::Error&) {
    wait->Wait(Common::kInfinite, outcome);  // no worker: wait here for the cancel to end
  }
  return Common::Error::Create(VELRUN_TAG(1), Common::HResultFromWin32(Common::Win32::kTimeout));
}

}  // namespace

const Common::Guid& CloseSessionCommand() {
  static const Common::Guid command = ParseCommand();
  return command;
}

Common::Error CloseRemoteSession(const Common::Guid& session, const std::shared_ptr<Binding::AccessPoint>& access_point,
                                 uint32_t wait_ms) {
  try {
    return Close(session, access_point, wait_ms);
  } catch (const Common::Error& error) {
    return error;
  } catch (const std::exception& exception) {
    return Common::Error::CreateWithAnsiText(VELRUN_TAG(2), Common::Win32::kGenFailure, exception.what());
  }
}

}  // namespace PyBind
