#include "por/in_memory_copy.h"

#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include "por/in_memory_unit.h"
#include "por/in_memory_unit_factory.h"
#include "por/item_processor.h"
#include "por/module_error.h"
#include "por/shared_property_holder.h"
#include "por/unit_arena.h"
#include "por/visitors.h"

namespace Por {
namespace {

// A node of type T from the arena, or from the heap for none.
template <class T, class... A>
std::unique_ptr<T> MakeNode(UnitArena* arena, A&&... args) {
  if (arena == nullptr) return std::unique_ptr<T>(new T(std::forward<A>(args)...));
  return std::unique_ptr<T>(new (*arena) T(std::forward<A>(args)...));
}

// Where a copied unit goes: each Make makes the in-memory unit of holder H in its final block, from
// the place's arena if it has one.
class StandalonePlace {
 public:
  explicit StandalonePlace(UnitArena* arena = nullptr) : arena_(arena) {}
  template <class H, class... A>
  Object<H>& Make(A&&... args) {
    auto unit = MakeNode<Object<H>>(arena_, std::forward<A>(args)...);
    Object<H>& made = *unit;
    made_ = std::move(unit);
    return made;
  }
  std::unique_ptr<Construction::Unit> Take() { return std::move(made_); }
  UnitArena* arena() const { return arena_; }

 private:
  UnitArena* const arena_;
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
  UnitArena* arena() const { return nullptr; }

 private:
  std::shared_ptr<Construction::Unit> made_;
};

// The root of a copy made in one arena, its shared count in the arena too.
class ArenaSharedPlace {
 public:
  explicit ArenaSharedPlace(UnitArena* arena) : arena_(arena) {}
  template <class H, class... A>
  Object<H>& Make(A&&... args) {
    Object<H>* unit = MakeNode<Object<H>>(arena_, std::forward<A>(args)...).release();
    // Deletes the unit itself if the count cannot be made.
    made_ = std::shared_ptr<Construction::Unit>(unit, std::default_delete<Construction::Unit>(),
                                                ArenaAllocator<char>(arena_));
    return *unit;
  }
  std::shared_ptr<Construction::Unit> Take() { return std::move(made_); }
  UnitArena* arena() const { return arena_; }

 private:
  UnitArena* const arena_;
  std::shared_ptr<Construction::Unit> made_;
};

class PropertyPlace {
 public:
  PropertyPlace(const NameRef& name, UnitArena* arena) : name_(name), arena_(arena) {}
  template <class H, class... A>
  Object<H>& Make(A&&... args) {
    auto property = MakeNode<PropertyWith<H>>(arena_, name_, std::forward<A>(args)...);
    Object<H>& made = property->Unit();
    made_ = std::move(property);
    return made;
  }
  std::unique_ptr<Construction::Property> Take() { return std::move(made_); }
  UnitArena* arena() const { return arena_; }

 private:
  const NameRef& name_;
  UnitArena* const arena_;
  std::unique_ptr<Construction::Property> made_;
};

class TraitPlace {
 public:
  TraitPlace(const NameRef& name, UnitArena* arena) : name_(name), arena_(arena) {}
  template <class H, class... A>
  Object<H>& Make(A&&... args) {
    auto trait = MakeNode<TraitWith<H>>(arena_, name_, std::forward<A>(args)...);
    Object<H>& made = trait->Unit();
    made_ = std::move(trait);
    return made;
  }
  std::unique_ptr<View::Trait> Take() { return std::move(made_); }
  UnitArena* arena() const { return arena_; }

