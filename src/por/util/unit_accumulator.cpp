#include "por/util/unit_accumulator.h"

#include "por/module_error.h"
#include "por/util/arrays.h"
#include "por/util/assign.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"

namespace Por {
namespace Util {

UnitAccumulator::UnitAccumulator(Construction::UnitFactory& factory) : factory_(factory) {
  frames_.reserve(8);
  PushRoot();
}

std::unique_ptr<UnitAccumulator> UnitAccumulator::UnitAccumulatorInto(std::unique_ptr<Construction::Unit> unit,
                                                                      Construction::UnitFactory& factory) {
  auto accumulator = std::make_unique<UnitAccumulator>(factory);
  Frame& root = accumulator->frames_.back();
  if (unit != nullptr) root.kind = Kind::kContinuedRoot;
  root.owned = std::move(unit);
  root.unit = root.owned.get();
  return accumulator;
}

UnitAccumulator::~UnitAccumulator() {
  while (!frames_.empty()) frames_.pop_back();
}

void UnitAccumulator::PushRoot() { frames_.emplace_back(Kind::kRoot, NameRef()); }

void UnitAccumulator::PushOwned(Kind kind, const NameRef& name, std::unique_ptr<Construction::Unit> unit) {
  Frame frame(kind, name);
  frame.owned = std::move(unit);
  frame.unit = frame.owned.get();
  frames_.push_back(std::move(frame));
}

namespace {

// The value goes into an existing unit: a scalar takes it by assignment, an array or composite
// stays as it is.
template <class Make>
void AssignInto(Construction::Unit& target, int type, Make& make, Construction::UnitFactory& factory) {
  if (type >= Type::kArray) return;
  std::unique_ptr<Construction::Unit> value = make();
  PerformAssign(target, *value, factory);
}

}  // namespace

template <class Make>
void UnitAccumulator::Value(Make make) {
  Frame& frame = frames_.back();
  if (frame.unit == nullptr) {
    frame.owned = make();
    frame.unit = frame.owned.get();
    return;
  }
  int type = GetValueTypeIndex(*frame.unit);
  if (type == Type::kNil && (frame.owned != nullptr || frame.kind == Kind::kExistingProperty)) {
    std::unique_ptr<Construction::Unit> unit = make();
    CopyTraits(*frame.unit, *unit, factory_);
    if (frame.kind == Kind::kExistingProperty) frame.kind = Kind::kNewProperty;  // re-added at End
    if (frame.kind == Kind::kContinuedRoot) frame.kind = Kind::kRoot;
    frame.owned = std::move(unit);
    frame.unit = frame.owned.get();
    return;
  }
  switch (frame.kind) {
    case Kind::kContinuedRoot:
      frame.kind = Kind::kRoot;  // the existing root value stays; a composite is edited by later calls
      return;
    case Kind::kRoot:
      if (type != Type::kArray) return;  // a second root value is ignored
      break;
    case Kind::kExistingProperty:
      AssignInto(*frame.unit, type, make, factory_);
      return;
    case Kind::kExistingArray:
    case Kind::kContinuedRootArray:
      if (frame.next_index < frame.existing_count) {
        Construction::Unit* element = GetConstructionArrayElement(*frame.unit, frame.next_index);
        AssignInto(*element, GetValueTypeIndex(*element), make, factory_);
        ++frame.next_index;
        Frame existing(Kind::kExistingElement, NameRef());
        existing.unit = element;
        frames_.push_back(std::move(existing));
        return;
      }
      break;
    default:
      break;
  }
  PushOwned(Kind::kNewElement, NameRef(), make());
}

void UnitAccumulator::Nil() {
  Value([&] { return factory_.CreateNil(); });
}
void UnitAccumulator::Boolean(bool value) {
  Value([&] { return factory_.CreateBoolean(value); });
}
void UnitAccumulator::Byte(uint8_t value) {
  Value([&] { return factory_.CreateByte(value); });
}
void UnitAccumulator::SByte(int8_t value) {
  Value([&] { return factory_.CreateSByte(value); });
}
void UnitAccumulator::Word(uint16_t value) {
  Value([&] { return factory_.CreateWord(value); });
}
void UnitAccumulator::SWord(int16_t value) {
  Value([&] { return factory_.CreateSWord(value); });
}
void UnitAccumulator::DWord(uint32_t value) {
  Value([&] { return factory_.CreateDWord(value); });
}
void UnitAccumulator::SDWord(int32_t value) {
  Value([&] { return factory_.CreateSDWord(value); });
}
void UnitAccumulator::QWord(uint64_t value) {
  Value([&] { return factory_.CreateQWord(value); });
}
void UnitAccumulator::SQWord(int64_t value) {
  Value([&] { return factory_.CreateSQWord(value); });
}
void UnitAccumulator::Double(double value) {
  Value([&] { return factory_.CreateDouble(value); });
}
void UnitAccumulator::Blob(const Por::Blob& value) {
  Value([&] { return factory_.CreateBlob(value); });
}
void UnitAccumulator::Guid(const Common::Guid& value) {
  Value([&] { return factory_.CreateGuid(value); });
}
void UnitAccumulator::String(const Common::WString& value) {
  Value([&] { return factory_.CreateString(value); });
}
void UnitAccumulator::Error(const Common::Error& value) {
  Value([&] { return factory_.CreateError(value); });
}
void UnitAccumulator::Composite() {
  Value([&] { return factory_.CreateComposite(); });
}

void UnitAccumulator::Array() {
  Frame& frame = frames_.back();
  if ((frame.kind == Kind::kExistingProperty || frame.kind == Kind::kContinuedRoot) &&
      GetValueTypeIndex(*frame.unit) != Type::kNil) {
    frame.kind = frame.kind == Kind::kExistingProperty ? Kind::kExistingArray : Kind::kContinuedRootArray;
    frame.existing_count = GetArraySize(*frame.unit);
    frame.next_index = 0;
    return;
  }
  Value([&] { return factory_.CreateArray(); });
}

void UnitAccumulator::Property(const NameRef& name) {
  Frame& frame = frames_.back();
  if (frame.unit == nullptr) throw MakeTypeMismatchError(Type::kComposite, Type::kNone);
  Construction::Property* existing = FindConstructionProperty(*frame.unit, name);
  if (existing == nullptr) {
    frames_.emplace_back(Kind::kNewProperty, name);
    return;
  }
  Frame property(Kind::kExistingProperty, name);
  property.unit = &existing->GetUnit();
  frames_.push_back(std::move(property));
}

void UnitAccumulator::Trait(const NameRef& name) { frames_.emplace_back(Kind::kTrait, name); }

void UnitAccumulator::End() {
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  if (IsRoot(frame.kind)) {
    result_ = std::move(frame.owned);
    PushRoot();
    return;
  }
  Construction::Unit* parent = frames_.back().unit;
  switch (frame.kind) {
    case Kind::kNewProperty:
      if (frame.owned == nullptr || parent == nullptr) ThrowNullUnit();
      AddProperty(*parent, frame.name, std::move(frame.owned), factory_);
      break;
    case Kind::kTrait:
      if (frame.owned == nullptr || parent == nullptr) ThrowNullUnit();
      AddTrait(*parent, frame.name, std::move(frame.owned), factory_);
      break;
    case Kind::kNewElement:
      if (parent == nullptr) ThrowNullUnit();
      GetConstructionArrayValue(*parent).PushBack(std::move(frame.owned));
      break;
    default:
      break;  // existing units were edited in place
  }
}

std::unique_ptr<Construction::Unit> UnitAccumulator::Release() { return std::move(result_); }

}  // namespace Util
}  // namespace Por
