#include "dml/message.h"

#include "por/util/diff.h"

namespace Dml {

Message::Message(std::shared_ptr<const Por::View::Unit> before, std::shared_ptr<const Por::View::Unit> after)
    : before(std::move(before)), after(std::move(after)) {
  if (this->before && this->after) diff_ = std::make_shared<SharedDiff>(this->before, this->after);
}

std::shared_ptr<const Por::View::Unit> Message::GetPackedDiff(Por::Construction::UnitFactory& factory) const {
  if (diff_ == nullptr || diff_->before != before || diff_->after != after) {
    return Por::Util::CreatePackedDiff(*before, *after, factory);
  }
  if (!diff_->made.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(diff_->making);
    if (!diff_->made.load(std::memory_order_relaxed)) {
      diff_->diff = Por::Util::CreatePackedDiff(*before, *after, factory);
      diff_->made.store(true, std::memory_order_release);
    }
  }
  return diff_->diff;
}

}  // namespace Dml
