// Por::Construction::InMemoryUnitFactory: makes in-memory units, traits and properties.
//
// It has no state, so any number of threads may use one factory, the process-wide instance
// included. Instance() is created on first use and never destroyed (it must outlive every static
// and the interpreter's exit handlers).
#ifndef VELRUN_POR_IN_MEMORY_UNIT_FACTORY_H_
#define VELRUN_POR_IN_MEMORY_UNIT_FACTORY_H_

#include <memory>

#include "por/unit_factory.h"

namespace Por {
namespace Construction {

class InMemoryUnitFactory final : public UnitFactory {
 public:
  std::unique_ptr<Unit> CreateNil() override;
#define VELRUN_POR_CREATE_SCALAR(name, type, index) std::unique_ptr<Unit> Create##name(type value) override;
  VELRUN_POR_SCALAR_TYPES(VELRUN_POR_CREATE_SCALAR)
#undef VELRUN_POR_CREATE_SCALAR
  std::unique_ptr<Unit> CreateBlob(const Blob& value) override;
  std::unique_ptr<Unit> CreateGuid(const Common::Guid& value) override;
  std::unique_ptr<Unit> CreateString(const Common::WString& value) override;
  // A non-empty chain is stored as an independent copy (written to its binary form and read back),
  // so the unit never shares error records with the caller.
  std::unique_ptr<Unit> CreateError(const Common::Error& value) override;
  std::unique_ptr<Unit> CreateArray() override;
  std::unique_ptr<Unit> CreateComposite() override;
  std::unique_ptr<View::Trait> CreateTrait(const NameRef& name, std::unique_ptr<Unit> value) override;
  std::unique_ptr<Property> CreateProperty(const NameRef& name, std::unique_ptr<Unit> unit) override;

  // Moving forms for callers that hand over a text or blob they no longer need.
  static std::unique_ptr<Unit> MakeString(Common::WString&& value);
  static std::unique_ptr<Unit> MakeBlob(Blob&& value);
  // The error as an Error unit stores it: a copy that shares no records with `value`.
  static Common::Error IndependentCopy(const Common::Error& value);

  // The process-wide factory: never null, never to be deleted.
  static InMemoryUnitFactory* Instance();
};

// A new factory owned by the caller.
std::unique_ptr<UnitFactory> CreateInMemoryUnitFactory();

}  // namespace Construction
}  // namespace Por

#endif  // VELRUN_POR_IN_MEMORY_UNIT_FACTORY_H_
