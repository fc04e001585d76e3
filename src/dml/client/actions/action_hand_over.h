// What the asynchronous report and subscription share: actions are handed to the consumer of a
// sequence asynchronizer until it refuses one; after that every further action is dropped and the
// read ends with 0xFC0001 "Async action consumer failed to handle action." caused by the refusal.
#ifndef VELRUN_DML_CLIENT_ACTIONS_ACTION_HAND_OVER_H_
#define VELRUN_DML_CLIENT_ACTIONS_ACTION_HAND_OVER_H_

#include <memory>

#include "async/asynchronizer.h"

namespace Dml {
namespace Detail {

class ActionHandOver {
 public:
  // Starts a read; a refusal of an earlier read does not carry over.
  void Open(Async::ActionConsumer& consumer, Async::ActionHandler& handler) {
    consumer_ = &consumer;
    handler_ = &handler;
    consumer_error_ = Common::Error();
  }
  // Called by the one reading thread, before Finish.
  void HandOver(std::unique_ptr<Async::Action> action);
  bool Refused() const { return consumer_error_.GetCode() != 0; }
  void Finish(Common::Error result);

 private:
  Async::ActionConsumer* consumer_ = nullptr;
  Async::ActionHandler* handler_ = nullptr;
  Common::Error consumer_error_;
};

}  // namespace Detail
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_ACTIONS_ACTION_HAND_OVER_H_
