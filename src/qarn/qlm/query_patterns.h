// The Dml view requests through which items and item types are found: every item object of the
// class "Qarn::Qlm::Item", selected by key, by parent, or by parent and path element, and every
// object of one class (the item types). Patterns use the traits "EqualValue" (the unit there equals
// the trait's value) and "IncludedInArray" (the array there holds an element equal to it).
//
//   item by key K                {"ID": {} ^EqualValue = key pattern of K} ^Is = "Qarn::Qlm::Item"
//   items by parent P            {"Parents": [] ^IncludedInArray = key pattern of P} ^Is = ...
//   item by parent P and name N  items by parent P, and {"PathElement": N ^EqualValue = N}
//
// The key pattern of a key has the content of its unit form, so it equals the "ID" of the item
// object of that key and the element of its children's "Parents".
#ifndef VELRUN_QARN_QLM_QUERY_PATTERNS_H_
#define VELRUN_QARN_QLM_QUERY_PATTERNS_H_

#include <memory>

#include "dml/view_spec.h"
#include "por/util/builder_cursor.h"
#include "qarn/qlm/item_key.h"
#include "qarn/qlm/item_provider.h"

namespace Qarn {
namespace Qlm {
namespace Query {
namespace Patterns {

using OwnedUnit = std::unique_ptr<Por::Construction::Unit>;

// Views without options.
Dml::ViewSpec ClassView(const Common::WString& class_name, Por::Construction::UnitFactory& factory);
Dml::ViewSpec ItemTypesView(Por::Construction::UnitFactory& factory);

OwnedUnit ItemBasePattern(Por::Construction::UnitFactory& factory);
// Writes the key pattern as the value at the cursor's place: the composite is left open inside the
// caller's frame, which closes it.
Por::Util::BuilderCursor& WriteKeyPattern(Por::Util::BuilderCursor& cursor, const ItemKey& key);
OwnedUnit ItemByKeyPattern(const ItemKey& key, Por::Construction::UnitFactory& factory);
OwnedUnit ItemsByParentPattern(const ItemKey& parent, Por::Construction::UnitFactory& factory);
// The children of `parent` that can match one of the names (ItemProvider::ChildNames): the parent's
// pattern with an "Or" of a "ValueIn" of the names at "PathElement" (or "DisplayedName"), any
// "AlternativeNames" among the attributes, a "CaseSensitiveResolveFlag" of false, and a "ValueIn"
// of the types at the key's "ItemType".
OwnedUnit MatchingChildrenPattern(const ItemKey& parent, const ChildNames& names,
                                  Por::Construction::UnitFactory& factory);
// The same "Or" on the items of every parent.
OwnedUnit NamedItemsPattern(const ChildNames& names, Por::Construction::UnitFactory& factory);
OwnedUnit ItemByParentAndNamePattern(const ItemKey& parent, const Common::WString& name,
                                     Por::Construction::UnitFactory& factory);

Dml::ViewSpec ItemByKeyView(const ItemKey& key, Por::Construction::UnitFactory& factory);
Dml::ViewSpec ItemsByParentView(const ItemKey& parent, Por::Construction::UnitFactory& factory);
Dml::ViewSpec ItemByParentAndNameView(const ItemKey& parent, const Common::WString& name,
                                      Por::Construction::UnitFactory& factory);

// Sets the view option "BrowsingSession" (a Guid) of an options composite, replacing one there.
void AddBrowsingSession(Por::Construction::Unit& options, const Common::Guid& session,
                        Por::Construction::UnitFactory& factory);

}  // namespace Patterns
}  // namespace Query
}  // namespace Qlm
}  // namespace Qarn

#endif  // VELRUN_QARN_QLM_QUERY_PATTERNS_H_
