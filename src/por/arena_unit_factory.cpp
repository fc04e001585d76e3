#include "por/arena_unit_factory.h"

#include <utility>

#include "por/in_memory_unit.h"
#include "por/in_memory_unit_factory.h"
#include "por/unit_arena.h"

namespace Por {
namespace Construction {
namespace {

template <class T, class... A>
std::unique_ptr<T> Make(UnitArena* arena, A&&... args) {
  return std::unique_ptr<T>(new (*arena) T(std::forward<A>(args)...));
}

}  // namespace

ArenaUnitFactory::ArenaUnitFactory(size_t expected) : arena_(UnitArena::Create(expected)) {}

ArenaUnitFactory::~ArenaUnitFactory() { arena_->ReleaseBuilder(); }

std::unique_ptr<Unit> ArenaUnitFactory::CreateNil() { return Make<Object<NilValueHolder>>(arena_); }

#define VELRUN_POR_CREATE_SCALAR(name, type, index)                  \
  std::unique_ptr<Unit> ArenaUnitFactory::Create##name(type value) { \
    return Make<Object<ScalarValueHolder<type>>>(arena_, value);     \
  }
VELRUN_POR_SCALAR_TYPES(VELRUN_POR_CREATE_SCALAR)
#undef VELRUN_POR_CREATE_SCALAR

std::unique_ptr<Unit> ArenaUnitFactory::CreateBlob(const Blob& value) {
  return Make<Object<ComplexValueHolder<Blob>>>(arena_, value);
}

std::unique_ptr<Unit> ArenaUnitFactory::CreateGuid(const Common::Guid& value) {
  return Make<Object<ComplexValueHolder<Common::Guid>>>(arena_, value);
}

std::unique_ptr<Unit> ArenaUnitFactory::CreateString(const Common::WString& value) {
  return Make<Object<ComplexValueHolder<Common::WString>>>(arena_, value);
}

std::unique_ptr<Unit> ArenaUnitFactory::CreateError(const Common::Error& value) {
  return Make<Object<ComplexValueHolder<Common::Error>>>(arena_, InMemoryUnitFactory::IndependentCopy(value));
}

std::unique_ptr<Unit> ArenaUnitFactory::CreateArray() { return Make<Object<ArrayValueHolder>>(arena_); }

std::unique_ptr<Unit> ArenaUnitFactory::CreateComposite() { return Make<Object<CompositeValueHolder>>(arena_); }

std::unique_ptr<Unit> ArenaUnitFactory::CreateArray(uint32_t capacity) {
  auto array = Make<Object<ArrayValueHolder>>(arena_);
  array->Value().Reserve(capacity, arena_);
  return array;
}

std::unique_ptr<Unit> ArenaUnitFactory::CreateComposite(uint32_t capacity) {
  auto composite = Make<Object<CompositeValueHolder>>(arena_);
  composite->Value().Reserve(capacity, arena_);
  return composite;
}

void ArenaUnitFactory::AppendProperty(Unit& composite, std::unique_ptr<Property> property) {
  static_cast<Object<CompositeValueHolder>&>(composite).Value().Append(&property, 1, arena_);
}

std::unique_ptr<View::Trait> ArenaUnitFactory::CreateTrait(const NameRef& name, std::unique_ptr<Unit> value) {
  return Make<TraitHolder>(arena_, name, std::move(value));
}

std::unique_ptr<Property> ArenaUnitFactory::CreateProperty(const NameRef& name, std::unique_ptr<Unit> unit) {
  return Make<PropertyHolder>(arena_, name, std::move(unit));
}

std::unique_ptr<Unit> ArenaUnitFactory::MakeString(Common::WString&& value) {
  return Make<Object<ComplexValueHolder<Common::WString>>>(arena_, std::move(value));
}

std::unique_ptr<Unit> ArenaUnitFactory::MakeBlob(Blob&& value) {
  return Make<Object<ComplexValueHolder<Blob>>>(arena_, std::move(value));
}

std::shared_ptr<Unit> ArenaUnitFactory::Share(std::unique_ptr<Unit> root) {
  if (root == nullptr) return nullptr;
  // Deletes the root itself if the count cannot be made.
  return std::shared_ptr<Unit>(root.release(), std::default_delete<Unit>(), ArenaAllocator<char>(arena_));
}

}  // namespace Construction
}  // namespace Por
