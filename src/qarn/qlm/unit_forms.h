// The unit forms of keys, key lists, item types and items: how they travel to and from services and
// how they are stored as Dml objects. Names, traits and value types here are the wire and storage
// contract.
//
//   key        {"ItemType": type id, "LocalID": local id, <GUID text>: value per tag}
//              ^PrimaryKey, ^Is = "Qarn::Qlm::ItemKey"
//   key list   [key, ...] ^Searchable
//   item type  {"ID": type id ^PrimaryKey, "ParentTypes": [type id, ...], "Extensions"?}
//              ^Is = "Qarn::Qlm::ItemType"
//   item       {"ID": key, "DisplayedName", "PathElement", "Parents": key list, "Attributes"?,
//               "FullPath": parent path "/" name}  ^Is = "Qarn::Qlm::Item"
//
// Narrow texts are widened byte by byte and read back narrowed to the low byte of each UTF-16 unit.
// Writers return new units made with the given factory; readers take any unit.
#ifndef VELRUN_QARN_QLM_UNIT_FORMS_H_
#define VELRUN_QARN_QLM_UNIT_FORMS_H_

#include <memory>
#include <string>
#include <vector>

#include "por/unit_factory.h"
#include "qarn/qlm/item.h"

namespace Qarn {
namespace Qlm {

// The classes of the three object forms.
extern const Common::WChar kItemKeyClass[];   // "Qarn::Qlm::ItemKey"
extern const Common::WChar kItemTypeClass[];  // "Qarn::Qlm::ItemType"
extern const Common::WChar kItemClass[];      // "Qarn::Qlm::Item"

std::unique_ptr<Por::Construction::Unit> KeyToUnit(const ItemKey& key, Por::Construction::UnitFactory& factory);
// "ItemType" and "LocalID" are required (0xFA000D), every value must be a String (0xFA000A); every
// other property is a tag, named by its GUID text (a name that is no GUID text stands for the
// all-zero id); the first value of an id stays, an empty one too. Traits are not looked at.
// `check`, when given, sees the type id and each tag value before they are narrowed.
ItemKey KeyFromUnit(const Por::View::Unit& unit);
ItemKey KeyFromUnit(const Por::View::Unit& unit, const NarrowedTextCheck& check);

std::unique_ptr<Por::Construction::Unit> KeyListToUnit(const std::vector<ItemKey>& keys,
                                                       Por::Construction::UnitFactory& factory);
// An array (0xFA000A otherwise) of keys; a key met again is left out.
std::vector<ItemKey> KeyListFromUnit(const Por::View::Unit& unit);

std::unique_ptr<Por::Construction::Unit> TypeIdListToUnit(const std::vector<std::string>& type_ids,
                                                          Por::Construction::UnitFactory& factory);
// An array of Strings; an id met again is left out.
std::vector<std::string> TypeIdListFromUnit(const Por::View::Unit& unit);

std::unique_ptr<Por::Construction::Unit> ItemTypeToUnit(const ItemType& type, Por::Construction::UnitFactory& factory);
// Any failure throws 0x014B000B "Cannot initialize data from the given POR unit." caused by it.
std::unique_ptr<ItemType> ItemTypeFromUnit(const Por::View::Unit& unit, Por::Construction::UnitFactory& factory);

// "FullPath" is JoinPath(parent_path, name).
std::unique_ptr<Por::Construction::Unit> ItemToUnit(const Item& item, const Common::WString& parent_path,
                                                    Por::Construction::UnitFactory& factory);
// "ID", "DisplayedName" and "PathElement" are required; "FullPath" and the traits are not read. Any
// failure throws 0x014B000B caused by it.
std::unique_ptr<ReadOnlyItem> ItemFromUnit(const Por::View::Unit& unit, Por::Construction::UnitFactory& factory);

void AddStringProperty(Por::Construction::Unit& composite, const Por::NameRef& name, const Common::WString& value,
                       Por::Construction::UnitFactory& factory);
// path + "/" + name, or the name alone when the path is empty.
Common::WString JoinPath(const Common::WString& path, const Common::WString& name);

}  // namespace Qlm
}  // namespace Qarn

#endif  // VELRUN_QARN_QLM_UNIT_FORMS_H_
