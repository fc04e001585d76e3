#include "qarn/human/path_selection.h"

#include <algorithm>

#include "qarn/human/patterns.h"

namespace Qarn {
namespace Human {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

class ShadowAwarePathDescriptor {
 public:
  ShadowAwarePathDescriptor(std::shared_ptr<const ItemFormat> format, std::vector<std::string> shadow_layer)
      : format_(std::move(format)), shadow_layer_(std::move(shadow_layer)) {}

  // `items` from the top down, the described item last.
  Common::WString Describe(const std::vector<std::shared_ptr<const Qlm::Item>>& items) const {
    std::vector<Common::WString> elements;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i + 1 == items.size() || !Contains(shadow_layer_, items[i]->GetKey().GetTypeId())) {
        elements.push_back(format_->Format(*items[i]));
      }
    }
    return JoinPathElements(elements);
  }

 private:
  const std::shared_ptr<const ItemFormat> format_;
  const std::vector<std::string> shadow_layer_;
};

// Walks one route upwards for one root, collecting the items below it.
class RouteFilter : public Qlm::RouteElementProcessor {
 public:
  bool Run(const Qlm::ItemRoute& route, const ShadowAwarePathDescriptor& descriptor, PathProcessor& processor) {
    route.ForEachFromItem(*this);
    if (!reached_) return false;
    std::reverse(items_.begin(), items_.end());
    return processor.OnPath(descriptor.Describe(items_), route_type_);
  }

  bool OnElement(std::shared_ptr<const Qlm::Item> item) override {
    route_type_ = CombineRouteTypes(route_type_, *item);
    if (route_type_ < 0) return true;
    const Qlm::ItemKey key = item->GetKey();
    if (IsRootKey(key)) {
      reached_ = true;
      return true;
    }
    const bool root = IsRootType(key.GetTypeId());
    items_.push_back(std::move(item));
    reached_ = root;
    return root;
  }

 protected:
  virtual bool IsRootKey(const Qlm::ItemKey& /*key*/) const { return false; }
  virtual bool IsRootType(const std::string& /*type_id*/) const { return false; }

 private:
  bool reached_ = false;
  std::vector<std::shared_ptr<const Qlm::Item>> items_;  // upwards
  int32_t route_type_ = 0;
};

class TypifiedRouteFilter final : public RouteFilter {
 public:
  explicit TypifiedRouteFilter(const std::string& type_id) : type_id_(type_id) {}

 private:
  bool IsRootType(const std::string& type_id) const override { return type_id == type_id_; }
  const std::string& type_id_;
};

class KeyBasedRouteFilter final : public RouteFilter {
 public:
  explicit KeyBasedRouteFilter(const Qlm::ItemKey& root) : root_(root) {}

 private:
  bool IsRootKey(const Qlm::ItemKey& key) const override { return Qlm::WithoutProjection(key) == root_; }
  const Qlm::ItemKey& root_;  // without its projection
};

class PwdSelector final : public Qlm::ItemRouteProcessor {
 public:
  PwdSelector(const ResolveRules& rules, PathProcessor& processor)
      : root_types_(rules.root_types),
        descriptor_(BasicFactory().CreateItemFormat(rules.match_by_display_name), rules.shadow_layer),
        processor_(processor) {
    for (const Qlm::ItemKey& root : rules.fixed_roots) fixed_roots_.push_back(Qlm::WithoutProjection(root));
  }

  bool ProcessRoute(const Qlm::ItemRoute& route) override {
    for (const std::string& type_id : root_types_) {
      if (TypifiedRouteFilter(type_id).Run(route, descriptor_, processor_)) return true;
    }
    for (const Qlm::ItemKey& root : fixed_roots_) {
      if (KeyBasedRouteFilter(root).Run(route, descriptor_, processor_)) return true;
    }
    return false;
  }

 private:
  const std::vector<std::string> root_types_;
  std::vector<Qlm::ItemKey> fixed_roots_;
  const ShadowAwarePathDescriptor descriptor_;
  PathProcessor& processor_;
};

}  // namespace

std::shared_ptr<Qlm::ItemRouteProcessor> MakePathSelector(const ResolveRules& rules, PathProcessor& processor) {
  return std::make_shared<PwdSelector>(rules, processor);
}

}  // namespace Human
}  // namespace Qarn
