#include "por/util/value_access.h"

#include "por/in_memory_unit.h"
#include "por/module_error.h"
#include "por/value_type_index.h"
#include "por/visitors.h"

namespace Por {
namespace Util {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/value_access.cpp");

// Hands out a value only when it outlives the read: one held by an in-memory unit. A view that
// makes its value during Accept (a masking view, say) is refused instead of lending a value that
// is gone when Accept returns.
class ViewFinder final : public View::NullVisitor {
 public:
  void VisitComposite(const View::CompositeValue& value) override {
    if (dynamic_cast<const CompositeValueHolder*>(&value) == nullptr) ThrowTransient();
    composite = &value;
  }
  void VisitArray(const View::ArrayValue& value) override {
    if (dynamic_cast<const ArrayValueHolder*>(&value) == nullptr) ThrowTransient();
    array = &value;
  }
  const View::CompositeValue* composite = nullptr;
  const View::ArrayValue* array = nullptr;

 private:
  [[noreturn]] static void ThrowTransient() {
    ThrowModuleError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::PorTransientParts);
  }
};

class ConstructionFinder final : public Construction::NullVisitor {
 public:
  void VisitComposite(Construction::CompositeValue& value) override { composite = &value; }
  void VisitArray(Construction::ArrayValue& value) override { array = &value; }
  Construction::CompositeValue* composite = nullptr;
  Construction::ArrayValue* array = nullptr;
};

struct ModificationArrayFinder {
  Modification::ArrayValue* array = nullptr;
  void operator()(Modification::ArrayValue& value) { array = &value; }
  template <class V>
  void operator()(V&) {}
};

// The plain Common::Error 0xFA000A of the type-mismatch visitors.
[[noreturn]] void ThrowMismatch(int expected, const View::Unit& unit) {
  throw MakeTypeMismatchError(expected, GetValueTypeIndex(unit));
}

}  // namespace

const View::CompositeValue* FindCompositeValue(const View::Unit& unit) {
  ViewFinder finder;
  unit.Accept(finder);
  return finder.composite;
}

Construction::CompositeValue* FindConstructionCompositeValue(Construction::Unit& unit) {
  ConstructionFinder finder;
  unit.Accept(finder);
  return finder.composite;
}

const View::CompositeValue& GetCompositeValue(const View::Unit& unit) {
  const View::CompositeValue* value = FindCompositeValue(unit);
  if (value == nullptr) ThrowMismatch(Type::kComposite, unit);
  return *value;
}

Construction::CompositeValue& GetConstructionCompositeValue(Construction::Unit& unit) {
  Construction::CompositeValue* value = FindConstructionCompositeValue(unit);
  if (value == nullptr) ThrowMismatch(Type::kComposite, unit);
  return *value;
}

const View::ArrayValue* FindArrayValue(const View::Unit& unit) {
  ViewFinder finder;
  unit.Accept(finder);
  return finder.array;
}

Construction::ArrayValue* FindConstructionArrayValue(Construction::Unit& unit) {
  ConstructionFinder finder;
  unit.Accept(finder);
  return finder.array;
}

Modification::ArrayValue* FindModificationArrayValue(Modification::Unit& unit) {
  ModificationArrayFinder finder;
  Modification::Detail::UnitVisitorAdaptor<ModificationArrayFinder> adaptor(&finder);
  unit.Accept(adaptor);
  return finder.array;
}

const View::ArrayValue& GetArrayValue(const View::Unit& unit) {
  const View::ArrayValue* value = FindArrayValue(unit);
  if (value == nullptr) ThrowMismatch(Type::kArray, unit);
  return *value;
}

Construction::ArrayValue& GetConstructionArrayValue(Construction::Unit& unit) {
  Construction::ArrayValue* value = FindConstructionArrayValue(unit);
  if (value == nullptr) ThrowMismatch(Type::kArray, unit);
  return *value;
}

bool IsArray(const View::Unit& unit) { return GetValueTypeIndex(unit) == Type::kArray; }
bool IsComposite(const View::Unit& unit) { return GetValueTypeIndex(unit) == Type::kComposite; }
bool HaveSameValueType(const View::Unit& a, const View::Unit& b) {
  return GetValueTypeIndex(a) == GetValueTypeIndex(b);
}

}  // namespace Util
}  // namespace Por
