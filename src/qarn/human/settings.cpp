#include "qarn/human/settings.h"

#include "por/unit_value.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"
#include "qarn/qlm/unit_forms.h"

namespace Qarn {
namespace Human {
namespace {

// f(unit of the property) when the unit is a composite holding it; answers whether it did.
template <class F>
bool WithProperty(const Por::View::Unit* unit, const char* name, F f) {
  if (unit == nullptr) return false;
  bool found = false;
  Por::Util::WithComposite(*unit, [&](const Por::View::CompositeValue& value) {
    auto processor = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
      found = true;
      f(property.GetUnit());
      return true;
    });
    value.Find(Por::NameRef(std::string_view(name)), processor);
  });
  return found;
}

bool HasType(const Por::View::Unit& unit, int type) { return Por::Util::GetValueTypeIndex(unit) == type; }

// read(element) for every element of the array property; any element it refuses (false) or that
// throws makes the whole list empty.
template <class T, class F>
std::vector<T> ReadList(const Por::View::Unit* unit, const char* name, F read) {
  std::vector<T> list;
  bool bad = false;
  WithProperty(unit, name, [&](const Por::View::Unit& value) {
    const bool is_array = Por::Util::WithArray(value, [&](const Por::View::ArrayValue& array) {
      auto processor = Por::MakeProcessor<const Por::View::Unit>([&](const Por::View::Unit& element) {
        try {
          bad = !read(element, list);
        } catch (const Common::Error&) {
          bad = true;
        }
        return bad;
      });
      array.ForEach(processor);
    });
    bad |= !is_array;
  });
  if (bad) list.clear();
  return list;
}

bool ReadText(const Por::View::Unit& element, std::vector<Common::WString>& list) {
  if (!HasType(element, Por::Type::kString)) return false;
  list.push_back(Por::Util::GetUnitValue<Common::WString>(element));
  return true;
}

const Por::View::Unit* ExtensionsOf(const Qlm::ItemType& type) { return type.GetExtensions().get(); }

}  // namespace

std::optional<bool> ReadBoolean(const Por::View::Unit* unit, const char* name) {
  std::optional<bool> result;
  WithProperty(unit, name, [&](const Por::View::Unit& value) {
    if (HasType(value, Por::Type::kBoolean)) result = Por::Util::GetUnitValue<bool>(value);
  });
  return result;
}

std::vector<Common::WString> ReadTextList(const Por::View::Unit* unit, const char* name) {
  return ReadList<Common::WString>(unit, name, ReadText);
}

std::vector<std::string> ReadTypeIdList(const Por::View::Unit* unit, const char* name) {
  return ReadList<std::string>(unit, name, [](const Por::View::Unit& element, std::vector<std::string>& list) {
    if (!HasType(element, Por::Type::kString)) return false;
    list.push_back(Qlm::NarrowText(Por::Util::GetUnitValue<Common::WString>(element)));
    return true;
  });
}

std::vector<Qlm::ItemKey> ReadKeyList(const Por::View::Unit* unit, const char* name) {
  return ReadList<Qlm::ItemKey>(unit, name, [](const Por::View::Unit& element, std::vector<Qlm::ItemKey>& list) {
    list.push_back(Qlm::KeyFromUnit(element));
    return true;
  });
}

std::vector<Common::WString> TypeAlternativeNames(const Qlm::ItemType& type) {
  return ReadTextList(ExtensionsOf(type), "AlternativeNames");
}

bool IsResolveExpert(const Qlm::ItemType& type) {
  return ReadBoolean(ExtensionsOf(type), "ResolveExpert").value_or(false);
}

std::vector<Common::WString> ItemAlternativeNames(const Qlm::Item& item) {
  return ReadTextList(item.GetAttributes().get(), "AlternativeNames");
}

bool IsCaseSensitive(const Qlm::Item& item) {
  return ReadBoolean(item.GetAttributes().get(), "CaseSensitiveResolveFlag").value_or(true);
}

int32_t RouteTypeOf(const Qlm::Item& item) {
  int32_t route_type = 0;
  WithProperty(item.GetAttributes().get(), "HumanRouteType", [&](const Por::View::Unit& value) {
    if (HasType(value, Por::Type::kSDWord)) route_type = Por::Util::GetUnitValue<int32_t>(value);
  });
  return route_type;
}

std::optional<Qlm::ItemKey> ReadFixedHumanRoot(const Por::View::Unit* options) {
  std::optional<Qlm::ItemKey> root;
  WithProperty(options, "FixedHumanRoot", [&](const Por::View::Unit& value) { root = Qlm::KeyFromUnit(value); });
  return root;
}

ResolveRules ReadTypeRules(const Qlm::ItemType& type) {
  const Por::View::Unit* extensions = ExtensionsOf(type);
  ResolveRules rules;
  rules.fixed_roots = ReadKeyList(extensions, "FixedResolveRoots");
  rules.root_types = ReadTypeIdList(extensions, "ResolveRoots");
  rules.shadow_layer = ReadTypeIdList(extensions, "ResolveShadowLayer");
  rules.match_by_display_name = ReadBoolean(extensions, "HumanMatchByDisplayName").value_or(false);
  rules.path_refs = ReadTextList(extensions, "HumanPathRefs");
  return rules;
}

ResolveRules MakeRootRules(const Qlm::ItemKey& root, const Por::View::Unit* options, bool default_display_names) {
  ResolveRules rules;
  rules.fixed_roots.push_back(root);
  rules.match_by_display_name = ReadBoolean(options, "HumanMatchByDisplayName").value_or(default_display_names);
  return rules;
}

ResolveRules RootRulesOf(const Qlm::ItemKey& hierarchy_root, const Por::View::Unit* options) {
  std::optional<Qlm::ItemKey> fixed = ReadFixedHumanRoot(options);
  if (fixed) return MakeRootRules(*fixed, options, false);
  return MakeRootRules(hierarchy_root, options, true);
}

bool RulesEqual(const ResolveRules& a, const ResolveRules& b) {
  return a.fixed_roots == b.fixed_roots && a.root_types == b.root_types && a.shadow_layer == b.shadow_layer &&
         a.match_by_display_name == b.match_by_display_name;
}

}  // namespace Human
}  // namespace Qarn
