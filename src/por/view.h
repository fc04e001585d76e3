// Por::View: the read-only level of the unit interfaces.
//
// A unit holds one value of one of the seventeen value types and a set of named traits. The value
// is reached by double dispatch only: Accept calls exactly one visit operation of the reader, the
// one of the unit's value type. Parts (traits, properties, elements) are lent to ItemProcessors,
// never handed out. Units are not synchronized: many threads may read one tree, a writer needs it
// alone. Por::Modification and Por::Construction extend every class here.
#ifndef VELRUN_POR_VIEW_H_
#define VELRUN_POR_VIEW_H_

#include <cstdint>

#include "common/types.h"
#include "por/item_processor.h"
#include "por/name_ref.h"
#include "por/value_type.h"

// X(Name, value class, index) for the seventeen value classes of one level, in visit order
// (Composite first, Nil last). The classes are named relative to the level's namespace.
#define VELRUN_POR_VALUE_CLASSES(X)              \
  X(Composite, CompositeValue, 16)               \
  X(Array, ArrayValue, 15)                       \
  X(Error, ComplexValue<::Common::Error>, 14)    \
  X(String, ComplexValue<::Common::WString>, 13) \
  X(Guid, ComplexValue<::Common::Guid>, 12)      \
  X(Blob, ComplexValue<::Por::Blob>, 11)         \
  X(Double, ScalarValue<double>, 10)             \
  X(SQWord, ScalarValue<int64_t>, 9)             \
  X(QWord, ScalarValue<uint64_t>, 8)             \
  X(SDWord, ScalarValue<int32_t>, 7)             \
  X(DWord, ScalarValue<uint32_t>, 6)             \
  X(SWord, ScalarValue<int16_t>, 5)              \
  X(Word, ScalarValue<uint16_t>, 4)              \
  X(SByte, ScalarValue<int8_t>, 3)               \
  X(Byte, ScalarValue<uint8_t>, 2)               \
  X(Boolean, ScalarValue<bool>, 1)               \
  X(Nil, NilValue, 0)

namespace Por {
namespace View {

class Unit;
class Trait;
class Property;

class NilValue : public Common::NonCopyable {
 public:
  static constexpr int kTypeIndex = Type::kNil;
};

template <class T>
class ScalarValue : public Common::NonCopyable {
 public:
  using ValueType = T;
  static constexpr int kTypeIndex = TypeIndexOf<T>::value;
  virtual T Get() const = 0;
};

template <class T>
class ComplexValue : public Common::NonCopyable {
 public:
  using ValueType = T;
  static constexpr int kTypeIndex = TypeIndexOf<T>::value;
  virtual const T& Get() const = 0;
};

// Elements are numbered from 0 by 32-bit unsigned indexes.
class ArrayValue : public Common::NonCopyable {
 public:
  static constexpr int kTypeIndex = Type::kArray;
  virtual bool IsEmpty() const = 0;
  virtual uint32_t GetSize() const = 0;
  virtual void Front(ItemProcessor<const Unit>& processor) const = 0;
  virtual void Back(ItemProcessor<const Unit>& processor) const = 0;
  virtual void At(uint32_t index, ItemProcessor<const Unit>& processor) const = 0;
  virtual void ForEach(ItemProcessor<const Unit>& processor) const = 0;
};

// Properties have unique names and are offered in name order.
class CompositeValue : public Common::NonCopyable {
 public:
  static constexpr int kTypeIndex = Type::kComposite;
  virtual void ForEach(ItemProcessor<const Property>& processor) const = 0;
  // Calls the processor once with the property of that name; false when there is none.
  virtual bool Find(const NameRef& name, ItemProcessor<const Property>& processor) const = 0;
};

class UnitReader : public Common::NonCopyable {
 public:
#define VELRUN_POR_VISIT(name, cls, index) virtual void Visit##name(const cls& value) = 0;
  VELRUN_POR_VALUE_CLASSES(VELRUN_POR_VISIT)
#undef VELRUN_POR_VISIT
};

// Calls the visit operation of the value class of `value` (its static type picks the overload).
#define VELRUN_POR_DISPATCH(name, cls, index) \
  inline void Dispatch(UnitReader& reader, const cls& value) { reader.Visit##name(value); }
VELRUN_POR_VALUE_CLASSES(VELRUN_POR_DISPATCH)
#undef VELRUN_POR_DISPATCH

// A trait is immutable; several traits of one name coexist when their values differ.
class Trait : public Common::NonCopyable {
 public:
  virtual const NameRef& GetName() const = 0;
  virtual const Unit& GetValue() const = 0;
};

// The trait set of a unit, ordered by name and, within a name, by value (Util::CompareUnits).
class Traits : public Common::NonCopyable {
 public:
  // Every trait of that name, in order, until the processor returns true.
  virtual void ForEachNamed(const NameRef& name, ItemProcessor<const Trait>& processor) const = 0;
  virtual void ForEach(ItemProcessor<const Trait>& processor) const = 0;
};

class Property : public Common::NonCopyable {
 public:
  virtual const NameRef& GetName() const = 0;
  virtual const Unit& GetUnit() const = 0;
};

class Unit : public Common::NonCopyable {
 public:
  virtual void Accept(UnitReader& reader) const = 0;
  virtual const Traits& GetTraits() const = 0;
};

}  // namespace View
}  // namespace Por

#endif  // VELRUN_POR_VIEW_H_
