// What item types, items and requests say to the URL layer, read from their units. Every reader
// answers its default for an absent property, a value of another type, a non-array value or an
// unreadable element (an array with one bad element reads as empty); only "FixedHumanRoot" fails
// when it is present but no key.
//
//   item type extensions   "AlternativeNames", "HumanProtocols", "HumanPathRefs" (texts),
//                          "HumanResponsibiliyLayer", "ResolveRoots", "ResolveShadowLayer" (type ids),
//                          "FixedResolveRoots" (keys), "ResolveExpert", "HumanMatchByDisplayName"
//   item attributes        "AlternativeNames", "CaseSensitiveResolveFlag" (default true),
//                          "HumanRouteType" (SDWord, default 0)
//   request options        "FixedHumanRoot" (a key), "HumanMatchByDisplayName"
#ifndef VELRUN_QARN_HUMAN_SETTINGS_H_
#define VELRUN_QARN_HUMAN_SETTINGS_H_

#include <optional>
#include <string>
#include <vector>

#include "qarn/human/description.h"
#include "qarn/qlm/item.h"

namespace Qarn {
namespace Human {

// Readers over a unit that may be null.
std::optional<bool> ReadBoolean(const Por::View::Unit* unit, const char* name);
std::vector<Common::WString> ReadTextList(const Por::View::Unit* unit, const char* name);
// The texts narrowed to the low byte of every UTF-16 unit.
std::vector<std::string> ReadTypeIdList(const Por::View::Unit* unit, const char* name);
std::vector<Qlm::ItemKey> ReadKeyList(const Por::View::Unit* unit, const char* name);

// Of an item type.
std::vector<Common::WString> TypeAlternativeNames(const Qlm::ItemType& type);
bool IsResolveExpert(const Qlm::ItemType& type);

// Of an item.
std::vector<Common::WString> ItemAlternativeNames(const Qlm::Item& item);
bool IsCaseSensitive(const Qlm::Item& item);
int32_t RouteTypeOf(const Qlm::Item& item);

// "FixedHumanRoot" of the options (null: none); a present value that is no key throws the key
// reader's error.
std::optional<Qlm::ItemKey> ReadFixedHumanRoot(const Por::View::Unit* options);

ResolveRules ReadTypeRules(const Qlm::ItemType& type);
// Rules of the "root" protocol: the one fixed root, display names as the options say ("HumanMatch
// ByDisplayName"), else as `default_display_names`.
ResolveRules MakeRootRules(const Qlm::ItemKey& root, const Por::View::Unit* options, bool default_display_names);
// Fixed roots, root types, shadow layers and the display-name flag equal; path refs not compared.
bool RulesEqual(const ResolveRules& a, const ResolveRules& b);

// The "root" rules of a request: "FixedHumanRoot" without display names by default, or the
// hierarchy's root with them.
ResolveRules RootRulesOf(const Qlm::ItemKey& hierarchy_root, const Por::View::Unit* options);

}  // namespace Human
}  // namespace Qarn

#endif  // VELRUN_QARN_HUMAN_SETTINGS_H_
