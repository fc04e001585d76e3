#include "async/object_queue.h"

#include "common/message_catalogue.h"

namespace Async {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("async/object_queue.cpp");

EntityDescription DescribeHiveRead() {
  return EntityDescription(VELRUN_TAG(1), Common::MessageCatalogue::Wide(Common::Msg::AsyncHiveEventsReadingJob));
}

}  // namespace

ConsolidatingCompletionQueue::ConsolidatingCompletionQueue() : Queue(DescribeHiveRead) {}

Common::Error ConsolidatingCompletionQueue::ConvertIncoming(const Common::Error& value) {
  return IsCancelled(value) ? Common::Error() : value;
}

void ConsolidatingCompletionQueue::Merge(std::list<Common::Error>& pending, Common::Error value) {
  if (value.IsEmpty()) return;
  if (pending.front().IsEmpty()) pending.front() = std::move(value);
}

}  // namespace Async
