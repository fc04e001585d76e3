#include "dml/client/actions/action_hand_over.h"

#include "common/message_catalogue.h"
#include "dml/dml_error.h"

namespace Dml {
namespace Detail {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/actions/action_hand_over.cpp");

}  // namespace

void ActionHandOver::HandOver(std::unique_ptr<Async::Action> action) {
  if (Refused()) return;
  consumer_error_ = consumer_->Consume(std::move(action));
}

void ActionHandOver::Finish(Common::Error result) {
  if (Refused()) {
    result = MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlAsyncConsumerFailed);
    result.SetCause(consumer_error_);
  }
  handler_->OnCompletion(std::move(result));
}

}  // namespace Detail
}  // namespace Dml