 private:
  const NameRef& name_;
  UnitArena* const arena_;
  std::unique_ptr<View::Trait> made_;
};

template <class Place>
void CopyInto(const View::Unit& source, Place& place, bool with_traits);

void FillTraits(const View::Traits& source, TraitsHolder& destination, UnitArena* arena) {
  uint32_t count = 0;
  auto counter = MakeProcessor<const View::Trait>([&count](const View::Trait&) {
    ++count;
    return false;
  });
  source.ForEach(counter);
  if (count == 0) return;
  destination.Reserve(count, arena);
  auto copier = MakeProcessor<const View::Trait>([&destination, arena](const View::Trait& trait) {
    TraitPlace place(trait.GetName(), arena);
    CopyInto(trait.GetValue(), place, true);
    destination.Add(place.Take());  // keeps the set's order and drops exact duplicates
    return false;
  });
  source.ForEach(copier);
}

void FillComposite(const View::CompositeValue& source, CompositeValueHolder& destination, UnitArena* arena) {
  uint32_t count = 0;
  auto counter = MakeProcessor<const View::Property>([&count](const View::Property&) {
    ++count;
    return false;
  });
  source.ForEach(counter);
  destination.Reserve(count, arena);
  auto copier = MakeProcessor<const View::Property>([&destination, arena](const View::Property& property) {
    PropertyPlace place(property.GetName(), arena);
    CopyInto(property.GetUnit(), place, true);
    destination.Set(place.Take());
    return false;
  });
  source.ForEach(copier);
}

void FillArray(const View::ArrayValue& source, ArrayValueHolder& destination, UnitArena* arena) {
  destination.Reserve(source.GetSize(), arena);
  auto copier = MakeProcessor<const View::Unit>([&destination, arena](const View::Unit& element) {
    StandalonePlace place(arena);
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
    FillArray(value, made.Value(), place_.arena());
  }
  void operator()(const View::CompositeValue& value) {
    auto& made = place_.template Make<CompositeValueHolder>();
    Made(made);
    FillComposite(value, made.Value(), place_.arena());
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
  if (with_traits) FillTraits(source.GetTraits(), *copier.traits, place.arena());
}

// The bytes a copy's nodes and part vectors take in an arena. Node<H> is the block a unit of
// holder H is made in: the unit alone, or with its property or trait.
template <class H>
using PropertyNode = PropertyWith<H>;
template <class H>
using TraitNode = TraitWith<H>;

template <template <class> class Node>
size_t CopySize(const View::Unit& source);

template <template <class> class Node>
class ValueSizer {
 public:
  void operator()(const View::NilValue&) { Add<NilValueHolder>(); }
  template <class T>
  void operator()(const View::ScalarValue<T>&) {
    Add<ScalarValueHolder<T>>();
  }
  template <class T>
  void operator()(const View::ComplexValue<T>&) {
    Add<ComplexValueHolder<T>>();
  }
  void operator()(const View::ArrayValue& value) {
    Add<ArrayValueHolder>();
    uint32_t count = 0;
    auto each = MakeProcessor<const View::Unit>([&](const View::Unit& element) {
      ++count;
      bytes += CopySize<Object>(element);
      return false;
    });
    value.ForEach(each);
    if (count != 0) bytes += UnitArena::BlockSize(OwnedVector<Construction::Unit>::BlockSize(count));
  }
  void operator()(const View::CompositeValue& value) {
    Add<CompositeValueHolder>();
    uint32_t count = 0;
    auto each = MakeProcessor<const View::Property>([&](const View::Property& property) {
      ++count;
      bytes += CopySize<PropertyNode>(property.GetUnit());
      return false;
    });
    value.ForEach(each);
    if (count != 0) bytes += UnitArena::BlockSize(OwnedVector<Construction::Property>::BlockSize(count));
  }

  size_t bytes = 0;

 private:
  template <class H>
  void Add() {
    bytes += UnitArena::BlockSize(sizeof(Node<H>));
  }
};

size_t TraitsCopySize(const View::Traits& traits) {
  size_t bytes = 0;
  uint32_t count = 0;
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    ++count;
    bytes += CopySize<TraitNode>(trait.GetValue());
    return false;
  });
  traits.ForEach(each);
  if (count != 0) bytes += UnitArena::BlockSize(OwnedVector<View::Trait>::BlockSize(count));
  return bytes;
}

template <template <class> class Node>
size_t CopySize(const View::Unit& source) {
  ValueSizer<Node> sizer;
  View::Detail::UnitVisitorAdaptor<ValueSizer<Node>> reader(&sizer);
  source.Accept(reader);
  return sizer.bytes + TraitsCopySize(source.GetTraits());
}

// Ends the builder's hold on an arena when the copy is made (or has failed).
struct ArenaBuilder {
  ~ArenaBuilder() { arena->ReleaseBuilder(); }
  UnitArena* arena;
};

}  // namespace

std::shared_ptr<Construction::Unit> CopyToMemoryCompact(const View::Unit& source) {
  UnitArena* arena = UnitArena::Create(CopySize<Object>(source) + kSharedCountSize);
  ArenaBuilder builder{arena};
  ArenaSharedPlace place(arena);
  CopyInto(source, place, true);
  return place.Take();
}

std::shared_ptr<const Construction::Unit> ShareUnchangedProperties(const std::shared_ptr<const View::Unit>& base,
                                                                   std::vector<PropertyChange>& changes) {
  const auto* root = dynamic_cast<const Object<CompositeValueHolder>*>(base.get());
  if (root == nullptr) return nullptr;
  const OwnedVector<Construction::Property>& kept = root->Value().Properties();
  // The properties of the new version in name order: a kept one (from `kept`) or a change.
  struct Slot {
    Construction::Property* kept;
    PropertyChange* change;
  };
  std::vector<Slot> slots;
  slots.reserve(kept.size() + changes.size());
  uint32_t i = 0;
  size_t j = 0;
  while (i < kept.size() || j < changes.size()) {
    const int c = i == kept.size()        ? 1
                  : j == changes.size() ? -1
                                        : NameRef::Compare(kept[i]->GetName(), changes[j].name);
    if (c < 0) {
      slots.push_back({kept[i++], nullptr});
      continue;
    }
    if (c == 0) ++i;
    if (changes[j].unit != nullptr) slots.push_back({nullptr, &changes[j]});
    ++j;
  }
  if (slots.size() > UINT32_MAX) throw std::length_error("too many unit parts");
  const auto count = static_cast<uint32_t>(slots.size());
  const size_t bytes = UnitArena::BlockSize(sizeof(Object<CompositeValueHolder>)) +
                       (count == 0 ? 0 : UnitArena::BlockSize(OwnedVector<Construction::Property>::BlockSize(count))) +
                       size_t{count} * UnitArena::BlockSize(sizeof(SharedPropertyHolder)) +
                       TraitsCopySize(root->GetTraits()) + kSharedCountSize;
  UnitArena* arena = UnitArena::Create(bytes);
  ArenaBuilder builder{arena};
  ArenaSharedPlace place(arena);
  Object<CompositeValueHolder>& made = place.Make<CompositeValueHolder>();
  FillTraits(root->GetTraits(), made.Traits(), arena);
  std::vector<std::unique_ptr<Construction::Property>> properties;
  properties.reserve(count);
  for (const Slot& slot : slots) {
    if (slot.change != nullptr) {
      // Deletes the unit itself if its count cannot be made.
      std::shared_ptr<const Construction::Unit> owner(slot.change->unit.release());
      const Construction::Unit& unit = *owner;
      properties.push_back(MakeNode<SharedPropertyHolder>(arena, slot.change->name, std::move(owner), unit));
    } else if (const auto* shared = dynamic_cast<const SharedPropertyHolder*>(slot.kept)) {
      properties.push_back(
          MakeNode<SharedPropertyHolder>(arena, shared->GetName(), shared->Owner(), shared->Shared()));
    } else {
      properties.push_back(MakeNode<SharedPropertyHolder>(arena, slot.kept->GetName(), base, slot.kept->GetUnit()));
    }
  }
  made.Value().Append(properties.data(), count, arena);
  return place.Take();
}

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
  FillComposite(source, copy->Value(), nullptr);
  return copy;
}

std::unique_ptr<Construction::Unit> CopyArrayToMemory(const View::ArrayValue& source) {
  auto copy = std::make_unique<Object<ArrayValueHolder>>();
  FillArray(source, copy->Value(), nullptr);
  return copy;
}

}  // namespace Por
