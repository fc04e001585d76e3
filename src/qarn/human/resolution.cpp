#include "qarn/human/resolution.h"

#include <deque>
#include <map>
#include <set>
#include <vector>

#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "qarn/human/patterns.h"
#include "qarn/human/settings.h"
#include "qarn/qlm/composed_job.h"
#include "qarn/qlm/errors.h"
#include "qarn/qlm/item_routes.h"

namespace Qarn {
namespace Human {

const Common::WChar kRootProtocol[] = u"root";

namespace {

constexpr uint32_t kFileTag = Common::FileTag("qarn/human/resolution.cpp");

using Qlm::ComposedJob;
using Qlm::Item;
using Qlm::ItemKey;

bool Contains(const std::vector<std::string>& list, const std::string& value) {
  for (const std::string& entry : list) {
    if (entry == value) return true;
  }
  return false;
}

// A path of more elements than this asks once for every item that can match one of them (the walk
// then lists each level from those), when the hierarchy offers it and finds at most
// kMaxPathCandidates; a shorter path, or one with more candidates, asks level by level.
constexpr size_t kWholePathElements = 16;
constexpr uint32_t kMaxPathCandidates = 100000;

// The items that can match a path, in the order the hierarchy gave them, and for each parent the
// candidates among its children, in that order.
struct PathCandidates {
  std::vector<std::unique_ptr<Item>> items;
  std::multimap<ItemKey, size_t> by_parent;  // equal keys keep the order they were added in
};

// Collects the candidates, counting past the limit.
class CandidateCollector final : public Qlm::ItemConsumer {
 public:
  bool OnItem(std::unique_ptr<Item> item) override {
    if (candidates->items.size() <= kMaxPathCandidates) {
      std::set<ItemKey> parents;
      for (ItemKey& parent : item->GetParents()) {
        if (parents.insert(parent).second) candidates->by_parent.emplace(std::move(parent), candidates->items.size());
      }
      candidates->items.push_back(std::move(item));
    }
    return false;
  }
  std::shared_ptr<PathCandidates> candidates = std::make_shared<PathCandidates>();
};

// What the children of a level must be for a walk to look at them: named as the pattern's next
// element may match, or of a shadow-layer type.
Qlm::ChildNames NamesAt(const ItemResolvePattern& pattern, const ProtocolRules& candidate) {
  Qlm::ChildNames names;
  names.names = pattern.NextNames();
  names.types = candidate.rules.shadow_layer;
  names.display_names = candidate.rules.match_by_display_name;
  return names;
}

// Continues one partial match downwards: the children of the item matched so far that can match
// the next element(s) are asked for (the service leaves out the others), and the first that
// matches is taken. Children of shadow-layer items are searched with the same pattern position,
// each shadow item at most once.
class ResolvePathJob final : public ComposedJob<ResolvePathJob>, public Qlm::ItemConsumer {
 public:
  static constexpr Common::LineTag kMessageId = 0x3A6E0C51D2B9F701ULL;

  // With `candidates`, each level is listed from them instead of asked of the hierarchy.
  ResolvePathJob(ItemKey start, std::shared_ptr<ItemResolvePattern> pattern, const ProtocolRules& candidate,
                 const Common::WString& path, Qlm::Options options, Qlm::ItemConsumer& consumer,
                 std::shared_ptr<bool> found, Qlm::Hierarchy& hierarchy,
                 std::shared_ptr<const PathCandidates> candidates)
      : ComposedJob(kMessageId,
                    Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::QlmResolveByAlternativePath),
                                       candidate.protocol, path)),
        parent_(std::move(start)),
        pattern_(std::move(pattern)),
        shadow_layer_(candidate.rules.shadow_layer),
        candidate_(candidate),
        options_(std::move(options)),
        consumer_(consumer),
        found_(std::move(found)),
        candidates_(std::move(candidates)),
        report_([this, &hierarchy](Async::ActionHandler& handler) {
          names_ = NamesAt(*pattern_, candidate_);
          return hierarchy.ReportMatchingChildren(parent_, names_, options_, *this, handler);
        }) {}

  std::shared_ptr<Async::Job> Start(Async::ActionHandler& handler) { return Begin(handler, &ResolvePathJob::Report); }

