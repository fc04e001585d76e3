// Por::Modification: the level of the unit interfaces at which values are changed in place and
// array elements are added and removed. Trait sets and properties change only at the Construction
// level.
#ifndef VELRUN_POR_MODIFICATION_H_
#define VELRUN_POR_MODIFICATION_H_

#include <cstdint>
#include <memory>

#include "por/view.h"

namespace Por {
namespace Modification {

class Unit;
class Property;

class NilValue : public View::NilValue {};

template <class T>
class ScalarValue : public View::ScalarValue<T> {
 public:
  virtual void Set(T value) = 0;
};

template <class T>
class ComplexValue : public View::ComplexValue<T> {
 public:
  virtual void Set(const T& value) = 0;
};

class ArrayValue : public View::ArrayValue {
 public:
  using View::ArrayValue::At;
  using View::ArrayValue::Back;
  using View::ArrayValue::ForEach;
  using View::ArrayValue::Front;
  virtual void Back(ItemProcessor<Unit>& processor) = 0;
  virtual void Front(ItemProcessor<Unit>& processor) = 0;
  virtual void At(uint32_t index, ItemProcessor<Unit>& processor) = 0;
  virtual void ForEach(ItemProcessor<Unit>& processor) = 0;
  virtual void Clear() = 0;
  // The insertions take a unit of any implementation and store a deep copy of it.
  // Insert puts the unit before the element at `index`, which must exist (0xFA000F otherwise).
  virtual void Insert(uint32_t index, std::unique_ptr<Unit> unit) = 0;
  virtual void RemoveAt(uint32_t index) = 0;
  virtual void PushBack(std::unique_ptr<Unit> unit) = 0;
  virtual void PushFront(std::unique_ptr<Unit> unit) = 0;
  // Do nothing on an empty array.
  virtual void PopBack() = 0;
  virtual void PopFront() = 0;
};

class CompositeValue : public View::CompositeValue {
 public:
  using View::CompositeValue::Find;
  using View::CompositeValue::ForEach;
  virtual void ForEach(ItemProcessor<Property>& processor) = 0;
  virtual bool Find(const NameRef& name, ItemProcessor<Property>& processor) = 0;
};

class UnitWriter : public Common::NonCopyable {
 public:
#define VELRUN_POR_VISIT(name, cls, index) virtual void Visit##name(cls& value) = 0;
  VELRUN_POR_VALUE_CLASSES(VELRUN_POR_VISIT)
#undef VELRUN_POR_VISIT
};

#define VELRUN_POR_DISPATCH(name, cls, index) \
  inline void Dispatch(UnitWriter& writer, cls& value) { writer.Visit##name(value); }
VELRUN_POR_VALUE_CLASSES(VELRUN_POR_DISPATCH)
#undef VELRUN_POR_DISPATCH

class Traits : public View::Traits {};

class Unit : public View::Unit {
 public:
  using View::Unit::Accept;
  virtual void Accept(UnitWriter& writer) = 0;
};

class Property : public View::Property {
 public:
  using View::Property::GetUnit;
  virtual Unit& GetUnit() = 0;
};

}  // namespace Modification
}  // namespace Por

#endif  // VELRUN_POR_MODIFICATION_H_
