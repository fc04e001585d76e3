// Por::Construction: the level of the unit interfaces for units under construction: traits and
// properties are added and removed here, and owned parts are handed over.
//
// Ownership: an object handed over as std::unique_ptr belongs to the receiver from the start of
// the call, also when the call fails or drops it.
#ifndef VELRUN_POR_CONSTRUCTION_H_
#define VELRUN_POR_CONSTRUCTION_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "por/modification.h"

namespace Por {
namespace Construction {

class Unit;
class Property;

class NilValue : public Modification::NilValue {};

template <class T>
class ScalarValue : public Modification::ScalarValue<T> {};

template <class T>
class ComplexValue : public Modification::ComplexValue<T> {};

class ArrayValue : public Modification::ArrayValue {
 public:
  using Modification::ArrayValue::At;
  using Modification::ArrayValue::Back;
  using Modification::ArrayValue::ForEach;
  using Modification::ArrayValue::Front;
  using Modification::ArrayValue::Insert;
  using Modification::ArrayValue::PushBack;
  using Modification::ArrayValue::PushFront;
  virtual void Back(ItemProcessor<Unit>& processor) = 0;
  virtual void Front(ItemProcessor<Unit>& processor) = 0;
  virtual void At(uint32_t index, ItemProcessor<Unit>& processor) = 0;
  virtual void ForEach(ItemProcessor<Unit>& processor) = 0;
  // These store the handed unit itself.
  virtual void Insert(uint32_t index, std::unique_ptr<Unit> unit) = 0;
  virtual void PushBack(std::unique_ptr<Unit> unit) = 0;
  virtual void PushFront(std::unique_ptr<Unit> unit) = 0;
};

class CompositeValue : public Modification::CompositeValue {
 public:
  using Modification::CompositeValue::Find;
  using Modification::CompositeValue::ForEach;
  virtual void ForEach(ItemProcessor<Property>& processor) = 0;
  virtual bool Find(const NameRef& name, ItemProcessor<Property>& processor) = 0;
  // Adds the property, replacing one of the same name. Null: 0xFA000B.
  virtual void Set(std::unique_ptr<Property> property) = 0;
  // Removes the property of that name; an absent name is no error.
  virtual void Remove(const NameRef& name) = 0;
};

class UnitBuilder : public Common::NonCopyable {
 public:
#define VELRUN_POR_VISIT(name, cls, index) virtual void Visit##name(cls& value) = 0;
  VELRUN_POR_VALUE_CLASSES(VELRUN_POR_VISIT)
#undef VELRUN_POR_VISIT
};

#define VELRUN_POR_DISPATCH(name, cls, index) \
  inline void Dispatch(UnitBuilder& builder, cls& value) { builder.Visit##name(value); }
VELRUN_POR_VALUE_CLASSES(VELRUN_POR_DISPATCH)
#undef VELRUN_POR_DISPATCH

class Traits : public Modification::Traits {
 public:
  // Adds the trait; an exact duplicate (same name, value comparing equal) is dropped. Null: 0xFA000B.
  virtual void Add(std::unique_ptr<View::Trait> trait) = 0;
  // Removes every trait of that name; returns how many.
  virtual size_t Remove(const NameRef& name) = 0;
};

class Unit : public Modification::Unit {
 public:
  using Modification::Unit::Accept;
  using Modification::Unit::GetTraits;
  virtual void Accept(UnitBuilder& builder) = 0;
  virtual Traits& GetTraits() = 0;
};

class Property : public Modification::Property {
 public:
  using Modification::Property::GetUnit;
  Unit& GetUnit() override = 0;
};

}  // namespace Construction
}  // namespace Por

#endif  // VELRUN_POR_CONSTRUCTION_H_