  bool OnItem(std::unique_ptr<Item> child) override {
    if (IgnoredByRouteType(*child)) return pending_ != nullptr;
    ItemKey key = child->GetKey();
    if (!pending_ && pattern_->Match(*child)) pending_ = std::move(child);
    if (Contains(shadow_layer_, key.GetTypeId()) && opened_.insert(key).second) shadows_.push_back(std::move(key));
    return pending_ != nullptr;
  }

 private:
  Common::Error Report() {
    if (candidates_ == nullptr) return StartAction(report_, &ResolvePathJob::Decide);
    // Levels listed from the candidates, in a loop: a path of any depth costs no stack.
    do {
      const auto children = candidates_->by_parent.equal_range(parent_);
      for (auto child = children.first; child != children.second; ++child) {
        if (OnItem(candidates_->items[child->second]->Clone())) break;
      }
    } while (Advance());
    return Common::Error();
  }

  Common::Error Decide() { return Advance() ? Report() : Common::Error(); }

  // Once a level has been listed: true to list the next one, false when the walk has ended.
  bool Advance() {
    if (!pending_) {
      if (shadows_.empty()) return false;  // not found
      parent_ = std::move(shadows_.front());
      shadows_.pop_front();
      return true;
    }
    if (!pattern_->IsComplete()) {
      parent_ = pending_->GetKey();
      pending_.reset();
      shadows_.clear();
      return true;
    }
    *found_ = true;
    consumer_.OnItem(std::move(pending_));
    return false;
  }

  ItemKey parent_;
  const std::shared_ptr<ItemResolvePattern> pattern_;
  const std::vector<std::string> shadow_layer_;
  const ProtocolRules candidate_;
  const Qlm::Options options_;
  Qlm::ItemConsumer& consumer_;
  const std::shared_ptr<bool> found_;
  const std::shared_ptr<const PathCandidates> candidates_;
  Qlm::ChildNames names_;
  Async::ActionAdaptor report_;
  std::unique_ptr<Item> pending_;
  std::deque<ItemKey> shadows_;
  std::set<ItemKey> opened_;
};

// One candidate: collects the initiating items (items of the root types, then children of the fixed
// roots and of the shadow-layer items met), tests each against the first element(s), then runs the
// partial matches downwards one after another, oldest first, until one completes. Every source is
// asked even after a find, each stopping at its first item: a later source whose first item matches
// the whole path hands that item over too.
class ResolveInitiatingJob final : public ComposedJob<ResolveInitiatingJob>, public Qlm::ItemConsumer {
 public:
  ResolveInitiatingJob(const Common::WString& path, Qlm::Options options, Qlm::ItemConsumer& consumer,
                       const ProtocolRules& candidate, Qlm::Hierarchy& hierarchy)
      : path_(std::make_shared<const ParsedPath>(path)),
        options_(std::move(options)),
        consumer_(consumer),
        candidate_(candidate),
        hierarchy_(hierarchy),
        find_([this](Async::ActionHandler& handler) {
          return Qlm::FindItemsByType(hierarchy_, source_type_, options_, *this, handler);
        }),
        first_names_(NamesAt(*BasicFactory().CreateItemPattern(path_, candidate.rules.match_by_display_name),
                             candidate)),
        report_([this](Async::ActionHandler& handler) {
          return hierarchy_.ReportMatchingChildren(source_key_, first_names_, options_, *this, handler);
        }),
        descend_([this](Async::ActionHandler& handler) {
          Partial partial = std::move(partials_.front());
          partials_.pop_front();
          return std::make_shared<ResolvePathJob>(std::move(partial.key), std::move(partial.pattern), candidate_,
                                                  path_->text, options_, consumer_, found_, hierarchy_, candidates_)
              ->Start(handler);
        }),
        ask_candidates_([this](Async::ActionHandler& handler) {
          Qlm::ChildNames names = first_names_;
          const std::set<Common::WString> all(path_->elements.begin(), path_->elements.end());
          names.names.assign(all.begin(), all.end());
          if (all.count(path_->text) == 0) names.names.push_back(path_->text);
          return hierarchy_.ReportNamedItems(names, kMaxPathCandidates + 1, options_, collector_, handler);
        }) {}

  std::shared_ptr<Async::Job> Start(Async::ActionHandler& handler) {
    return Begin(handler, &ResolveInitiatingJob::Check);
  }

