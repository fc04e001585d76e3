#include "por/util/traits.h"

#include "por/module_error.h"
#include "por/util/copy_unit.h"
#include "por/util/value_access.h"
#include "por/util/value_compare.h"
#include "por/visitors.h"

namespace Por {
namespace Util {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/traits.cpp");

// Calls `f` for each trait of that name until it returns true; answers whether one did.
template <class F>
bool AnyNamedTrait(const View::Unit& unit, const NameRef& name, F f) {
  bool found = false;
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) { return found = f(trait); });
  unit.GetTraits().ForEachNamed(name, each);
  return found;
}

bool IsStringWithValue(const View::Unit& unit, const Common::WString& text) {
  struct : View::NullVisitor {
    const Common::WString* text;
    bool equal = false;
    void VisitString(const View::ComplexValue<Common::WString>& value) override { equal = value.Get() == *text; }
  } check;
  check.text = &text;
  unit.Accept(check);
  return check.equal;
}

}  // namespace

bool HasTraits(const View::Unit& unit) {
  bool any = false;
  auto first = MakeProcessor<const View::Trait>([&](const View::Trait&) { return any = true; });
  unit.GetTraits().ForEach(first);
  return any;
}

bool HasTrait(const View::Unit& unit, const NameRef& name) {
  return AnyNamedTrait(unit, name, [](const View::Trait&) { return true; });
}

bool HasSingleTrait(const View::Unit& unit) {
  int count = 0;
  auto counter = MakeProcessor<const View::Trait>([&](const View::Trait&) { return ++count > 1; });
  unit.GetTraits().ForEach(counter);
  return count == 1;
}

bool HasTraitWithValue(const View::Unit& unit, const NameRef& name, const View::Unit& value) {
  return AnyNamedTrait(unit, name, [&](const View::Trait& trait) { return ValuesEqual(trait.GetValue(), value); });
}

bool HasTraitWithStringValue(const View::Unit& unit, const NameRef& name, const Common::WString& value) {
  return AnyNamedTrait(unit, name, [&](const View::Trait& trait) { return IsStringWithValue(trait.GetValue(), value); });
}

bool HasTraitDeep(const View::Unit& unit, const NameRef& name) {
  if (HasTrait(unit, name)) return true;
  bool found = false;
  WithComposite(unit, [&](const View::CompositeValue& composite) {
    auto each = MakeProcessor<const View::Property>([&](const View::Property& property) {
      return found = HasTraitDeep(property.GetUnit(), name);
    });
    composite.ForEach(each);
  });
  return found;
}

const View::Unit* FindUniqueTraitValue(const View::Unit& unit, const NameRef& name) {
  const View::Unit* value = nullptr;
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    if (value != nullptr) {
      ThrowModuleError(VELRUN_TAG(1), ErrorCode::kTraitNotUnique, Common::Msg::PorTraitNotUnique, name.ToWString());
    }
    value = &trait.GetValue();
    return false;
  });
  unit.GetTraits().ForEachNamed(name, each);
  return value;
}

const View::Unit& GetUniqueTraitValue(const View::Unit& unit, const NameRef& name) {
  const View::Unit* value = FindUniqueTraitValue(unit, name);
  if (value == nullptr) {
    ThrowModuleError(VELRUN_TAG(2), ErrorCode::kTraitNotFound, Common::Msg::PorTraitNotFound, name.ToWString());
  }
  return *value;
}

void AddTraitObject(Construction::Unit& unit, std::unique_ptr<View::Trait> trait) {
  unit.GetTraits().Add(std::move(trait));
}

void AddTrait(Construction::Unit& unit, const NameRef& name, std::unique_ptr<Construction::Unit> value,
              Construction::UnitFactory& factory) {
  unit.GetTraits().Add(factory.CreateTrait(name, std::move(value)));
}

void AddTraitCopy(Construction::Unit& unit, const NameRef& name, const View::Unit& value,
                  Construction::UnitFactory& factory) {
  AddTrait(unit, name, CopyUnit(value, factory), factory);
}

void AddFlagTrait(Construction::Unit& unit, const NameRef& name, Construction::UnitFactory& factory) {
  AddTrait(unit, name, factory.CreateNil(), factory);
}

size_t RemoveTraits(Construction::Unit& unit, const NameRef& name) { return unit.GetTraits().Remove(name); }

void CopyTraits(const View::Unit& source, Construction::Unit& destination, Construction::UnitFactory& factory) {
  CopyTraitsTo(source.GetTraits(), destination.GetTraits(), factory);
}

void ApplySourceTraits(const View::Unit& source, Construction::Unit& destination, Construction::UnitFactory& factory) {
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    if (!HasTraitWithValue(destination, trait.GetName(), trait.GetValue())) {
      AddTraitCopy(destination, trait.GetName(), trait.GetValue(), factory);
    }
    return false;
  });
  source.GetTraits().ForEach(each);
}

uint32_t RemoveTraitsRecursively(Construction::Unit& unit, const NameRef& name) {
  uint32_t removed = static_cast<uint32_t>(unit.GetTraits().Remove(name));
  if (Construction::CompositeValue* composite = FindConstructionCompositeValue(unit)) {
    auto each = MakeProcessor<Construction::Property>([&](Construction::Property& property) {
      removed += RemoveTraitsRecursively(property.GetUnit(), name);
      return false;
    });
    composite->ForEach(each);
  } else if (Construction::ArrayValue* array = FindConstructionArrayValue(unit)) {
    auto each = MakeProcessor<Construction::Unit>([&](Construction::Unit& element) {
      removed += RemoveTraitsRecursively(element, name);
      return false;
    });
    array->ForEach(each);
  }
  return removed;
}

}  // namespace Util
}  // namespace Por
