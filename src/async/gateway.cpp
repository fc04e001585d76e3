#include "async/gateway.h"

#include <atomic>
#include <deque>
#include <optional>
#include <thread>

#include "async/errors.h"
#include "async/start_cancellation.h"
#include "async/sync_fork.h"
#include "async/tail_recursion.h"
#include "common/message_catalogue.h"
#include "common/sync.h"

namespace Async {
namespace Detail {
namespace {

constexpr Common::LineTag kRequestMessageId = 0x38AF9BCF895870DFULL;
constexpr Common::LineTag kRequestCancelledTag = 0x38AF9BCF895870C3ULL;

}  // namespace

class GatewayLogic : public std::enable_shared_from_this<GatewayLogic>, public TailRecursionController {
 public:
  enum Mode { kFree = 0, kExclusive = 1, kShared = 2 };

  class CaptureRequest : public BaseJob {
   public:
    CaptureRequest(Mode kind, std::unique_ptr<Gateway::Flag>& slot, ActionHandler& handler,
                   std::shared_ptr<GatewayLogic> logic, std::shared_ptr<void> keep)
        : keep_(std::move(keep)), kind_(kind), slot_(slot), handler_(std::in_place, handler), pending_(&*handler_),
          logic_(std::move(logic)),
          requester_thread_(std::this_thread::get_id()) {}
    // A request granted at its arrival, on the requesting thread: nothing is left to cancel.
    CaptureRequest(Mode kind, std::unique_ptr<Gateway::Flag>& slot, std::shared_ptr<void> keep)
        : keep_(std::move(keep)), kind_(kind), slot_(slot), pending_(nullptr) {}

    EntityDescription Describe() override {
      return EntityDescription(kRequestMessageId,
                               Common::MessageCatalogue::Wide(kind_ == kExclusive ? Common::Msg::AsyncGatewayExclusiveJob
                                                                                  : Common::Msg::AsyncGatewaySharedJob));
    }

    // The request stays queued; its turn then grants and releases the passage at once.
    void Cancel() override {
      cancelled_.store(true, std::memory_order_release);
      if (ActionHandler* handler = pending_.exchange(nullptr, std::memory_order_acq_rel))
        handler->OnCompletion(MakeCancelledError(kRequestCancelledTag));
    }

   private:
    friend class GatewayLogic;
    const std::shared_ptr<void> keep_;  // destroyed last
    const Mode kind_;
    std::unique_ptr<Gateway::Flag>& slot_;
    std::optional<EnvironmentPreservingHandler> handler_;  // of a queued request
    std::atomic<ActionHandler*> pending_;  // taken out once: by the grant or by Cancel
    const std::shared_ptr<GatewayLogic> logic_;
    std::atomic<bool> cancelled_{false};
    // The starts the request was made in.
    const std::thread::id requester_thread_{};
    const StartScopeTrail requester_starts_;
  };

  class FlagLogic : public Gateway::Flag {
   public:
    explicit FlagLogic(std::shared_ptr<GatewayLogic> logic) : logic_(std::move(logic)) {}
    ~FlagLogic() override { Release(); }
    void Release() override {
      if (!held_) return;
      held_ = false;
      logic_->Release();
    }

   private:
    const std::shared_ptr<GatewayLogic> logic_;
    bool held_ = true;
  };

  // Placed around the grant of one request: when the granted handler blocks its thread, the next
  // grantable request is granted on a worker instead of waiting for it.
  class DetachSatisfyProcess : public SynchronizationFork {
   public:
    explicit DetachSatisfyProcess(GatewayLogic& logic) : logic_(logic) {}

   protected:
    bool IsWorkPending() override {
      Common::CriticalSection::ScopedLock lock(&logic_.lock_);
      return logic_.CanGrantHead();
    }
    std::unique_ptr<Work> MakeWork() override {
      std::shared_ptr<GatewayLogic> keep = logic_.shared_from_this();
      return std::make_unique<SilentWorkAdaptor>([keep] { keep->Process(); });
    }

   private:
    GatewayLogic& logic_;
  };

  explicit GatewayLogic(Mode mode) : mode_(mode) {}

  std::shared_ptr<Job> Capture(Mode kind, std::unique_ptr<Gateway::Flag>& slot, ActionHandler& handler,
                               std::shared_ptr<void> keep) {
    if (std::shared_ptr<Job> granted = TryGrantAtOnce(kind, slot, handler, keep)) return granted;
    auto request = std::make_shared<CaptureRequest>(kind, slot, handler, shared_from_this(), std::move(keep));
    bool grant_now;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (kind == kExclusive) {
        grant_now = mode_ == kFree && queue_.empty();
      } else {
        grant_now = mode_ != kExclusive && exclusive_queued_ == 0;
      }
      queue_.push_back(request);
      if (kind == kExclusive) ++exclusive_queued_;
    }
    if (grant_now) Continue();
    return request;
  }

