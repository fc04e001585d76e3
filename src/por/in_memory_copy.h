// Por::CopyToMemory and friends: deep copies of any View units into in-memory units, built in place:
// a property or trait shares one block with its unit, and every property, element and trait vector
// is sized once. Util::CopyUnit takes this path whenever its factory is the InMemoryUnitFactory; the
// result is the same as the factory-driven copy.
#ifndef VELRUN_POR_IN_MEMORY_COPY_H_
#define VELRUN_POR_IN_MEMORY_COPY_H_

#include <memory>
#include <vector>

#include "por/construction.h"

namespace Por {

// The unit with its traits (`with_traits`) or without them.
std::unique_ptr<Construction::Unit> CopyToMemory(const View::Unit& source, bool with_traits = true);
// The same copy owned by a shared pointer whose count shares the root's block.
std::shared_ptr<Construction::Unit> CopyToMemoryShared(const View::Unit& source);
// The same copy with all its nodes, part vectors and the shared count in one arena (see
// unit_arena.h), sized by a walk of the source first: one heap block (or a few for a large unit)
// besides the text of strings, blobs and errors. For units kept whole and changed seldom, as a
// store keeps each version of an object: the memory of a node replaced later is reused only when
// the whole unit goes.
std::shared_ptr<Construction::Unit> CopyToMemoryCompact(const View::Unit& source);
// One property of a new version (ShareUnchangedProperties): its new unit, or null to remove it.
struct PropertyChange {
  NameRef name;
  std::unique_ptr<Construction::Unit> unit;
};
// The version of `base`, an in-memory composite, with `changes` made (sorted by name, names unique;
// a change of an absent name adds the property): its traits are copied, every other property is
// shared with `base`, not copied (SharedPropertyHolder), and the changed units are taken over. A
// property `base` shares itself is shared with its owner and each changed unit owns itself, so a
// chain of versions keeps no version in between alive, only the values still in use (and the
// first, copied version while any of its values is). Root, part vector and shared properties take
// one arena block. Null, with `changes` untouched, when `base` is no in-memory composite.
std::shared_ptr<const Construction::Unit> ShareUnchangedProperties(const std::shared_ptr<const View::Unit>& base,
                                                                   std::vector<PropertyChange>& changes);
// A new composite (array) unit without traits holding copies of the properties (elements).
std::unique_ptr<Construction::Unit> CopyCompositeToMemory(const View::CompositeValue& source);
std::unique_ptr<Construction::Unit> CopyArrayToMemory(const View::ArrayValue& source);

}  // namespace Por

#endif  // VELRUN_POR_IN_MEMORY_COPY_H_
