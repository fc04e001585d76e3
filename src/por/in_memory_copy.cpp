#include "por/in_memory_copy.h"

#include <utility>

#include "por/in_memory_unit.h"
#include "por/in_memory_unit_factory.h"
#include "por/item_processor.h"
#include "por/module_error.h"
#include "por/visitors.h"

namespace Por {
namespace {

// Where a copied unit goes: each Make makes the in-memory unit of holder H in its final block.
class StandalonePlace {
 public:
  template <class H, class... A>
  Object<H>& Make(A&&... args) {
    auto unit = std::make_unique<Object<H>>(std::forward<A>(args)...);
    Object<H>& made = *unit;
    made_ = std::move(unit);
    return made;
  }
  std::unique_ptr<Construction::Unit> Take() { return std::move(made_); }

 private:
  std::unique_ptr<Construction::Unit> made_;
};

class SharedPlace {
 public:
  template <class H, class... A>
  Object<H>& Make(A&&... args) {
    auto unit = std::make_shared<Object<H>>(std::forward<A>(args)...);
    Object<H>& made = *unit;
    made_ = std::move(unit);
    return made;
  }
  std::shared_ptr<Construction::Unit> Take() { return std::move(made_); }

 private:
  std::shared_ptr<Construction::Unit> made_;
};

class PropertyPlace {
 public:
  explicit PropertyPlace(const NameRef& name) : name_(name) {}
  template <class H, class... A>
  Object<H>& Make(A&&... args) {
    auto property = std::make_unique<PropertyWith<H>>(name_, std::forward<A>(args)...);
    Object<H>& made = property->Unit();
    made_ = std::move(property);
    return made;
  }
  std::unique_ptr<Construction::Property> Take() { return std::move(made_); }

 private:
  const NameRef& name_;
  std::unique_ptr<Construction::Property> made_;
};

class TraitPlace {
 public:
  explicit TraitPlace(const NameRef& name) : name_(name) {}
  template <class H, class... A>
  Object<H>& Make(A&&... args) {
    auto trait = std::make_unique<TraitWith<H>>(name_, std::forward<A>(args)...);
    Object<H>& made = trait->Unit();
    made_ = std::move(trait);
    return made;
  }
  std::unique_ptr<View::Trait> Take() { return std::move(made_); }

 private:
  const NameRef& name_;
  std::unique_ptr<View::Trait> made_;
};

template <class Place>
void CopyInto(const View::Unit& source, Place& place, bool with_traits);

void FillTraits(const View::Traits& source, TraitsHolder& destination) {
  uint32_t count = 0;
  auto counter = MakeProcessor<const View::Trait>([&count](const View::Trait&) {
    ++count;
    return false;
  });
  source.ForEach(counter);
  if (count == 0) return;
  destination.Reserve(count);
  auto copier = MakeProcessor<const View::Trait>([&destination](const View::Trait& trait) {
    TraitPlace place(trait.GetName());
    CopyInto(trait.GetValue(), place, true);
    destination.Add(place.Take());  // keeps the set's order and drops exact duplicates
    return false;
  });
  source.ForEach(copier);
}

void FillComposite(const View::CompositeValue& source, CompositeValueHolder& destination) {
  uint32_t count = 0;
  auto counter = MakeProcessor<const View::Property>([&count](const View::Property&) {
    ++count;
    return false;
  });
  source.ForEach(counter);
  destination.Reserve(count);
  auto copier = MakeProcessor<const View::Property>([&destination](const View::Property& property) {
    PropertyPlace place(property.GetName());
    CopyInto(property.GetUnit(), place, true);
    destination.Set(place.Take());
    return false;
  });
  source.ForEach(copier);
}

void FillArray(const View::ArrayValue& source, ArrayValueHolder& destination) {
  destination.Reserve(source.GetSize());
  auto copier = MakeProcessor<const View::Unit>([&destination](const View::Unit& element) {
    StandalonePlace place;
    CopyInto(element, place, true);
    destination.PushBack(place.Take());
    return false;
  });
  source.ForEach(copier);
}

// Makes the copy of one value (and what it holds) in the place; `traits` is the new unit's set.
template <class Place>
class ValueCopier {
 public:
  explicit ValueCopier(Place& place) : place_(place) {}

  void operator()(const View::NilValue&) { Made(place_.template Make<NilValueHolder>()); }
  template <class T>
  void operator()(const View::ScalarValue<T>& value) {
    Made(place_.template Make<ScalarValueHolder<T>>(value.Get()));
  }
  template <class T>
  void operator()(const View::ComplexValue<T>& value) {
    Made(place_.template Make<ComplexValueHolder<T>>(value.Get()));
  }
  void operator()(const View::ComplexValue<Common::Error>& value) {
    Made(place_.template Make<ComplexValueHolder<Common::Error>>(
        Construction::InMemoryUnitFactory::IndependentCopy(value.Get())));
  }
  void operator()(const View::ArrayValue& value) {
    auto& made = place_.template Make<ArrayValueHolder>();
    Made(made);
    FillArray(value, made.Value());
  }
  void operator()(const View::CompositeValue& value) {
    auto& made = place_.template Make<CompositeValueHolder>();
    Made(made);
    FillComposite(value, made.Value());
  }

  TraitsHolder* traits = nullptr;

 private:
  template <class H>
  void Made(Object<H>& unit) {
    traits = &unit.Traits();
  }

  Place& place_;
};

template <class Place>
void CopyInto(const View::Unit& source, Place& place, bool with_traits) {
  ValueCopier<Place> copier(place);
  View::Detail::UnitVisitorAdaptor<ValueCopier<Place>> reader(&copier);
  source.Accept(reader);
  if (copier.traits == nullptr) Util::ThrowUnexpectedValueType();  // a unit whose Accept visited nothing
  if (with_traits) FillTraits(source.GetTraits(), *copier.traits);
}

}  // namespace

std::unique_ptr<Construction::Unit> CopyToMemory(const View::Unit& source, bool with_traits) {
  StandalonePlace place;
  CopyInto(source, place, with_traits);
  return place.Take();
}

std::shared_ptr<Construction::Unit> CopyToMemoryShared(const View::Unit& source) {
  SharedPlace place;
  CopyInto(source, place, true);
  return place.Take();
}

std::unique_ptr<Construction::Unit> CopyCompositeToMemory(const View::CompositeValue& source) {
  auto copy = std::make_unique<Object<CompositeValueHolder>>();
  FillComposite(source, copy->Value());
  return copy;
}

std::unique_ptr<Construction::Unit> CopyArrayToMemory(const View::ArrayValue& source) {
  auto copy = std::make_unique<Object<ArrayValueHolder>>();
  FillArray(source, copy->Value());
  return copy;
}

}  // namespace Por
