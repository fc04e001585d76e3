#include "qarn/qlm/hierarchy.h"

#include <set>
#include <vector>

#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "qarn/qlm/composed_job.h"
#include "qarn/qlm/errors.h"

namespace Qarn {
namespace Qlm {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("qarn/qlm/hierarchy.cpp");
constexpr int32_t kWarningTraceLevel = 3;

Common::Error TypeNotFound(Common::LineTag tag, const std::string& type_id) {
  return Common::Error::CreateWithText(
      tag, ErrorCode::kItemTypeNotFound,
      Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::QlmItemTypeNotFound), type_id));
}

// The walk: the path from the start item is a stack of frames in the heap. Each frame holds the
// key whose children were reported and the children the router descended into; the next child of
// the top frame is followed (its children reported) before the frame's later children. Every key
// is descended into once, so the work is linear in items plus parent links whatever the shape.
class WalkJob final : public ComposedJob<WalkJob>, public ItemConsumer {
 public:
  static constexpr Common::LineTag kMessageId = 0x6C0D1F7A93B5E201ULL;

  WalkJob(Hierarchy& hierarchy, ItemKey start, Options options, HierarchyRouter& router)
      : ComposedJob(kMessageId, Common::Msg::QlmWalkStarted),
        hierarchy_(hierarchy),
        start_(std::move(start)),
        options_(std::move(options)),
        router_(router),
        resolve_([this](Async::ActionHandler& handler) {
          return hierarchy_.ResolveItem(start_, options_, *this, handler);
        }),
        report_([this](Async::ActionHandler& handler) {
          return hierarchy_.ReportChildren(frames_.back().key, options_, *this, handler);
        }) {}

  std::shared_ptr<Async::Job> Start(Async::ActionHandler& handler) { return Begin(handler, &WalkJob::ResolveStart); }

  bool OnItem(std::unique_ptr<Item> item) override {
    if (stop_) return true;  // a report that goes on after it was told to stop
    if (!walking_) {
      // Only the first item the start key resolves to is routed.
      resolved_ = true;
      stop_ = router_.Route(std::move(item)) != RouteDecision::Descend;
      return true;
    }
    ItemKey key = item->GetKey();
    if (on_path_.count(key) != 0) return false;  // its own ancestor: skipped
    const RouteDecision decision = router_.Route(std::move(item));
    // An item met again through another parent is routed again, but its children are asked for once.
    if (decision == RouteDecision::Descend && descended_.insert(key).second) {
      frames_.back().descend.push_back(std::move(key));
    }
    stop_ = decision == RouteDecision::Stop;
    return stop_;
  }

 private:
  struct Frame {
    explicit Frame(ItemKey key) : key(std::move(key)) {}
    ItemKey key;
    std::vector<ItemKey> descend;
    size_t next = 0;
  };

  Common::Error ResolveStart() { return StartAction(resolve_, &WalkJob::OnStartResolved); }

  Common::Error OnStartResolved() {
    if (!resolved_) {
      return Common::Error::CreateWithText(VELRUN_TAG(1), ErrorCode::kResolveFailed,
                                           Common::MessageCatalogue::Wide(Common::Msg::QlmResolveFailed));
    }
    if (stop_) return Common::Error();
    walking_ = true;
    descended_.insert(start_);
    Push(start_);
    return StartAction(report_, &WalkJob::OnReported);
  }

  // After a report: the next child to follow, depth first; the walk ends when the path is empty.
  Common::Error OnReported() {
    while (!stop_ && !frames_.empty()) {
      Frame& top = frames_.back();
      if (top.next == top.descend.size()) {
        on_path_.erase(top.key);
        frames_.pop_back();
        continue;
      }
      ItemKey child = std::move(top.descend[top.next++]);
      Push(std::move(child));
      return StartAction(report_, &WalkJob::OnReported);
    }
    return Common::Error();
  }

  void Push(ItemKey key) {
    on_path_.insert(key);
    frames_.emplace_back(std::move(key));
  }