  bool OnItem(std::unique_ptr<Item> item) override {
    if (IgnoredByRouteType(*item)) return *found_;
    ItemKey key = item->GetKey();
    if (Contains(candidate_.rules.shadow_layer, key.GetTypeId()) && opened_.insert(key).second) root_keys_.push_back(key);
    std::shared_ptr<ItemResolvePattern> pattern =
        BasicFactory().CreateItemPattern(path_, candidate_.rules.match_by_display_name);
    if (!pattern->IsComplete() && pattern->Match(*item)) {
      if (pattern->IsComplete()) {
        *found_ = true;
        consumer_.OnItem(std::move(item));
      } else {
        partials_.push_back(Partial{std::move(key), std::move(pattern)});
      }
    }
    return *found_;
  }

 private:
  struct Partial {
    ItemKey key;
    std::shared_ptr<ItemResolvePattern> pattern;
  };

  Common::Error Check() {
    const ResolveRules& rules = candidate_.rules;
    if (rules.root_types.empty() && rules.fixed_roots.empty()) {
      return Common::Error::CreateWithText(
          VELRUN_TAG(1), Qlm::ErrorCode::kNoResolveInformation,
          Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::QlmNoResolveInformation),
                             candidate_.protocol));
    }
    if (path_->text.empty()) {
      return Common::Error::CreateWithText(
          VELRUN_TAG(2), Qlm::ErrorCode::kResolveFailed,
          Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::QlmAlternativePathInvalid),
                             candidate_.protocol, path_->text));
    }
    root_types_.assign(rules.root_types.begin(), rules.root_types.end());
    root_keys_.assign(rules.fixed_roots.begin(), rules.fixed_roots.end());
    return NextSource();
  }

  Common::Error NextSource() {
    if (!root_types_.empty()) {
      source_type_ = std::move(root_types_.front());
      root_types_.pop_front();
      return StartAction(find_, &ResolveInitiatingJob::NextSource);
    }
    if (!root_keys_.empty()) {
      source_key_ = std::move(root_keys_.front());
      root_keys_.pop_front();
      return StartAction(report_, &ResolveInitiatingJob::NextSource);
    }
    return Descend();
  }

  // A long path asks once for its candidates before the first descent.
  Common::Error Descend() {
    if (*found_ || partials_.empty() || path_->elements.size() <= kWholePathElements ||
        !hierarchy_.OffersNamedItems())
      return NextPartial();
    return StartAction(ask_candidates_, &ResolveInitiatingJob::OnCandidates);
  }

  Common::Error OnCandidates() {
    if (collector_.candidates->items.size() <= kMaxPathCandidates) candidates_ = std::move(collector_.candidates);
    collector_.candidates.reset();
    return NextPartial();
  }

  Common::Error NextPartial() {
    if (*found_ || partials_.empty()) return Common::Error();
    return StartAction(descend_, &ResolveInitiatingJob::NextPartial);
  }

  const std::shared_ptr<const ParsedPath> path_;
  const Qlm::Options options_;
  Qlm::ItemConsumer& consumer_;
  const ProtocolRules candidate_;
  Qlm::Hierarchy& hierarchy_;
  Async::ActionAdaptor find_;
  const Qlm::ChildNames first_names_;
  Async::ActionAdaptor report_;
  Async::ActionAdaptor descend_;
  Async::ActionAdaptor ask_candidates_;
  CandidateCollector collector_;
  std::shared_ptr<const PathCandidates> candidates_;
  std::deque<std::string> root_types_;
  std::deque<ItemKey> root_keys_;
  std::set<ItemKey> opened_;
  std::deque<Partial> partials_;
  std::string source_type_;
  ItemKey source_key_;
  const std::shared_ptr<bool> found_ = std::make_shared<bool>(false);
};

// Collects what the hierarchy's types say about one protocol: the expert types serving it, or the
// types serving it with their rules.
class ProtocolTypes final : public Qlm::ItemTypeConsumer {
 public:
  ProtocolTypes(const Common::WString& protocol, bool experts)
      : resolver_(BasicFactory().CreateTypeResolver(protocol)), experts_(experts) {}
  bool OnItemType(std::shared_ptr<const Qlm::ItemType> type) override {
    if (experts_ && !IsResolveExpert(*type)) return false;
    if (resolver_->Matches(*type)) types.push_back(std::move(type));
    return false;
  }
  std::vector<std::shared_ptr<const Qlm::ItemType>> types;

 private:
  const std::unique_ptr<TypeResolvePattern> resolver_;
  const bool experts_;
};

