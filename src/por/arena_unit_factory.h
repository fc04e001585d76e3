// Por::Construction::ArenaUnitFactory: makes the in-memory units, traits and properties of one tree
// in one arena (see unit_arena.h), for a caller that builds a whole tree at once on its thread.
//
// The factory holds the arena's builder reference while it lives; what it made outlives it. Use one
// factory for one tree: a node destroyed or replaced later gives its memory back only when the whole
// arena goes, so the trees it suits are built whole and changed seldom.
#ifndef VELRUN_POR_ARENA_UNIT_FACTORY_H_
#define VELRUN_POR_ARENA_UNIT_FACTORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "por/unit_factory.h"

namespace Por {

class UnitArena;

namespace Construction {

class ArenaUnitFactory final : public UnitFactory {
 public:
  // The first chunk of the arena holds about `expected` bytes of nodes.
  explicit ArenaUnitFactory(size_t expected);
  ~ArenaUnitFactory();

  std::unique_ptr<Unit> CreateNil() override;
#define VELRUN_POR_CREATE_SCALAR(name, type, index) std::unique_ptr<Unit> Create##name(type value) override;
  VELRUN_POR_SCALAR_TYPES(VELRUN_POR_CREATE_SCALAR)
#undef VELRUN_POR_CREATE_SCALAR
  std::unique_ptr<Unit> CreateBlob(const Blob& value) override;
  std::unique_ptr<Unit> CreateGuid(const Common::Guid& value) override;
  std::unique_ptr<Unit> CreateString(const Common::WString& value) override;
  // Stored as InMemoryUnitFactory stores it: an independent copy.
  std::unique_ptr<Unit> CreateError(const Common::Error& value) override;
  std::unique_ptr<Unit> CreateArray() override;
  std::unique_ptr<Unit> CreateComposite() override;
  std::unique_ptr<View::Trait> CreateTrait(const NameRef& name, std::unique_ptr<Unit> value) override;
  std::unique_ptr<Property> CreateProperty(const NameRef& name, std::unique_ptr<Unit> unit) override;

  // Containers whose part vector takes `capacity` parts before it moves.
  std::unique_ptr<Unit> CreateArray(uint32_t capacity);
  std::unique_ptr<Unit> CreateComposite(uint32_t capacity);
  // Adds a property to a composite that CreateComposite made, without looking for its place: its
  // name must be above every name the composite holds (a caller adding names it sorted).
  void AppendProperty(Unit& composite, std::unique_ptr<Property> property);
  // Moving forms for callers that hand over a text or blob they no longer need.
  std::unique_ptr<Unit> MakeString(Common::WString&& value);
  std::unique_ptr<Unit> MakeBlob(Blob&& value);
  // The root as a shared pointer whose count is in the arena too. Null for null.
  std::shared_ptr<Unit> Share(std::unique_ptr<Unit> root);

 private:
  UnitArena* const arena_;
};

}  // namespace Construction
}  // namespace Por

#endif  // VELRUN_POR_ARENA_UNIT_FACTORY_H_
