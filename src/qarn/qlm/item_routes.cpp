#include "qarn/qlm/item_routes.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "async/barrier.h"
#include "async/errors.h"
#include "async/job_control.h"
#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "qarn/qlm/composed_job.h"
#include "qarn/qlm/errors.h"
#include "qarn/qlm/key_text.h"

namespace Qarn {
namespace Qlm {

namespace {

constexpr uint32_t kFileTag = Common::FileTag("qarn/qlm/item_routes.cpp");

Common::Error ResolveFailed(Common::LineTag tag) {
  return Common::Error::CreateWithText(tag, ErrorCode::kResolveFailed,
                                       Common::MessageCatalogue::Wide(Common::Msg::QlmResolveFailed));
}

using ItemMap = std::map<ItemKey, std::shared_ptr<const Item>>;
using ParentMap = std::map<ItemKey, std::vector<ItemKey>>;

// A key to look up and why: the start, or a parent named by `child`. The reason's text is made only
// for an error.
struct RouteRequest {
  ItemKey key;
  std::optional<ItemKey> child;

  Common::WString Reason() const {
    if (!child) {
      return Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::QlmRouteStartReason), FormatText(key));
    }
    return Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::QlmRouteParentReason), FormatText(*child),
                              FormatText(key));
  }
};

// One route over the items found: the chosen parent of every item below the top, nearest the item
// first. Keys on the route are kept in a set, so a parent that is already on it (a cycle) is met at
// once and the route never grows without end.
class RouteIterator final : public ItemRoute {
 public:
  RouteIterator(const ItemMap& items, const ParentMap& parents, const ItemKey& start)
      : items_(items), parents_(parents), start_key_(start) {}

  // The first route: always the first parent.
  Common::Error Begin() {
    auto found = items_.find(start_key_);
    if (found == items_.end()) return ResolveFailed(VELRUN_TAG(1));
    start_ = found->second;
    on_route_.insert(start_key_);
    return Descend(start_key_);
  }

  // The next combination of parent choices; false at the end or on `error`.
  bool Advance(Common::Error& error) {
    while (!positions_.empty()) {
      Position& last = positions_.back();
      on_route_.erase((*last.parents)[last.index]);
      if (++last.index < last.parents->size()) {
        const ItemKey& next = (*last.parents)[last.index];
        if (!on_route_.insert(next).second) {
          error = ResolveFailed(VELRUN_TAG(2));
          return false;
        }
        error = Descend(next);
        return !error;
      }
      positions_.pop_back();
    }
    return false;
  }

  bool ForEachFromRoot(RouteElementProcessor& processor) const override {
    for (auto it = positions_.rbegin(); it != positions_.rend(); ++it) {
      if (processor.OnElement(ItemAt(*it))) return true;
    }
    return processor.OnElement(start_);
  }

  void ForEachFromItem(RouteElementProcessor& processor) const override {
    if (processor.OnElement(start_)) return;
    for (const Position& position : positions_) {
      if (processor.OnElement(ItemAt(position))) return;
    }
  }

 private:
  struct Position {
    const std::vector<ItemKey>* parents;
    size_t index;
  };

  Common::Error Descend(const ItemKey& from) {
    const ItemKey* key = &from;
    for (;;) {
      auto found = parents_.find(*key);
      if (found == parents_.end()) return ResolveFailed(VELRUN_TAG(3));
      if (found->second.empty()) return Common::Error();
      positions_.push_back(Position{&found->second, 0});
      key = &found->second.front();
      if (!on_route_.insert(*key).second) return ResolveFailed(VELRUN_TAG(4));
    }
  }

  const std::shared_ptr<const Item>& ItemAt(const Position& position) const {
    auto found = items_.find((*position.parents)[position.index]);
    if (found == items_.end()) throw ResolveFailed(VELRUN_TAG(5));
    return found->second;
  }

  const ItemMap& items_;
  const ParentMap& parents_;
  const ItemKey& start_key_;
  std::shared_ptr<const Item> start_;
  std::vector<Position> positions_;
  std::set<ItemKey> on_route_;
};

class RouteJob;

// Looks one key up for a generation and hands the item to the route job, which it keeps alive.
class LookupJob final : public Async::BaseJob,
                        public Async::ActionHandler,
                        public ItemConsumer,
                        public std::enable_shared_from_this<LookupJob> {
 public:
  LookupJob(std::shared_ptr<RouteJob> receiver, ItemCollection& collection, const Options& options,
            RouteRequest request, Async::ActionHandler& handler)
      : receiver_(std::move(receiver)),
        request_(std::move(request)),
        handler_(handler),
        call_([this, &collection, options](Async::ActionHandler& inner) {
          return collection.ResolveItem(request_.key, options, *this, inner);
        }) {}

  std::shared_ptr<Async::Job> Start() {
    self_ = shared_from_this();
    std::shared_ptr<Async::Job> handle = self_;
    control_.Start(call_, *this, nullptr);
    return handle;
  }

  void Cancel() override { control_.Cancel(); }

  bool OnItem(std::unique_ptr<Item> item) override {
    item_ = std::move(item);
    return true;
  }

  void OnCompletion(Common::Error result) override;

 private:
  std::shared_ptr<RouteJob> receiver_;
  const RouteRequest request_;
  Async::ActionHandler& handler_;
  Async::ActionAdaptor call_;
  Async::JobControl control_;
  std::unique_ptr<Item> item_;
  std::shared_ptr<LookupJob> self_;
};

