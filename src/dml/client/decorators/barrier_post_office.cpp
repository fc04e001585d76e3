#include "dml/client/decorators/barrier_post_office.h"

#include <deque>
#include <utility>

#include "async/errors.h"
#include "async/pending_slot.h"
#include "dml/dml_error.h"
#include "dml/message.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_locator.h"

namespace Dml {
namespace Server {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/decorators/barrier_post_office.cpp");

// Between the caller and the inner subscription: one operation at a time (the initial Subscribe,
// then each Read) owns the pending slot; the fields below are used only by the thread that
// delivers that operation, so the barrier needs no lock.
class StreamBarrier : public Subscription, private ReportReader, private SubscriptionReader, private Async::ActionHandler {
 public:
  StreamBarrier(ReportReader& initial, Por::Construction::UnitFactory& factory, Async::ActionHandler& handler,
                uint32_t limit)
      : initial_(&initial), factory_(factory), limit_(limit) {
    pending_.TryClaim(&handler);
  }

  std::shared_ptr<Async::Job> Start(PostOffice& inner, const ViewSpec& view) {
    return inner.Subscribe(view, *this, inner_, *this);
  }

  std::shared_ptr<Async::Job> Read(SubscriptionReader& reader, Async::ActionHandler& handler) override {
    if (!pending_.TryClaim(&handler)) return Async::CompleteWithResult(Async::MakeNoResultError(VELRUN_TAG(1)), handler);
    current_ = &reader;
    if (!held_.empty() || !inner_) {
      // What the inner Subscribe reported before it failed reaches the caller before its failure.
      Common::Error result = Drain();
      if (!result && delivered_ == 0 && !inner_) result = failure_ ? failure_ : Async::MakeNoResultError(VELRUN_TAG(2));
      OnCompletion(std::move(result));
      return nullptr;
    }
    held_ = std::deque<Message>();
    return inner_->Read(*this, *this);
  }

 private:
  void OnReport(const Por::View::Unit& object) override {
    if (Full()) return Hold(nullptr, &object);
    ++delivered_;
    initial_->OnReport(object);
  }
  void OnCreated(const Por::View::Unit& object) override {
    if (Full()) return Hold(nullptr, &object);
    ++delivered_;
    current_->OnCreated(object);
  }
  void OnUpdated(const Por::View::Unit& before, const Por::View::Unit& after) override {
    if (Full()) return Hold(&before, &after);
    ++delivered_;
    current_->OnUpdated(before, after);
  }
  void OnDeleted(const Por::View::Unit& object) override {
    if (Full()) return Hold(&object, nullptr);
    ++delivered_;
    current_->OnDeleted(object);
  }

  void OnCompletion(Common::Error result) override {
    if (result && !inner_) failure_ = result;
    initial_ = nullptr;
    current_ = nullptr;
    delivered_ = 0;
    Async::ActionHandler* handler = pending_.Release();
    if (handler != nullptr) handler->OnCompletion(std::move(result));
  }

  bool Full() const { return delivered_ >= limit_; }

  void Hold(const Por::View::Unit* before, const Por::View::Unit* after) {
    held_.emplace_back(before != nullptr ? Por::Util::CopyUnitShared(*before, factory_) : nullptr,
                       after != nullptr ? Por::Util::CopyUnitShared(*after, factory_) : nullptr);
  }

  // Hands held changes over, oldest first, up to the limit. A reader that throws ends the read
  // with what it threw; the change it was given counts as delivered.
  Common::Error Drain() {
    try {
      while (!held_.empty() && !Full()) {
        const Message message = std::move(held_.front());
        held_.pop_front();
        ++delivered_;
        if (message.IsUpdate()) {
          current_->OnUpdated(*message.before, *message.after);
        } else if (message.after) {
          current_->OnCreated(*message.after);
        } else {
          current_->OnDeleted(*message.before);
        }
      }
    } catch (...) {
      return CaughtError();
    }
    return Common::Error();
  }

  ReportReader* initial_;
  SubscriptionReader* current_ = nullptr;
  Por::Construction::UnitFactory& factory_;
  Async::PendingHandlerSlot pending_;
  const uint32_t limit_;
  uint32_t delivered_ = 0;
  std::unique_ptr<Subscription> inner_;
  std::deque<Message> held_;
  // The failure of the inner Subscribe (then there is no inner subscription).
  Common::Error failure_;
};

}  // namespace

std::pair<bool, uint32_t> BarrierPostOffice::ReadStreamLimit(const ViewSpec& view) {
  if (!view.options) return {false, 0};
  const Por::View::UnitLocator limit = Por::View::UnitLocator(*view.options).Child("Dml::DataStreamLimit");
  if (!limit.IsFound()) return {false, 0};
  return {true, Por::Util::GetUnitValue<uint32_t>(limit.Get())};
}

std::shared_ptr<Async::Job> BarrierPostOffice::Subscribe(const ViewSpec& view, ReportReader& initial,
                                                         std::unique_ptr<Subscription>& out,
                                                         Async::ActionHandler& handler) {
  const std::pair<bool, uint32_t> limit = ReadStreamLimit(view);
  if (!limit.first) return Inner().Subscribe(view, initial, out, handler);
  auto barrier = std::make_unique<StreamBarrier>(initial, factory_, handler, limit.second);
  StreamBarrier& started = *barrier;
  std::unique_ptr<Subscription> previous = std::exchange(out, std::move(barrier));
  try {
    return started.Start(Inner(), view);
  } catch (...) {
    // Nothing started: the caller's slot is as it was.
    out = std::move(previous);
    throw;
  }
}

}  // namespace Server
}  // namespace Dml
