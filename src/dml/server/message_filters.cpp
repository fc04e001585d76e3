#include "dml/server/message_filters.h"

#include "async/barrier.h"
#include "async/life_cycle.h"
#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "common/trace.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/message_filters.cpp");

bool HasAnything(const Message& message) { return message.before || message.after; }

std::shared_ptr<const Por::View::Unit> MaskHalf(Por::Mask& mask, const std::shared_ptr<const Por::View::Unit>& half) {
  if (!half) return nullptr;
  std::shared_ptr<const Por::View::Unit> masked(mask.ApplyTo(*half));
  if (!masked || (!Por::Util::HasProperties(*masked) && !Por::Util::HasTraits(*masked))) return nullptr;
  return masked;
}

bool OptionalUnitsEqual(const Por::View::Unit* a, const Por::View::Unit* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return Por::Util::UnitsEqual(*a, *b);
}

}  // namespace

Message FilterHalves(const ObjectPattern& pattern, const Message& message) {
  const bool before = message.before && pattern.Matches(*message.before);
  const bool after = message.after && pattern.Matches(*message.after);
  // The message itself when both halves pass: its copies share one diff.
  if (before == (message.before != nullptr) && after == (message.after != nullptr)) return message;
  return Message(before ? message.before : nullptr, after ? message.after : nullptr);
}

bool Filter::Consume(const Message& message) {
  try {
    Message filtered = FilterHalves(pattern_, message);
    if (!HasAnything(filtered)) return false;
    return target_.Consume(filtered);
  } catch (const Common::Error& error) {
    Common::TraceError(3, error);
    return false;
  }
}

std::shared_ptr<Async::Job> AsyncFilter::Consume(const Message& message, Async::ActionHandler& handler) {
  Message filtered;
  try {
    filtered = FilterHalves(pattern_, message);
    if (HasAnything(filtered)) return target_.Consume(filtered, handler);
  } catch (const Common::Error& error) {
    return Async::CompleteWithResult(error, handler);
  }
  return Async::CompleteWithSuccess(handler);
}

bool MaskingMessageConsumer::Consume(const Message& message) {
  Message masked(MaskHalf(*mask_, message.before), MaskHalf(*mask_, message.after));
  if (OptionalUnitsEqual(masked.before.get(), masked.after.get())) return false;
  return target_.Consume(masked);
}

FilteringQueue::FilteringQueue(std::unique_ptr<ObjectPattern> pattern)
    : pattern_(std::move(pattern)),
      queue_([] {
        return Async::EntityDescription(VELRUN_TAG(1), Common::CatalogueText(Common::Msg::DmlMessageQueueRead));
      }),
      environment_queue_(queue_),
      filter_(*pattern_, environment_queue_) {}

std::shared_ptr<Async::Job> StartAsyncConsumer(Async::SyncObjectReader<Message>& reader,
                                               const std::shared_ptr<AsyncConsumer>& consumer,
                                               Async::ActionHandler& handler) {
  class Starter : public Async::ObjectConsumer<Message> {
   public:
    explicit Starter(const std::shared_ptr<AsyncConsumer>& consumer) : consumer_(consumer) {}
    bool Consume(const Message& message) override {
      auto copy = std::make_shared<Message>(message);
      std::shared_ptr<AsyncConsumer> consumer = consumer_;
      Async::ActionAdaptor action([copy, consumer](Async::ActionHandler& h) {
        return Async::AttachLifeCycle(consumer->Consume(*copy, h), copy, consumer);
      });
      barrier.Start(action);
      return false;
    }
    Async::LazyBarrier barrier;

   private:
    const std::shared_ptr<AsyncConsumer>& consumer_;
  } starter(consumer);
  reader.Read(starter);
  return Async::AttachLifeCycle(starter.barrier.Wait(handler), consumer);
}

}  // namespace Dml
