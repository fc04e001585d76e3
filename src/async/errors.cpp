#include "async/errors.h"

#include <atomic>

#include "common/message_catalogue.h"

namespace Async {
namespace {

// One shared error: built on first use, installed by compare-and-swap, never freed.
struct SharedErrorSlot {
  uint32_t code;
  Common::Msg::Id text;  // kCount: no text
  std::atomic<Common::Error*> error;
};

const Common::Error& Get(SharedErrorSlot& slot) {
  Common::Error* current = slot.error.load(std::memory_order_acquire);
  if (current != nullptr) return *current;
  const Common::WChar* text =
      slot.text == Common::Msg::kCount ? nullptr : Common::MessageCatalogue::Wide(slot.text);
  auto* made = new Common::Error(text != nullptr ? Common::Error::CreateWithText(kSharedErrorTag, slot.code, text)
                                                 : Common::Error::Create(kSharedErrorTag, slot.code));
  if (slot.error.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *current;
}

SharedErrorSlot g_no_result{kErrorNoResult, Common::Msg::AsyncInvalidResult, {nullptr}};
SharedErrorSlot g_cancelled{kErrorCancelled, Common::Msg::AsyncCanceled, {nullptr}};
SharedErrorSlot g_end_of_steps{kErrorEndOfSteps, Common::Msg::kCount, {nullptr}};
SharedErrorSlot g_service_stopping{kErrorServiceStopping, Common::Msg::kCount, {nullptr}};
SharedErrorSlot g_end_of_cycle{kErrorEndOfCycle, Common::Msg::kCount, {nullptr}};

}  // namespace

const Common::Error& GetNoResultError() { return Get(g_no_result); }
const Common::Error& GetCancelledError() { return Get(g_cancelled); }
const Common::Error& GetEndOfStepsError() { return Get(g_end_of_steps); }
const Common::Error& GetServiceStoppingError() { return Get(g_service_stopping); }
const Common::Error& GetEndOfCycleError() { return Get(g_end_of_cycle); }

Common::Error MakeCancelledError(Common::LineTag tag) {
  return Common::Error::CreateWithText(tag, kErrorCancelled, Common::MessageCatalogue::Wide(Common::Msg::AsyncCanceled));
}

Common::Error MakeNoResultError(Common::LineTag tag) {
  return Common::Error::CreateWithText(tag, kErrorNoResult,
                                       Common::MessageCatalogue::Wide(Common::Msg::AsyncInvalidResult));
}

}  // namespace Async
