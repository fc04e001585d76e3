// The in-memory units: the one concrete implementation of the three unit interface levels.
//
// Object<H> is a unit holding a value holder H and a trait set. Traits, properties and elements
// live in sorted or ordered vectors of owned pointers (OwnedVector) and are found by halving
// search. A parent owns its whole tree. Not synchronized (see view.h). Made through the
// InMemoryUnitFactory; other code sees these classes only through the interfaces. Every node is a
// NodeBlock (see unit_arena.h): readers of whole trees make theirs in one arena.
#ifndef VELRUN_POR_IN_MEMORY_UNIT_H_
#define VELRUN_POR_IN_MEMORY_UNIT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "por/construction.h"
#include "por/owned_vector.h"
#include "por/unit_arena.h"

namespace Por {

// A named trait value; the name is copied, the unit taken over. A null unit: 0xFA000B.
class TraitHolder final : public View::Trait, public NodeBlock {
 public:
  TraitHolder(const NameRef& name, std::unique_ptr<Construction::Unit> value);
  const NameRef& GetName() const override { return name_; }
  const View::Unit& GetValue() const override { return *value_; }

 private:
  NameRef name_;
  std::unique_ptr<Construction::Unit> value_;
};

// A named property unit; the name is copied, the unit taken over. A null unit: 0xFA000B.
class PropertyHolder final : public Construction::Property, public NodeBlock {
 public:
  PropertyHolder(const NameRef& name, std::unique_ptr<Construction::Unit> unit);
  const NameRef& GetName() const override { return name_; }
  const View::Unit& GetUnit() const override { return *unit_; }
  Construction::Unit& GetUnit() override { return *unit_; }

 private:
  NameRef name_;
  std::unique_ptr<Construction::Unit> unit_;
};

// Traits sorted by name and, within a name, by value unit (Util::CompareUnits); no two traits
// have the same name and comparing-equal values.
class TraitsHolder final : public Construction::Traits {
 public:
  void ForEachNamed(const NameRef& name, ItemProcessor<const View::Trait>& processor) const override;
  void ForEach(ItemProcessor<const View::Trait>& processor) const override;
  void Add(std::unique_ptr<View::Trait> trait) override;
  size_t Remove(const NameRef& name) override;

  uint32_t size() const { return traits_.size(); }
  void Reserve(uint32_t capacity, UnitArena* arena = nullptr) { traits_.Reserve(capacity, arena); }

 private:
  // First position whose name is not below `name`.
  uint32_t LowerBound(const NameRef& name) const;
  // First position from `from` on whose name is above `name`.
  uint32_t UpperBound(const NameRef& name, uint32_t from) const;

  OwnedVector<View::Trait> traits_;
};

class NilValueHolder final : public Construction::NilValue {};

template <class T>
class ScalarValueHolder final : public Construction::ScalarValue<T> {
 public:
  explicit ScalarValueHolder(T value) : value_(value) {}
  T Get() const override { return value_; }
  void Set(T value) override { value_ = value; }

 private:
  T value_;
};

template <class T>
class ComplexValueHolder final : public Construction::ComplexValue<T> {
 public:
  explicit ComplexValueHolder(const T& value) : value_(value) {}
  explicit ComplexValueHolder(T&& value) : value_(std::move(value)) {}
  const T& Get() const override { return value_; }
  void Set(const T& value) override { value_ = value; }

 private:
  T value_;
};

// Elements in order. Indexes not below the size throw 0xFA000F (At, RemoveAt, Insert, and Front and
// Back on an empty array).
class ArrayValueHolder final : public Construction::ArrayValue {
 public:
  bool IsEmpty() const override { return elements_.empty(); }
  uint32_t GetSize() const override { return elements_.size(); }
  void Front(ItemProcessor<const View::Unit>& processor) const override;
  void Back(ItemProcessor<const View::Unit>& processor) const override;
  void At(uint32_t index, ItemProcessor<const View::Unit>& processor) const override;
  void ForEach(ItemProcessor<const View::Unit>& processor) const override;

  void Back(ItemProcessor<Modification::Unit>& processor) override;
  void Front(ItemProcessor<Modification::Unit>& processor) override;
  void At(uint32_t index, ItemProcessor<Modification::Unit>& processor) override;
  void ForEach(ItemProcessor<Modification::Unit>& processor) override;
  void Clear() override { elements_.Clear(); }
  void Insert(uint32_t index, std::unique_ptr<Modification::Unit> unit) override;
  void RemoveAt(uint32_t index) override;
  void PushBack(std::unique_ptr<Modification::Unit> unit) override;
  void PushFront(std::unique_ptr<Modification::Unit> unit) override;
  void PopBack() override;
  void PopFront() override;