  Hierarchy& hierarchy_;
  const ItemKey start_;
  const Options options_;
  HierarchyRouter& router_;
  Async::ActionAdaptor resolve_;
  Async::ActionAdaptor report_;
  std::vector<Frame> frames_;
  std::set<ItemKey> on_path_;
  std::set<ItemKey> descended_;  // every key whose children were or will be reported
  bool walking_ = false;
  bool resolved_ = false;
  bool stop_ = false;
};

class FindByTypeJob final : public ComposedJob<FindByTypeJob>, public HierarchyRouter {
 public:
  static constexpr Common::LineTag kMessageId = 0x6C0D1F7A93B5E20AULL;

  FindByTypeJob(Hierarchy& hierarchy, std::string type_id, Options options, ItemConsumer& consumer)
      : ComposedJob(kMessageId, Common::Msg::QlmFindByType),
        hierarchy_(hierarchy),
        type_id_(std::move(type_id)),
        options_(std::move(options)),
        consumer_(consumer),
        walk_([this](Async::ActionHandler& handler) {
          return FollowHierarchy(hierarchy_, hierarchy_.GetRootKey(), options_, *this, handler);
        }) {}

  std::shared_ptr<Async::Job> Start(Async::ActionHandler& handler) {
    const std::shared_ptr<const ItemType> type = hierarchy_.FindType(type_id_);
    if (!type) {
      failure_ = TypeNotFound(VELRUN_TAG(2), type_id_);
      return Begin(handler, &FindByTypeJob::Fail);
    }
    self_nesting_ = type->HasParentType(type_id_);
    CollectContainerTypes(*type);
    return Begin(handler, &FindByTypeJob::Walk);
  }

  RouteDecision Route(std::unique_ptr<Item> item) override {
    const ItemKey key = item->GetKey();
    if (key.GetTypeId() == type_id_) {
      if (consumer_.OnItem(std::move(item))) return RouteDecision::Stop;
      return self_nesting_ ? RouteDecision::Descend : RouteDecision::Skip;
    }
    return container_types_.count(key.GetTypeId()) != 0 ? RouteDecision::Descend : RouteDecision::Skip;
  }

 private:
  // Every type that can contain the wanted one, directly or through others; a worklist, so a long
  // chain of types or types that list each other cost no stack.
  void CollectContainerTypes(const ItemType& type) {
    std::vector<std::shared_ptr<const ItemType>> work;
    const ItemType* current = &type;
    for (;;) {
      for (const std::string& parent : current->GetParentTypes()) {
        if (parent == type_id_) continue;
        std::shared_ptr<const ItemType> found = hierarchy_.FindType(parent);
        if (!found) {
          Common::TraceError(kWarningTraceLevel, TypeNotFound(VELRUN_TAG(3), parent));
          continue;
        }
        if (container_types_.insert(parent).second) work.push_back(std::move(found));
      }
      if (work.empty()) break;
      held_ = std::move(work.back());
      work.pop_back();
      current = held_.get();
    }
    held_.reset();
  }

  Common::Error Fail() { return failure_; }
  Common::Error Walk() { return StartAction(walk_, &FindByTypeJob::Walked); }
  void Walked() {}

  Hierarchy& hierarchy_;
  const std::string type_id_;
  const Options options_;
  ItemConsumer& consumer_;
  Async::ActionAdaptor walk_;
  Common::Error failure_;
  bool self_nesting_ = false;
  std::set<std::string> container_types_;
  std::shared_ptr<const ItemType> held_;
};

}  // namespace

std::shared_ptr<Async::Job> FollowHierarchy(Hierarchy& hierarchy, const ItemKey& start, const Options& options,
                                            HierarchyRouter& router, Async::ActionHandler& handler) {
  return std::make_shared<WalkJob>(hierarchy, start, options, router)->Start(handler);
}

std::shared_ptr<Async::Job> FindItemsByType(Hierarchy& hierarchy, const std::string& type_id, const Options& options,
                                            ItemConsumer& consumer, Async::ActionHandler& handler) {
  return std::make_shared<FindByTypeJob>(hierarchy, type_id, options, consumer)->Start(handler);
}

}  // namespace Qlm
}  // namespace Qarn
