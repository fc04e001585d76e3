#include "por/in_memory_unit_factory.h"

#include <new>

#include "por/in_memory_unit.h"

namespace Por {
namespace Construction {

std::unique_ptr<Unit> InMemoryUnitFactory::CreateNil() { return std::make_unique<Object<NilValueHolder>>(); }

#define VELRUN_POR_CREATE_SCALAR(name, type, index)                        \
  std::unique_ptr<Unit> InMemoryUnitFactory::Create##name(type value) {    \
    return std::make_unique<Object<ScalarValueHolder<type>>>(value);       \
  }
VELRUN_POR_SCALAR_TYPES(VELRUN_POR_CREATE_SCALAR)
#undef VELRUN_POR_CREATE_SCALAR

std::unique_ptr<Unit> InMemoryUnitFactory::CreateBlob(const Blob& value) {
  return std::make_unique<Object<ComplexValueHolder<Blob>>>(value);
}

std::unique_ptr<Unit> InMemoryUnitFactory::CreateGuid(const Common::Guid& value) {
  return std::make_unique<Object<ComplexValueHolder<Common::Guid>>>(value);
}

std::unique_ptr<Unit> InMemoryUnitFactory::CreateString(const Common::WString& value) {
  return std::make_unique<Object<ComplexValueHolder<Common::WString>>>(value);
}

std::unique_ptr<Unit> InMemoryUnitFactory::CreateError(const Common::Error& value) {
  return std::make_unique<Object<ComplexValueHolder<Common::Error>>>(IndependentCopy(value));
}

Common::Error InMemoryUnitFactory::IndependentCopy(const Common::Error& value) {
  if (value.IsEmpty()) return value;
  std::vector<uint8_t> bytes = Common::Error::Serialize(value);
  if (bytes.empty()) throw std::bad_alloc();
  return Common::Error::Deserialize(bytes.data(), bytes.size());
}

std::unique_ptr<Unit> InMemoryUnitFactory::CreateArray() { return std::make_unique<Object<ArrayValueHolder>>(); }

std::unique_ptr<Unit> InMemoryUnitFactory::CreateComposite() {
  return std::make_unique<Object<CompositeValueHolder>>();
}

std::unique_ptr<View::Trait> InMemoryUnitFactory::CreateTrait(const NameRef& name, std::unique_ptr<Unit> value) {
  return std::make_unique<TraitHolder>(name, std::move(value));
}

std::unique_ptr<Property> InMemoryUnitFactory::CreateProperty(const NameRef& name, std::unique_ptr<Unit> unit) {
  return std::make_unique<PropertyHolder>(name, std::move(unit));
}

std::unique_ptr<Unit> InMemoryUnitFactory::MakeString(Common::WString&& value) {
  return std::make_unique<Object<ComplexValueHolder<Common::WString>>>(std::move(value));
}

std::unique_ptr<Unit> InMemoryUnitFactory::MakeBlob(Blob&& value) {
  return std::make_unique<Object<ComplexValueHolder<Blob>>>(std::move(value));
}

InMemoryUnitFactory* InMemoryUnitFactory::Instance() {
  // Thread-safe initialisation; deliberately never destroyed.
  static InMemoryUnitFactory* const instance = new InMemoryUnitFactory();
  return instance;
}

std::unique_ptr<UnitFactory> CreateInMemoryUnitFactory() { return std::make_unique<InMemoryUnitFactory>(); }

}  // namespace Construction
}  // namespace Por
