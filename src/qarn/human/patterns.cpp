#include "qarn/human/patterns.h"

#include <algorithm>

#include "common/guid.h"
#include "qarn/human/settings.h"

namespace Qarn {
namespace Human {
namespace {

class BasicTypeResolver final : public TypeResolvePattern {
 public:
  explicit BasicTypeResolver(Common::WString protocol) : protocol_(std::move(protocol)) {}
  bool Matches(const Qlm::ItemType& type) const override {
    const std::vector<Common::WString> names = TypeAlternativeNames(type);
    return std::find(names.begin(), names.end(), protocol_) != names.end();
  }

 private:
  const Common::WString protocol_;
};

class PatternBase : public ItemResolvePattern {
 public:
  explicit PatternBase(std::shared_ptr<const ParsedPath> path) : matcher_(std::move(path)) {}
  bool IsComplete() const override { return matcher_.IsComplete(); }
  std::vector<Common::WString> NextNames() const override { return matcher_.NextNames(); }

 protected:
  // The first of the names that consumes the next element(s).
  bool MatchAny(const std::vector<Common::WString>& names, bool case_sensitive) {
    for (const Common::WString& name : names) {
      if (matcher_.Match(name, case_sensitive)) return true;
    }
    return false;
  }

  BasicPathElementsMatcher matcher_;
};

class DisplayNamesBasedPattern final : public PatternBase {
 public:
  using PatternBase::PatternBase;
  bool Match(const Qlm::Item& item) override {
    const bool case_sensitive = IsCaseSensitive(item);
    if (matcher_.Match(item.GetDisplayName(), case_sensitive)) return true;
    return MatchAny(ItemAlternativeNames(item), case_sensitive);
  }
};

class AlternativeNamesBasedPattern final : public PatternBase {
 public:
  using PatternBase::PatternBase;
  bool Match(const Qlm::Item& item) override {
    const bool case_sensitive = IsCaseSensitive(item);
    const std::vector<Common::WString> names = ItemAlternativeNames(item);
    if (names.empty()) return matcher_.Match(item.GetName(), case_sensitive);
    return MatchAny(names, case_sensitive);
  }
};

class BasicTypeFormat final : public TypeFormat {
 public:
  Common::WString Format(const Qlm::ItemType& type) const override {
    const std::vector<Common::WString> names = TypeAlternativeNames(type);
    return names.empty() ? Common::WidenBytes(type.GetTypeId()) : names.front();
  }
};

class AlternativeNamesBasedFormat final : public ItemFormat {
 public:
  Common::WString Format(const Qlm::Item& item) const override {
    const std::vector<Common::WString> names = ItemAlternativeNames(item);
    return names.empty() ? item.GetName() : names.front();
  }
};

class DisplayNamesBasedFormat final : public ItemFormat {
 public:
  Common::WString Format(const Qlm::Item& item) const override {
    const std::vector<Common::WString> names = ItemAlternativeNames(item);
    if (!names.empty() && !Common::IsGuidText(Qlm::NarrowText(names.front()).c_str())) return names.front();
    return item.GetDisplayName();
  }
};

}  // namespace

std::unique_ptr<TypeResolvePattern> BasicFactory::CreateTypeResolver(const Common::WString& protocol) const {
  return std::make_unique<BasicTypeResolver>(protocol);
}

std::unique_ptr<ItemResolvePattern> BasicFactory::CreateItemPattern(std::shared_ptr<const ParsedPath> path,
                                                                    bool match_by_display_name) const {
  if (match_by_display_name) return std::make_unique<DisplayNamesBasedPattern>(std::move(path));
  return std::make_unique<AlternativeNamesBasedPattern>(std::move(path));
}

std::unique_ptr<TypeFormat> BasicFactory::CreateTypeFormat() const { return std::make_unique<BasicTypeFormat>(); }

std::unique_ptr<ItemFormat> BasicFactory::CreateItemFormat(bool match_by_display_name) const {
  if (match_by_display_name) return std::make_unique<DisplayNamesBasedFormat>();
  return std::make_unique<AlternativeNamesBasedFormat>();
}

int32_t CombineRouteTypes(int32_t accumulated, const Qlm::Item& item) {
  const int32_t value = RouteTypeOf(item);
  if (accumulated < 0 || value < 0) return std::min(accumulated, value);
  return std::max(accumulated, value);
}

bool IgnoredByRouteType(const Qlm::Item& item) { return RouteTypeOf(item) < 0; }

}  // namespace Human
}  // namespace Qarn
