#include "qarn/qlm/unit_forms.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_set>

#include "common/message_catalogue.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/value_access.h"
#include "qarn/qlm/errors.h"

namespace Qarn {
namespace Qlm {

const Common::WChar kItemKeyClass[] = u"Qarn::Qlm::ItemKey";
const Common::WChar kItemTypeClass[] = u"Qarn::Qlm::ItemType";
const Common::WChar kItemClass[] = u"Qarn::Qlm::Item";

namespace {

constexpr uint32_t kFileTag = Common::FileTag("qarn/qlm/unit_forms.cpp");

using Por::NameRef;
using Por::Construction::UnitFactory;
using Por::View::Unit;
using OwnedUnit = std::unique_ptr<Por::Construction::Unit>;

// f(name, unit) for every property of a composite, in name order; a unit that is no composite
// throws 0xFA000A.
template <class F>
void ForEachProperty(const Unit& unit, F f) {
  Por::Util::WithRequiredComposite(unit, [&](const Por::View::CompositeValue& value) {
    auto processor = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
      f(property.GetName(), property.GetUnit());
      return false;
    });
    value.ForEach(processor);
  });
}

// f(unit) for every element of an array; a unit that is no array throws 0xFA000A.
template <class F>
void ForEachElement(const Unit& unit, F f) {
  auto processor = Por::MakeProcessor<const Unit>([&](const Unit& element) {
    f(element);
    return false;
  });
  Por::View::ForEachArrayElementVisitor visitor(processor);
  unit.Accept(visitor);
}

bool Named(const NameRef& name, const char* text) { return std::strcmp(name.GetText(), text) == 0; }

Common::WString ReadString(const Unit& unit) { return Por::Util::GetUnitValue<Common::WString>(unit); }

void AddClass(Por::Construction::Unit& unit, const Common::WChar* name, UnitFactory& factory) {
  Por::Util::AddTrait(unit, "Is", factory.CreateString(name), factory);
}

class ContextSerializer final : public ItemKeyTagConsumer {
 public:
  ContextSerializer(Por::Construction::Unit& composite, UnitFactory& factory)
      : composite_(composite), factory_(factory) {}
  bool OnTag(const ItemKeyTag& tag) override {
    AddStringProperty(composite_, NameRef(TagIdText(tag.id)), Common::WidenBytes(tag.value), factory_);
    return false;
  }

 private:
  Por::Construction::Unit& composite_;
  UnitFactory& factory_;
};

// Runs `read`; a Common::Error it throws becomes the cause of 0x014B000B.
template <class F>
auto ReadOrWrap(Common::LineTag tag, F read) -> decltype(read()) {
  try {
    return read();
  } catch (const Common::Error& error) {
    Common::Error wrapped = Common::Error::CreateWithText(
        tag, ErrorCode::kCannotInitialize, Common::MessageCatalogue::Wide(Common::Msg::QlmCannotInitialize));
    wrapped.SetCause(error);
    throw wrapped;
  }
}

}  // namespace

void AddStringProperty(Por::Construction::Unit& composite, const NameRef& name, const Common::WString& value,
                       UnitFactory& factory) {
  Por::Util::AddProperty(composite, name, factory.CreateString(value), factory);
}

Common::WString JoinPath(const Common::WString& path, const Common::WString& name) {
  if (path.empty()) return name;
  Common::WString joined;
  joined.reserve(path.size() + 1 + name.size());
  joined.append(path).push_back(u'/');
  joined.append(name);
  return joined;
}

OwnedUnit KeyToUnit(const ItemKey& key, UnitFactory& factory) {
  OwnedUnit unit = factory.CreateComposite();
  AddStringProperty(*unit, "ItemType", Common::WidenBytes(key.GetTypeId()), factory);
  AddStringProperty(*unit, "LocalID", key.GetLocalId(), factory);
  Por::Util::AddFlagTrait(*unit, "PrimaryKey", factory);
  AddClass(*unit, kItemKeyClass, factory);
  ContextSerializer serializer(*unit, factory);
  key.EnumerateTags(serializer);
  return unit;
}

ItemKey KeyFromUnit(const Unit& unit) { return KeyFromUnit(unit, nullptr); }

ItemKey KeyFromUnit(const Unit& unit, const NarrowedTextCheck& check) {
  const auto narrowed = [&check](const Common::WString& text) {
    if (check) check(text);
    return NarrowText(text);
  };
  std::optional<Common::WString> type_id;
  std::optional<Common::WString> local_id;
  ItemKeyTagSet tags;
  ForEachProperty(unit, [&](const NameRef& name, const Unit& value) {
    if (Named(name, "ItemType")) {
      type_id = ReadString(value);
    } else if (Named(name, "LocalID")) {
      local_id = ReadString(value);
    } else {
      Common::Guid id;  // all zero unless the name is GUID text
      ParseTagIdText(name.ToString(), id);
      tags.Add(id, narrowed(ReadString(value)));
    }
  });
  if (!type_id) Por::Util::ThrowPropertyNotFound("ItemType");
  if (!local_id) Por::Util::ThrowPropertyNotFound("LocalID");
  return tags.MakeKey(std::move(*local_id), narrowed(*type_id));
}

OwnedUnit KeyListToUnit(const std::vector<ItemKey>& keys, UnitFactory& factory) {
  OwnedUnit unit = factory.CreateArray();
  Por::Construction::ArrayValue& array = Por::Util::GetConstructionArrayValue(*unit);
  for (const ItemKey& key : keys) array.PushBack(KeyToUnit(key, factory));
  Por::Util::AddFlagTrait(*unit, "Searchable", factory);
  return unit;
}

