#include "qarn/human/describe.h"

#include <algorithm>
#include <functional>

#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "por/unit_value.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"
#include "qarn/human/path_selection.h"
#include "qarn/human/resolution.h"
#include "qarn/human/settings.h"
#include "qarn/qlm/composed_job.h"
#include "qarn/qlm/errors.h"
#include "qarn/qlm/item_routes.h"
#include "qarn/qlm/key_text.h"

namespace Qarn {
namespace Human {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("qarn/human/describe.cpp");

using Qlm::ComposedJob;
using Qlm::Item;
using Qlm::ItemKey;

// The paths of one candidate, handed on sorted by route type once the candidate is done.
class DescriptionOutbox final : public PathProcessor {
 public:
  DescriptionOutbox(Common::WString protocol, DescriptionConsumer& consumer)
      : protocol_(std::move(protocol)), consumer_(consumer) {}

  bool OnPath(const Common::WString& path, int32_t route_type) override {
    entries_.emplace_back(path, route_type);
    return false;
  }

  // True when the consumer asked to stop.
  bool Flush() {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.second > b.second; });
    for (const Entry& entry : entries_) {
      if (consumer_.OnDescription(Description{protocol_, entry.first})) return true;
    }
    return false;
  }

 private:
  using Entry = std::pair<Common::WString, int32_t>;
  const Common::WString protocol_;
  DescriptionConsumer& consumer_;
  std::vector<Entry> entries_;
};

// The text of a String attribute of the item; none for another value or no attributes.
std::optional<Common::WString> StringAttribute(const Item& item, const Common::WString& name) {
  std::optional<Common::WString> text;
  const Qlm::UnitPtr attributes = item.GetAttributes();
  if (!attributes) return text;
  const std::string narrow = Qlm::NarrowText(name);
  Por::Util::WithComposite(*attributes, [&](const Por::View::CompositeValue& value) {
    auto processor = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
      if (Por::Util::GetValueTypeIndex(property.GetUnit()) == Por::Type::kString) {
        text = Por::Util::GetUnitValue<Common::WString>(property.GetUnit());
      }
      return true;
    });
    value.Find(Por::NameRef(narrow), processor);
  });
  return text;
}

class DescribeJob final : public ComposedJob<DescribeJob>, public Qlm::ItemConsumer {
 public:
  DescribeJob(ItemKey key, Qlm::Options options, DescriptionConsumer& consumer, Qlm::Hierarchy& hierarchy,
              const std::optional<Common::WString>& protocol)
      : key_(std::move(key)),
        options_(std::move(options)),
        consumer_(consumer),
        hierarchy_(hierarchy),
        collection_(hierarchy),
        read_links_([this](Async::ActionHandler& handler) {
          return hierarchy_.ResolveItem(key_, options_, *this, handler);
        }),
        routes_([this](Async::ActionHandler& handler) {
          return Qlm::EnumerateRoutes(collection_, key_, options_, *selector_, handler);
        }) {
    if (protocol) MakeFilter(*protocol);
  }

  std::shared_ptr<Async::Job> Start(Async::ActionHandler& handler) {
    return Begin(handler, &DescribeJob::MakeCandidates);
  }

  // The item of the path links: the last one reported is kept.
  bool OnItem(std::unique_ptr<Item> item) override {
    linked_ = std::move(item);
    return true;
  }

 private:
  // Finds the types that serve the key's type, or whose first alternative name is the protocol.
  class TypeScan final : public Qlm::ItemTypeConsumer {
   public:
    explicit TypeScan(std::function<void(const Qlm::ItemType&)> f) : f_(std::move(f)) {}
    bool OnItemType(std::shared_ptr<const Qlm::ItemType> type) override {
      f_(*type);
      return false;
    }

   private:
    std::function<void(const Qlm::ItemType&)> f_;
  };

  void MakeFilter(const Common::WString& protocol) {
    filter_.push_back(protocol);
    TypeScan scan([&](const Qlm::ItemType& type) {
      const std::vector<Common::WString> names = TypeAlternativeNames(type);
      if (names.empty() || names.front() != protocol) return;
      const std::vector<Common::WString> more = ReadTextList(type.GetExtensions().get(), "HumanProtocols");
      filter_.insert(filter_.end(), more.begin(), more.end());
    });
    hierarchy_.ForEachType(scan);
  }

