#include "por/util/properties.h"

#include "por/in_memory_unit.h"
#include "por/module_error.h"
#include "por/util/copy_unit.h"
#include "por/util/traits.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"

namespace Por {
namespace Util {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/properties.cpp");

template <class Value, class Property>
Property* FindIn(Value& value, const NameRef& name) {
  Property* found = nullptr;
  auto keep = MakeProcessor<Property>([&](Property& property) {
    found = &property;
    return true;
  });
  value.Find(name, keep);
  return found;
}

}  // namespace

void ThrowPropertyNotFound(const NameRef& name) {
  ThrowModuleError(VELRUN_TAG(1), ErrorCode::kPropertyNotFound, Common::Msg::PorPropertyNotFound, name.ToWString());
}

const View::Property* FindPropertyInValue(const View::CompositeValue& value, const NameRef& name) {
  // A property handed out must outlive the lookup: only an in-memory composite's do.
  if (dynamic_cast<const CompositeValueHolder*>(&value) == nullptr) {
    ThrowModuleError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::PorTransientParts);
  }
  return FindIn<const View::CompositeValue, const View::Property>(value, name);
}

const View::Property* FindProperty(const View::Unit& unit, const NameRef& name) {
  return FindPropertyInValue(GetCompositeValue(unit), name);
}

const View::Property* FindPropertyIn(const View::Unit* unit, const NameRef& name) {
  return unit != nullptr ? FindProperty(*unit, name) : nullptr;
}

const View::Property& GetPropertyInValue(const View::CompositeValue& value, const NameRef& name) {
  const View::Property* property = FindPropertyInValue(value, name);
  if (property == nullptr) ThrowPropertyNotFound(name);
  return *property;
}

const View::Property& GetProperty(const View::Unit& unit, const NameRef& name) {
  return GetPropertyInValue(GetCompositeValue(unit), name);
}

Construction::Property* FindConstructionPropertyInValue(Construction::CompositeValue& value, const NameRef& name) {
  return FindIn<Construction::CompositeValue, Construction::Property>(value, name);
}

Construction::Property* FindConstructionProperty(Construction::Unit& unit, const NameRef& name) {
  return FindConstructionPropertyInValue(GetConstructionCompositeValue(unit), name);
}

Construction::Property& GetConstructionProperty(Construction::Unit& unit, const NameRef& name) {
  Construction::Property* property = FindConstructionProperty(unit, name);
  if (property == nullptr) ThrowPropertyNotFound(name);
  return *property;
}

bool CompositeHasProperty(const View::CompositeValue& value, const NameRef& name) {
  auto any = MakeProcessor<const View::Property>([](const View::Property&) { return true; });
  return value.Find(name, any);
}

bool HasProperties(const View::Unit& unit) {
  bool any = false;
  WithComposite(unit, [&](const View::CompositeValue& value) {
    auto first = MakeProcessor<const View::Property>([&](const View::Property&) { return any = true; });
    value.ForEach(first);
  });
  return any;
}

bool HasSingleProperty(const View::Unit& unit) {
  int count = 0;
  WithRequiredComposite(unit, [&](const View::CompositeValue& value) {
    auto counter = MakeProcessor<const View::Property>([&](const View::Property&) { return ++count > 1; });
    value.ForEach(counter);
  });
  return count == 1;
}

size_t CountProperties(const View::Unit& unit) {
  size_t count = 0;
  WithComposite(unit, [&](const View::CompositeValue& value) {
    auto each = MakeProcessor<const View::Property>([&](const View::Property& property) {
      count += 1 + CountProperties(property.GetUnit());
      return false;
    });
    value.ForEach(each);
  });
  return count;
}

void EnumerateProperties(const View::Unit& unit, ItemProcessor<const View::Property>& processor) {
  WithComposite(unit, [&](const View::CompositeValue& value) { value.ForEach(processor); });
}

void EnumerateConstructionProperties(Construction::Unit& unit, ItemProcessor<Construction::Property>& processor) {
  if (Construction::CompositeValue* value = FindConstructionCompositeValue(unit)) value->ForEach(processor);
}

bool PropertyHasTrait(const View::CompositeValue& value, const NameRef& property, const NameRef& trait) {
  bool has = false;
  auto check = MakeProcessor<const View::Property>([&](const View::Property& found) {
    has = HasTrait(found.GetUnit(), trait);
    return true;
  });
  if (!value.Find(property, check)) ThrowPropertyNotFound(property);
  return has;
}

void AddPropertyObject(Construction::Unit& unit, std::unique_ptr<Construction::Property> property) {
  GetConstructionCompositeValue(unit).Set(std::move(property));
}

void AddProperty(Construction::Unit& unit, const NameRef& name, std::unique_ptr<Construction::Unit> value,
                 Construction::UnitFactory& factory) {
  AddPropertyObject(unit, factory.CreateProperty(name, std::move(value)));
}

void AddPropertyCopy(Construction::Unit& unit, const NameRef& name, const View::Unit& value,
                     Construction::UnitFactory& factory) {
  Construction::CompositeValue& composite = GetConstructionCompositeValue(unit);
  composite.Set(factory.CreateProperty(name, CopyUnit(value, factory)));
}

void RemoveProperty(Construction::Unit& unit, const NameRef& name) { GetConstructionCompositeValue(unit).Remove(name); }

void SetPropertyObject(Construction::CompositeValue& value, std::unique_ptr<Construction::Property> property) {
  value.Set(std::move(property));
}

void SetProperty(Construction::CompositeValue& value, const NameRef& name, std::unique_ptr<Construction::Unit> unit,
                 Construction::UnitFactory& factory) {
  value.Set(factory.CreateProperty(name, std::move(unit)));
}

void SetNilProperty(Construction::CompositeValue& value, const NameRef& name, Construction::UnitFactory& factory) {
  SetProperty(value, name, factory.CreateNil(), factory);
}

void AddFlagTraitToPropertyInValue(Construction::CompositeValue& value, const NameRef& property, const NameRef& trait,
                                   Construction::UnitFactory& factory) {
  std::unique_ptr<View::Trait> flag = factory.CreateTrait(trait, factory.CreateNil());
  Construction::Property* found = FindConstructionPropertyInValue(value, property);
  if (found == nullptr) ThrowPropertyNotFound(property);
  found->GetUnit().GetTraits().Add(std::move(flag));
}

void AddFlagTraitToProperty(Construction::Unit& unit, const NameRef& property, const NameRef& trait,
                            Construction::UnitFactory& factory) {
  AddFlagTraitToPropertyInValue(GetConstructionCompositeValue(unit), property, trait, factory);
}

std::unique_ptr<Construction::Unit> CopyCompositeOrNew(const View::Unit* source, Construction::UnitFactory& factory) {
  if (source == nullptr) return factory.CreateComposite();
  std::unique_ptr<Construction::Unit> copy = CopyUnit(*source, factory);
  int type = GetValueTypeIndex(*copy);
  if (type != Type::kComposite) ThrowTypeMismatch(Type::kComposite, type);
  return copy;
}

}  // namespace Util
}  // namespace Por