std::vector<ItemKey> KeyListFromUnit(const Unit& unit) {
  // Short lists (an item's parents) are searched; long ones go through a set.
  constexpr size_t kSearched = 16;
  std::vector<ItemKey> keys;
  std::set<ItemKey> seen;
  ForEachElement(unit, [&](const Unit& element) {
    ItemKey key = KeyFromUnit(element);
    if (keys.size() < kSearched) {
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
      if (keys.size() + 1 == kSearched) seen.insert(keys.begin(), keys.end());
    }
    if (keys.size() + 1 >= kSearched && !seen.insert(key).second) return;
    keys.push_back(std::move(key));
  });
  return keys;
}

OwnedUnit TypeIdListToUnit(const std::vector<std::string>& type_ids, UnitFactory& factory) {
  OwnedUnit unit = factory.CreateArray();
  Por::Construction::ArrayValue& array = Por::Util::GetConstructionArrayValue(*unit);
  for (const std::string& id : type_ids) array.PushBack(factory.CreateString(Common::WidenBytes(id)));
  return unit;
}

std::vector<std::string> TypeIdListFromUnit(const Unit& unit) {
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  ForEachElement(unit, [&](const Unit& element) {
    std::string id = NarrowText(ReadString(element));
    if (seen.insert(id).second) ids.push_back(std::move(id));
  });
  return ids;
}

OwnedUnit ItemTypeToUnit(const ItemType& type, UnitFactory& factory) {
  OwnedUnit unit = factory.CreateComposite();
  OwnedUnit id = factory.CreateString(Common::WidenBytes(type.GetTypeId()));
  Por::Util::AddFlagTrait(*id, "PrimaryKey", factory);
  Por::Util::AddProperty(*unit, "ID", std::move(id), factory);
  Por::Util::AddProperty(*unit, "ParentTypes", TypeIdListToUnit(type.GetParentTypes(), factory), factory);
  if (const UnitPtr& extensions = type.GetExtensions()) {
    Por::Util::AddPropertyCopy(*unit, "Extensions", *extensions, factory);
  }
  AddClass(*unit, kItemTypeClass, factory);
  return unit;
}

std::unique_ptr<ItemType> ItemTypeFromUnit(const Unit& unit, UnitFactory& factory) {
  return ReadOrWrap(VELRUN_TAG(1), [&] {
    std::optional<std::string> id;
    std::vector<std::string> parents;
    OwnedUnit extensions;
    ForEachProperty(unit, [&](const NameRef& name, const Unit& value) {
      if (Named(name, "ID")) {
        id = NarrowText(ReadString(value));
      } else if (Named(name, "ParentTypes")) {
        parents = TypeIdListFromUnit(value);
      } else if (Named(name, "Extensions")) {
        extensions = Por::Util::CopyUnit(value, factory);
      }
    });
    if (!id) Por::Util::ThrowPropertyNotFound("ID");
    return std::make_unique<ItemType>(std::move(*id), std::move(parents), std::move(extensions));
  });
}

OwnedUnit ItemToUnit(const Item& item, const Common::WString& parent_path, UnitFactory& factory) {
  OwnedUnit unit = factory.CreateComposite();
  const Common::WString name = item.GetName();
  Por::Util::AddProperty(*unit, "ID", KeyToUnit(item.GetKey(), factory), factory);
  AddStringProperty(*unit, "DisplayedName", item.GetDisplayName(), factory);
  AddStringProperty(*unit, "PathElement", name, factory);
  Por::Util::AddProperty(*unit, "Parents", KeyListToUnit(item.GetParents(), factory), factory);
  if (const UnitPtr attributes = item.GetAttributes()) {
    Por::Util::AddPropertyCopy(*unit, "Attributes", *attributes, factory);
  }
  AddStringProperty(*unit, "FullPath", JoinPath(parent_path, name), factory);
  AddClass(*unit, kItemClass, factory);
  return unit;
}

std::unique_ptr<ReadOnlyItem> ItemFromUnit(const Unit& unit, UnitFactory& factory) {
  return ReadOrWrap(VELRUN_TAG(2), [&] {
    std::optional<ItemKey> key;
    std::optional<Common::WString> display_name;
    std::optional<Common::WString> name;
    std::vector<ItemKey> parents;
    OwnedUnit attributes;
    ForEachProperty(unit, [&](const NameRef& property, const Unit& value) {
      if (Named(property, "Attributes")) {
        attributes = Por::Util::CopyUnit(value, factory);
      } else if (Named(property, "DisplayedName")) {
        display_name = ReadString(value);
      } else if (Named(property, "ID")) {
        key = KeyFromUnit(value);
      } else if (Named(property, "Parents")) {
        parents = KeyListFromUnit(value);
      } else if (Named(property, "PathElement")) {
        name = ReadString(value);
      }
    });
    if (!key) Por::Util::ThrowPropertyNotFound("ID");
    if (!display_name) Por::Util::ThrowPropertyNotFound("DisplayedName");
    if (!name) Por::Util::ThrowPropertyNotFound("PathElement");
    return std::make_unique<ReadOnlyItem>(std::move(*key), std::move(*name), std::move(parents),
                                          std::move(*display_name), std::move(attributes));
  });
}

}  // namespace Qlm
}  // namespace Qarn