  Common::Error MakeCandidates() {
    try {
      const std::shared_ptr<const Qlm::ItemType> own = hierarchy_.FindType(key_.GetTypeId());
      if (own && !Qlm::HasMarkerTag(key_)) {
        const std::vector<Common::WString> names = TypeAlternativeNames(*own);
        if (!names.empty()) candidates_.push_back(ProtocolRules{names.front(), ReadTypeRules(*own)});
      }
      TypeScan responsible([&](const Qlm::ItemType& type) {
        const std::vector<std::string> layer =
            ReadTypeIdList(type.GetExtensions().get(), "HumanResponsibiliyLayer");
        if (std::find(layer.begin(), layer.end(), key_.GetTypeId()) == layer.end()) return;
        const std::vector<Common::WString> names = TypeAlternativeNames(type);
        if (!names.empty()) candidates_.push_back(ProtocolRules{names.front(), ReadTypeRules(type)});
      });
      hierarchy_.ForEachType(responsible);
      candidates_.push_back(ProtocolRules{kRootProtocol, RootRulesOf(hierarchy_.GetRootKey(), options_.get())});
    } catch (const Common::Error& error) {
      return error;
    }
    return RunCandidate();
  }

  Common::Error RunCandidate() {
    if (index_ == candidates_.size()) return Common::Error();
    const ProtocolRules& candidate = candidates_[index_];
    outbox_ = std::make_unique<DescriptionOutbox>(candidate.protocol, consumer_);
    if (!filter_.empty() && std::find(filter_.begin(), filter_.end(), candidate.protocol) == filter_.end()) {
      return CandidateDone();
    }
    if (!candidate.rules.path_refs.empty()) {
      linked_.reset();
      return StartAction(read_links_, &DescribeJob::LinksRead);
    }
    return EnumeratePaths();
  }

  Common::Error LinksRead(const Common::Error& result) {
    const Common::WString reason = Core::FormatTokens(
        Common::MessageCatalogue::Wide(Common::Msg::QlmReadHumanPath), Qlm::FormatText(key_));
    if (result) return Qlm::MakeNotResolvedError(VELRUN_TAG(1), key_, reason, result);
    if (!linked_) {
      return Qlm::MakeNotResolvedError(VELRUN_TAG(2), key_, reason, Qlm::MakeReportSkippedError(VELRUN_TAG(3), key_));
    }
    try {
      Qlm::ThrowIfErrorItem(VELRUN_TAG(4), *linked_);
    } catch (const Common::Error& error) {
      return Qlm::MakeNotResolvedError(VELRUN_TAG(5), key_, reason, error);
    }
    for (const Common::WString& name : candidates_[index_].rules.path_refs) {
      std::optional<Common::WString> path = StringAttribute(*linked_, name);
      if (!path) continue;
      outbox_->OnPath(*path, RouteTypeOf(*linked_));
      return CandidateDone();
    }
    return EnumeratePaths();
  }

  Common::Error EnumeratePaths() {
    selector_ = MakePathSelector(candidates_[index_].rules, *outbox_);
    return StartAction(routes_, &DescribeJob::CandidateDone);
  }

  Common::Error CandidateDone() {
    selector_.reset();
    if (outbox_->Flush()) return Common::Error();
    ++index_;
    return RunCandidate();
  }

  const ItemKey key_;
  const Qlm::Options options_;
  DescriptionConsumer& consumer_;
  Qlm::Hierarchy& hierarchy_;
  Qlm::HierarchyToItemCollection collection_;
  Async::ActionAdaptor read_links_;
  Async::ActionAdaptor routes_;
  std::vector<Common::WString> filter_;
  std::vector<ProtocolRules> candidates_;
  size_t index_ = 0;
  std::unique_ptr<DescriptionOutbox> outbox_;
  std::shared_ptr<Qlm::ItemRouteProcessor> selector_;
  std::unique_ptr<Item> linked_;
};

}  // namespace

std::shared_ptr<Async::Job> DescribeItem(const Qlm::ItemKey& key, const Qlm::Options& options,
                                         DescriptionConsumer& consumer, Qlm::Hierarchy& hierarchy,
                                         Async::ActionHandler& handler, const std::optional<Common::WString>& protocol) {
  return std::make_shared<DescribeJob>(key, options, consumer, hierarchy, protocol)->Start(handler);
}

}  // namespace Human
}  // namespace Qarn