  // A request that finds the gate open and nobody waiting is granted inside the call, on the
  // requesting thread, without the processing loop. Not inside a grant of this gateway on this
  // thread (the loop keeps a chain of grants whose handlers ask again flat), nor deeper than a few
  // such grants of any gateways.
  std::shared_ptr<Job> TryGrantAtOnce(Mode kind, std::unique_ptr<Gateway::Flag>& slot, ActionHandler& handler,
                                      const std::shared_ptr<void>& keep) {
    if (t_granting == this || t_immediate_depth >= kMaxImmediateDepth) return nullptr;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (!queue_.empty() || (kind == kExclusive ? mode_ != kFree : mode_ == kExclusive)) return nullptr;
      mode_ = kind;
      if (kind == kShared) ++shared_count_;
    }
    auto request = std::make_shared<CaptureRequest>(kind, slot, keep);
    slot = MakeFlag();
    GrantingScope scope(this, true);
    handler.OnCompletion(Common::Error());
    return request;
  }

  std::unique_ptr<Gateway::Flag> MakeFlag() { return std::make_unique<FlagLogic>(shared_from_this()); }

  void Release() {
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (mode_ == kExclusive) {
        mode_ = kFree;
      } else if (--shared_count_ <= 0) {
        shared_count_ = 0;
        mode_ = kFree;
      }
    }
    for (;;) {
      {
        Common::CriticalSection::ScopedLock lock(&lock_);
        if (!CanGrantHead()) return;
      }
      if (!Continue()) return;  // the loop running on this thread grants it
    }
  }

 protected:
  std::shared_ptr<void> GetKeepAlive() override { return shared_from_this(); }

  void Process() override {
    std::shared_ptr<CaptureRequest> request;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (!CanGrantHead()) return;
      request = queue_.front();
      queue_.pop_front();
      mode_ = request->kind_;
      if (request->kind_ == kShared) {
        ++shared_count_;
      } else {
        --exclusive_queued_;
      }
    }
    {
      DetachSatisfyProcess fork(*this);
      GrantingScope scope(this);
      Satisfy(*request);
    }
    bool more;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      more = CanGrantHead();
    }
    if (more) Continue();
  }

 private:
  static constexpr int kMaxImmediateDepth = 8;

  // Marks the thread as inside a grant of this gateway (`immediate`: one made inside the request).
  class GrantingScope {
   public:
    GrantingScope(const GatewayLogic* logic, bool immediate = false) : previous_(t_granting), immediate_(immediate) {
      t_granting = logic;
      if (immediate_) ++t_immediate_depth;
    }
    ~GrantingScope() {
      t_granting = previous_;
      if (immediate_) --t_immediate_depth;
    }
    GrantingScope(const GrantingScope&) = delete;
    GrantingScope& operator=(const GrantingScope&) = delete;

   private:
    const GatewayLogic* const previous_;
    const bool immediate_;
  };

  static thread_local const GatewayLogic* t_granting;
  static thread_local int t_immediate_depth;

  // Under the lock.
  bool CanGrantHead() const {
    if (queue_.empty()) return false;
    return queue_.front()->kind_ == kExclusive ? mode_ == kFree : mode_ != kExclusive;
  }

  void Satisfy(CaptureRequest& request) {
    ActionHandler* handler = request.pending_.exchange(nullptr, std::memory_order_acq_rel);
    if (handler == nullptr) {  // cancelled before its turn
      Release();
      return;
    }
    request.slot_ = MakeFlag();
    // The grant may run on the thread that released the gate, inside that holder's start: a
    // cancel of the holder is not one of the request it grants, whose own starts still count.
    StartScopeBarrier barrier(request.requester_thread_ == std::this_thread::get_id() ? &request.requester_starts_
                                                                                        : nullptr);
    handler->OnCompletion(Common::Error());
  }

  Common::CriticalSection lock_;
  std::deque<std::shared_ptr<CaptureRequest>> queue_;
  Mode mode_;
  int32_t shared_count_ = 0;
  int32_t exclusive_queued_ = 0;
};

thread_local const GatewayLogic* GatewayLogic::t_granting = nullptr;
thread_local int GatewayLogic::t_immediate_depth = 0;

}  // namespace Detail

Gateway::Gateway() : logic_(std::make_shared<Detail::GatewayLogic>(Detail::GatewayLogic::kFree)) {}

Gateway::Gateway(std::unique_ptr<Flag>& holder)
    : logic_(std::make_shared<Detail::GatewayLogic>(Detail::GatewayLogic::kExclusive)) {
  holder = logic_->MakeFlag();
}

Gateway::~Gateway() = default;

std::shared_ptr<Job> Gateway::GetExclusivePassage(std::unique_ptr<Flag>& flag, ActionHandler& handler,
                                                  std::shared_ptr<void> keep) {
  return logic_->Capture(Detail::GatewayLogic::kExclusive, flag, handler, std::move(keep));
}

std::shared_ptr<Job> Gateway::GetSharedPassage(std::unique_ptr<Flag>& flag, ActionHandler& handler,
                                               std::shared_ptr<void> keep) {
  return logic_->Capture(Detail::GatewayLogic::kShared, flag, handler, std::move(keep));
}

}  // namespace Async