  void Back(ItemProcessor<Construction::Unit>& processor) override;
  void Front(ItemProcessor<Construction::Unit>& processor) override;
  void At(uint32_t index, ItemProcessor<Construction::Unit>& processor) override;
  void ForEach(ItemProcessor<Construction::Unit>& processor) override;
  void Insert(uint32_t index, std::unique_ptr<Construction::Unit> unit) override;
  void PushBack(std::unique_ptr<Construction::Unit> unit) override;
  void PushFront(std::unique_ptr<Construction::Unit> unit) override;

  // Appends elements (none null) as OwnedVector::Append.
  void Append(std::unique_ptr<Construction::Unit>* elements, uint32_t count, UnitArena* arena = nullptr) {
    elements_.Append(elements, count, arena);
  }
  // Direct access for code that knows it holds an in-memory array.
  const OwnedVector<Construction::Unit>& Elements() const { return elements_; }
  void Reserve(uint32_t capacity, UnitArena* arena = nullptr) { elements_.Reserve(capacity, arena); }

 private:
  Construction::Unit& Element(uint32_t index) const;

  OwnedVector<Construction::Unit> elements_;
};

// Properties sorted by name, names unique.
class CompositeValueHolder final : public Construction::CompositeValue {
 public:
  void ForEach(ItemProcessor<const View::Property>& processor) const override;
  bool Find(const NameRef& name, ItemProcessor<const View::Property>& processor) const override;
  void ForEach(ItemProcessor<Modification::Property>& processor) override;
  bool Find(const NameRef& name, ItemProcessor<Modification::Property>& processor) override;
  void ForEach(ItemProcessor<Construction::Property>& processor) override;
  bool Find(const NameRef& name, ItemProcessor<Construction::Property>& processor) override;
  void Set(std::unique_ptr<Construction::Property> property) override;
  void Remove(const NameRef& name) override;
  // Sets many properties in one merge: `properties` are sorted by name, names unique, none null. A
  // property of an existing name replaces it. On failure (no memory) nothing has changed.
  void SetSorted(std::vector<std::unique_ptr<Construction::Property>>& properties);

  // Appends properties whose names rise and are above every name held (for readers that checked
  // the order), as OwnedVector::Append.
  void Append(std::unique_ptr<Construction::Property>* properties, uint32_t count, UnitArena* arena = nullptr) {
    properties_.Append(properties, count, arena);
  }

  const OwnedVector<Construction::Property>& Properties() const { return properties_; }
  void Reserve(uint32_t capacity, UnitArena* arena = nullptr) { properties_.Reserve(capacity, arena); }

 private:
  // The property of that name, or null.
  Construction::Property* Lookup(const NameRef& name) const;
  uint32_t LowerBound(const NameRef& name) const;

  OwnedVector<Construction::Property> properties_;
};

// The in-memory unit over the value holder H. Destroying it destroys the traits, then the value.
template <class H>
class Object final : public Construction::Unit, public NodeBlock {
  static_assert(alignof(H) <= 8, "node blocks are 8-byte aligned");

 public:
  template <class... A>
  explicit Object(A&&... args) : value_(std::forward<A>(args)...) {}

  void Accept(View::UnitReader& reader) const override { View::Dispatch(reader, value_); }
  void Accept(Modification::UnitWriter& writer) override { Modification::Dispatch(writer, value_); }
  void Accept(Construction::UnitBuilder& builder) override { Construction::Dispatch(builder, value_); }
  const View::Traits& GetTraits() const override { return traits_; }
  Construction::Traits& GetTraits() override { return traits_; }

  H& Value() { return value_; }
  const H& Value() const { return value_; }
  TraitsHolder& Traits() { return traits_; }

 private:
  H value_;
  TraitsHolder traits_;
};

// A property and its in-memory unit in one block (what copies into memory make): behaves as a
// PropertyHolder over an Object<H>.
template <class H>
class PropertyWith final : public Construction::Property, public NodeBlock {
 public:
  template <class... A>
  explicit PropertyWith(NameRef name, A&&... args) : name_(std::move(name)), unit_(std::forward<A>(args)...) {}
  const NameRef& GetName() const override { return name_; }
  const View::Unit& GetUnit() const override { return unit_; }
  Construction::Unit& GetUnit() override { return unit_; }
  Object<H>& Unit() { return unit_; }

 private:
  NameRef name_;
  Object<H> unit_;
};

// A trait and its in-memory value in one block: behaves as a TraitHolder over an Object<H>.
template <class H>
class TraitWith final : public View::Trait, public NodeBlock {
 public:
  template <class... A>
  explicit TraitWith(NameRef name, A&&... args) : name_(std::move(name)), value_(std::forward<A>(args)...) {}
  const NameRef& GetName() const override { return name_; }
  const View::Unit& GetValue() const override { return value_; }
  Object<H>& Unit() { return value_; }

 private:
  NameRef name_;
  Object<H> value_;
};

}  // namespace Por

#endif  // VELRUN_POR_IN_MEMORY_UNIT_H_
