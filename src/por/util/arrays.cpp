#include "por/util/arrays.h"

#include <cstring>

#include "common/value_text.h"
#include "por/module_error.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/visitors.h"

namespace Por {
namespace Util {
namespace {

template <class Array, class Unit>
Unit* ElementAt(Array& array, uint32_t index) {
  Unit* found = nullptr;
  auto keep = MakeProcessor<Unit>([&](Unit& element) {
    found = &element;
    return true;
  });
  array.At(index, keep);
  return found;
}

template <class F>
bool AnyElement(const View::Unit& unit, F f) {
  bool found = false;
  WithArray(unit, [&](const View::ArrayValue& array) {
    auto each = MakeProcessor<const View::Unit>([&](const View::Unit& element) { return found = f(element); });
    array.ForEach(each);
  });
  return found;
}

// The narrowed String value of a map element's "first"; empty for any other value.
std::string MapKey(const View::Unit& first) {
  struct : View::NullVisitor {
    std::string key;
    void VisitString(const View::ComplexValue<Common::WString>& value) override {
      key = Common::WStringToNarrow(value.Get());
    }
  } reader;
  first.Accept(reader);
  return std::move(reader.key);
}

// The map element of `array` whose key is `name`: its "second" property, or null.
template <class Unit, class Property, class Array, class FindComposite>
Property* FindMapEntry(Array& array, const NameRef& name, FindComposite find_composite) {
  Property* second = nullptr;
  auto each = MakeProcessor<Unit>([&](Unit& element) {
    auto* composite = find_composite(element);
    if (composite == nullptr) return false;
    bool has_first = false;
    bool matches = false;
    auto first = MakeProcessor<Property>([&](Property& property) {
      has_first = true;
      matches = std::strcmp(MapKey(property.GetUnit()).c_str(), name.GetText()) == 0;
      return true;
    });
    composite->Find(NameRef("first"), first);
    if (!has_first || !matches) return false;
    auto keep = MakeProcessor<Property>([&](Property& property) {
      second = &property;
      return true;
    });
    composite->Find(NameRef("second"), keep);
    return true;
  });
  array.ForEach(each);
  return second;
}

}  // namespace

uint32_t GetArraySize(const View::Unit& unit) {
  uint32_t size = 0;
  WithArray(unit, [&](const View::ArrayValue& array) { size = array.GetSize(); });
  return size;
}

const View::Unit* GetArrayElement(const View::Unit& unit, uint32_t index) {
  const View::ArrayValue* array = FindArrayValue(unit);
  if (array == nullptr) return nullptr;
  return ElementAt<const View::ArrayValue, const View::Unit>(*array, index);
}

Construction::Unit* GetConstructionArrayElement(Construction::Unit& unit, uint32_t index) {
  Construction::ArrayValue* array = FindConstructionArrayValue(unit);
  if (array == nullptr) return nullptr;
  return ElementAt<Construction::ArrayValue, Construction::Unit>(*array, index);
}

void ForEachArrayElement(const View::Unit& unit, ItemProcessor<const View::Unit>& processor) {
  View::ForEachArrayElementVisitor visitor(processor);
  unit.Accept(visitor);
}

void AppendArrayElement(Construction::Unit& array, std::unique_ptr<Construction::Unit> element) {
  if (Construction::ArrayValue* value = FindConstructionArrayValue(array)) value->PushBack(std::move(element));
}

bool ArrayContainsUnit(const View::Unit& array, const View::Unit& unit) {
  return AnyElement(array, [&](const View::Unit& element) { return UnitsEqual(element, unit); });
}

bool ArrayContainsValue(const View::Unit& array, const View::Unit& unit) {
  return AnyElement(array, [&](const View::Unit& element) { return ValuesEqual(element, unit); });
}

const View::Unit* FindMapElement(const View::Unit* unit, const NameRef& name) {
  if (unit == nullptr) return nullptr;
  if (const View::CompositeValue* composite = FindCompositeValue(*unit)) {
    const View::Property* property = FindPropertyInValue(*composite, name);
    return property != nullptr ? &property->GetUnit() : nullptr;
  }
  const View::ArrayValue* array = FindArrayValue(*unit);
  if (array == nullptr) return nullptr;
  const View::Property* second = FindMapEntry<const View::Unit, const View::Property>(
      *array, name, [](const View::Unit& element) { return FindCompositeValue(element); });
  return second != nullptr ? &second->GetUnit() : nullptr;
}

Construction::Unit* FindConstructionMapElement(Construction::Unit* unit, const NameRef& name) {
  if (unit == nullptr) return nullptr;
  if (Construction::CompositeValue* composite = FindConstructionCompositeValue(*unit)) {
    Construction::Property* property = FindConstructionPropertyInValue(*composite, name);
    return property != nullptr ? &property->GetUnit() : nullptr;
  }
  Construction::ArrayValue* array = FindConstructionArrayValue(*unit);
  if (array == nullptr) return nullptr;
  Construction::Property* second = FindMapEntry<Construction::Unit, Construction::Property>(
      *array, name, [](Construction::Unit& element) { return FindConstructionCompositeValue(element); });
  return second != nullptr ? &second->GetUnit() : nullptr;
}

std::unique_ptr<Construction::Unit> MakeSearchableArray(std::unique_ptr<Construction::Unit> unit,
                                                        Construction::UnitFactory& factory) {
  if (unit == nullptr) ThrowNullUnit();
  const NameRef searchable("Searchable");
  if (FindConstructionArrayValue(*unit) == nullptr) {
    std::unique_ptr<Construction::Unit> array = factory.CreateArray();
    GetConstructionArrayValue(*array).PushBack(std::move(unit));
    unit = std::move(array);
  }
  if (!HasTrait(*unit, searchable)) AddFlagTrait(*unit, searchable, factory);
  return unit;
}

}  // namespace Util
}  // namespace Por
