#include "data/run_sync.h"

#include "async/job_control.h"

namespace Data {
namespace {

class StartAction final : public Async::Action {
 public:
  explicit StartAction(const StartFunction& start) : start_(start) {}
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override { return start_(handler); }

 private:
  const StartFunction& start_;
};

}  // namespace

Common::Error RunSync(const StartFunction& start) {
  StartAction action(start);
  return Async::ExecuteSync(action);
}

}  // namespace Data