class ResolveJob final : public ComposedJob<ResolveJob>, public Qlm::ItemConsumer {
 public:
  ResolveJob(Description description, Qlm::Options options, Qlm::ItemConsumer& consumer, Qlm::Hierarchy& hierarchy)
      : description_(std::move(description)),
        options_(std::move(options)),
        consumer_(consumer),
        hierarchy_(hierarchy),
        candidate_([this](Async::ActionHandler& handler) {
          return std::make_shared<ResolveInitiatingJob>(description_.path, options_, *this, candidates_[index_],
                                                        hierarchy_)
              ->Start(handler);
        }),
        expert_([this](Async::ActionHandler& handler) {
          return hierarchy_.ResolveItem(expert_key_, options_, expert_item_, handler);
        }) {}

  std::shared_ptr<Async::Job> Start(Async::ActionHandler& handler) { return Begin(handler, &ResolveJob::Choose); }

  // The item found: handed on, and no more of this report.
  bool OnItem(std::unique_ptr<Item> item) override {
    found_ = true;
    consumer_.OnItem(std::move(item));
    return true;
  }

 private:
  // Keeps the item an expert reported last.
  class LastItem final : public Qlm::ItemConsumer {
   public:
    bool OnItem(std::unique_ptr<Item> item) override {
      item_ = std::move(item);
      return true;
    }
    std::unique_ptr<Item> item_;
  };

  Common::Error Choose() {
    try {
      if (description_.protocol == kRootProtocol) {
        candidates_.push_back(
            ProtocolRules{description_.protocol, RootRulesOf(hierarchy_.GetRootKey(), options_.get())});
        return NextCandidate();
      }
      ProtocolTypes experts(description_.protocol, true);
      hierarchy_.ForEachType(experts);
      if (!experts.types.empty()) {
        for (const auto& type : experts.types) experts_.push_back(type->GetTypeId());
        return NextExpert();
      }
      ProtocolTypes serving(description_.protocol, false);
      hierarchy_.ForEachType(serving);
      for (const auto& type : serving.types) {
        ResolveRules rules = ReadTypeRules(*type);
        bool repeated = false;
        for (const ProtocolRules& kept : candidates_) repeated |= RulesEqual(kept.rules, rules);
        if (!repeated) candidates_.push_back(ProtocolRules{description_.protocol, std::move(rules)});
      }
      return NextCandidate();
    } catch (const Common::Error& error) {
      return error;
    }
  }

  Common::Error NextCandidate() {
    if (found_ || index_ == candidates_.size()) return Common::Error();
    return StartAction(candidate_, &ResolveJob::CandidateDone);
  }
  Common::Error CandidateDone() {
    ++index_;
    return NextCandidate();
  }

  Common::Error NextExpert() {
    if (found_ || index_ == experts_.size()) return Common::Error();
    expert_key_ = ItemKey(description_.path, experts_[index_]);
    std::string projection;
    if (Qlm::GetProjection(hierarchy_.GetRootKey(), projection)) {
      expert_key_ = Qlm::WithProjection(expert_key_, projection);
    }
    return StartAction(expert_, &ResolveJob::ExpertDone);
  }
  Common::Error ExpertDone(const Common::Error& result) {
    if (result) {
      const Common::WString reason =
          Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::QlmResolveByPath), description_.path);
      return Qlm::MakeNotResolvedError(VELRUN_TAG(3), expert_key_, reason, result);
    }
    if (expert_item_.item_) OnItem(std::move(expert_item_.item_));
    ++index_;
    return NextExpert();
  }

  const Description description_;
  const Qlm::Options options_;
  Qlm::ItemConsumer& consumer_;
  Qlm::Hierarchy& hierarchy_;
  Async::ActionAdaptor candidate_;
  Async::ActionAdaptor expert_;
  std::vector<ProtocolRules> candidates_;
  std::vector<std::string> experts_;
  size_t index_ = 0;
  ItemKey expert_key_;
  LastItem expert_item_;
  bool found_ = false;
};

}  // namespace

std::shared_ptr<Async::Job> ResolveItemByDescription(const Description& description, const Qlm::Options& options,
                                                     Qlm::ItemConsumer& consumer, Qlm::Hierarchy& hierarchy,
                                                     Async::ActionHandler& handler) {
  return std::make_shared<ResolveJob>(description, options, consumer, hierarchy)->Start(handler);
}

}  // namespace Human
}  // namespace Qarn