class RouteJob final : public ComposedJob<RouteJob> {
 public:
  RouteJob(ItemCollection& collection, ItemKey start, Options options, ItemRouteProcessor& processor)
      : collection_(collection),
        start_(std::move(start)),
        options_(std::move(options)),
        processor_(processor),
        wait_([this](Async::ActionHandler& handler) { return barrier_->Wait(handler); }) {}

  std::shared_ptr<Async::Job> Start(Async::ActionHandler& handler) {
    current_.push_back(RouteRequest{start_, std::nullopt});
    return Begin(handler, &RouteJob::LookUp);
  }

  void Cancel() override {
    cancelled_.store(true, std::memory_order_release);
    ComposedJob::Cancel();
  }

  // Under the lock: the look-ups of a generation answer from several threads.
  void OnRequestedItem(const ItemKey& key, std::unique_ptr<Item> item) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (items_.count(key) != 0) return;  // asked twice in one generation
    std::vector<ItemKey> parents = item->GetParents();
    for (const ItemKey& parent : parents) {
      if (items_.count(parent) == 0) pending_.push_back(RouteRequest{parent, key});
    }
    items_.emplace(key, std::shared_ptr<const Item>(std::move(item)));
    parents_.emplace(key, std::move(parents));
  }

  // The first failure of a generation, as the look-up made it.
  void RecordFailure(const Common::Error& error) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!failure_) failure_ = error;
  }

 private:
  class LookupAction final : public Async::Action {
   public:
    LookupAction(std::shared_ptr<RouteJob> job, RouteRequest request)
        : job_(std::move(job)), request_(std::move(request)) {}
    std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
      ItemCollection& collection = job_->collection_;
      const Options options = job_->options_;
      return std::make_shared<LookupJob>(std::move(job_), collection, options, std::move(request_), handler)->Start();
    }

   private:
    std::shared_ptr<RouteJob> job_;
    RouteRequest request_;
  };

  Common::Error LookUp() {
    barrier_ = std::make_unique<Async::LazyBarrier>();
    std::shared_ptr<RouteJob> self = std::static_pointer_cast<RouteJob>(shared_from_this());
    for (RouteRequest& request : current_) {
      if (barrier_->Start(std::make_unique<LookupAction>(self, std::move(request)))) break;
    }
    current_.clear();
    return StartAction(wait_, &RouteJob::OnGeneration);
  }

  Common::Error OnGeneration(const Common::Error& result) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (failure_) return failure_;
      if (result) return result;
      current_.swap(pending_);
    }
    if (!current_.empty()) return LookUp();
    return Enumerate();
  }

  Common::Error Enumerate() {
    try {
      RouteIterator route(items_, parents_, start_);
      Common::Error error = route.Begin();
      while (!error) {
        if (cancelled_.load(std::memory_order_acquire)) return Async::MakeCancelledError(VELRUN_TAG(6));
        if (processor_.ProcessRoute(route)) break;
        if (!route.Advance(error)) break;
      }
      return error;
    } catch (const Common::Error& error) {
      return error;
    }
  }

  ItemCollection& collection_;
  const ItemKey start_;
  const Options options_;
  ItemRouteProcessor& processor_;
  Async::ActionAdaptor wait_;
  std::unique_ptr<Async::LazyBarrier> barrier_;
  std::vector<RouteRequest> current_;
  std::atomic<bool> cancelled_{false};

  std::mutex mutex_;  // guards what follows
  std::vector<RouteRequest> pending_;
  ItemMap items_;
  ParentMap parents_;
  Common::Error failure_;
};

void LookupJob::OnCompletion(Common::Error result) {
  Common::Error outcome;
  if (Async::IsCancelled(result)) {
    outcome = result;
  } else if (result) {
    outcome = MakeNotResolvedError(VELRUN_TAG(7), request_.key, request_.Reason(), result);
  } else if (!item_) {
    outcome = MakeNotResolvedError(VELRUN_TAG(8), request_.key, request_.Reason(),
                                   MakeReportSkippedError(VELRUN_TAG(9), request_.key));
  } else {
    try {
      ThrowIfErrorItem(VELRUN_TAG(10), *item_);
      receiver_->OnRequestedItem(request_.key, std::move(item_));
    } catch (const Common::Error& error) {
      outcome = MakeNotResolvedError(VELRUN_TAG(11), request_.key, request_.Reason(), error);
    }
  }
  if (outcome) receiver_->RecordFailure(outcome);
  std::shared_ptr<LookupJob> last = std::move(self_);
  handler_.OnCompletion(std::move(outcome));
}

}  // namespace

Common::Error MakeNotResolvedError(Common::LineTag tag, const ItemKey& key, const Common::WString& reason,
                                   const Common::Error& cause) {
  Common::Error error = Common::Error::CreateWithText(
      tag, ErrorCode::kResolveFailed,
      Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::QlmItemNotResolved), FormatText(key), reason));
  error.SetCause(cause);
  return error;
}

Common::Error MakeReportSkippedError(Common::LineTag tag, const ItemKey& key) {
  return Common::Error::CreateWithText(
      tag, ErrorCode::kItemReportSkipped,
      Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::QlmItemReportSkipped), FormatText(key)));
}

std::shared_ptr<Async::Job> EnumerateRoutes(ItemCollection& collection, const ItemKey& start, const Options& options,
                                            ItemRouteProcessor& processor, Async::ActionHandler& handler) {
  return std::make_shared<RouteJob>(collection, start, options, processor)->Start(handler);
}

}  // namespace Qlm
}  // namespace Qarn
