// Unit paths: naming one unit inside a unit tree as text, relative to a root.
//
// Token paths (lookups, split, compose, enumerate, replace, remove): each step is "." followed by a
// property name or, on an array, a decimal element index, or "^" followed by a trait name. Inside a
// name every "." and "^" is doubled. The root is the empty path; the first step's "." may be left
// out. Names are 8-bit: composing widens each byte, reading narrows each code unit to its low byte.
//
// Dot paths (the puts): steps with "." only; a run of k dots is k/2 literal dots when k is even,
// and when k is odd the first dot separates and the other k-1 are (k-1)/2 literal dots. "^" is an
// ordinary character. A dot path is empty (the root) or begins with "."; a malformed one throws
// Por::ModuleError 0xFA0001.
//
// A trait step addresses the value of the only trait of its name, at every level: lookups, puts of
// the Construction level and removals alike. Changing the value of such a trait in place keeps its
// trait set ordered, since no other trait has that name.
#ifndef VELRUN_POR_UTIL_PATHS_H_
#define VELRUN_POR_UTIL_PATHS_H_

#include <memory>
#include <string>
#include <vector>

#include "por/unit_factory.h"

namespace Por {
namespace Util {

// The name with "." and "^" doubled (a.b gives a..b).
Common::WString EscapePathToken(const NameRef& name);
// "." and the escaped name.
Common::WString MakePathSegment(const NameRef& name);
Common::WString AppendPathSegment(const Common::WString& path, const NameRef& name);
void AppendPathSegmentInPlace(Common::WString& path, const NameRef& name);

// Returns the last token, unescaped, and cuts the path to its parent part. `is_trait` tells whether
// the last step is a trait step; it is not written for a single step without a leading separator.
// An empty path, or a path that is one separator, gives the empty name and stays as it is.
// Separators are paired from the right here, while lookups pair them from the left; the two agree
// unless a name begins or ends with a separator character.
NameRef SplitPath(Common::WString& path, bool* is_trait = nullptr);

// The unit at the path, or null when a property or trait is missing, an element index is past the
// end or not a number. Throws Por::ModuleError 0xFA001C when a trait step finds several traits,
// Common::Error 0xFA000A when a property step meets a unit that is neither composite nor array.
const View::Unit* FindUnitByPath(const Common::WString& path, const View::Unit& root);
// The same, except that a step through a unit holding neither a composite nor an array (a scalar,
// Nil) finds nothing instead of throwing.
const View::Unit* FindUnitAlongPath(const Common::WString& path, const View::Unit& root);
bool HasUnitAtPath(const Common::WString& path, const View::Unit& root);
// As FindUnitByPath, but nothing there throws: 0xFA001D for a trait step without the trait,
// 0xFA000F for an element index past the end, Por::ModuleError 0xFA001B "POR: Branch '{0}' cannot
// be found." (the path) otherwise.
const View::Unit& GetUnitByPath(const Common::WString& path, const View::Unit& root);
Construction::Unit* FindConstructionUnitByPath(const Common::WString& path, Construction::Unit& root);
Construction::Unit& GetConstructionUnitByPath(const Common::WString& path, Construction::Unit& root);

class PathConsumer : public Common::NonCopyable {
 public:
  // Returns true to stop the enumeration.
  virtual bool OnPath(const Common::WString& path) = 0;
};

// Calls the consumer with the token path of every unit below the root that carries a trait of that
// name: elements and properties first, then (with `descend_traits`) trait values, at every depth,
// matching units inside matching units included. The root itself is not tested.
void EnumerateTraitPaths(const View::Unit& root, const NameRef& trait, PathConsumer& consumer, bool descend_traits);
void CollectTraitPaths(const View::Unit& root, const NameRef& trait, std::vector<Common::WString>& paths,
                       bool descend_traits);

// Builds a copy of the value at the token path into the root (null: a new one), through the builder
// cursor: a trait step opens a trait, a property step a composite and its property (existing ones
// are continued). Returns the root; on failure the root is gone with the builder.
std::unique_ptr<Construction::Unit> BuildUnitAtPath(const Common::WString& path, std::unique_ptr<Construction::Unit> root,
                                                    const View::Unit& value, Construction::UnitFactory& factory);

// A copy of the value at the dot path inside `root`, which on success holds the new root: the unit
// at the path is replaced, composites on the way are made (an intermediate Nil, or a Nil or null
// root, becomes a new composite). The empty path replaces the root. On failure `root` is left as it
// was: a malformed path (0xFA0001), a unit on the way that is not a composite or Nil (0xFA000A), an
// error of the value or the factory.
void PutUnitAtPath(std::unique_ptr<Construction::Unit>& root, const Common::WString& path, const View::Unit& value,
                   Construction::UnitFactory& factory);

// A copy of the value at the dot path inside the shared root (a new composite when null); the
// empty path gives a plain copy of the value instead. Composites missing on the way are made; an
// existing unit on the way that is not a composite throws Common::Error 0xFA0001 "POR: An internal
// error has occurred." with the fields "path" and "token" (the token naming that unit), and the
// tree is left as it was.
std::shared_ptr<Construction::Unit> PutUnitCopyAtPath(std::shared_ptr<Construction::Unit> root,
                                                      const View::Unit& value, const Common::WString& path,
                                                      Construction::UnitFactory& factory);

// The same at a token path (the path of a UnitPathCursor): property steps are made as composites
// when missing, a trait step stands for the only trait of its name (several: 0xFA001C), made as a
// trait when missing; a last trait step replaces every trait of its name by one with the copy.
std::shared_ptr<Construction::Unit> PutUnitCopyAtTokenPath(std::shared_ptr<Construction::Unit> root,
                                                           const View::Unit& value, const Common::WString& path,
                                                           Construction::UnitFactory& factory);

// The root with the unit at the token path replaced by a copy of `new_unit`. The parent must exist
// (0xFA001B). A trait step replaces the trait of that name whose value is UnitsEqual to `old_unit`
// (the other values of the name stay; with no such value the new one is added); a trait step of
// the root rebuilds the root's traits. The four-argument form uses the new unit as the old one.
std::unique_ptr<Construction::Unit> ReplaceUnitAtPath(const Common::WString& path,
                                                      std::unique_ptr<Construction::Unit> root,
                                                      const View::Unit& old_unit, const View::Unit& new_unit,
                                                      Construction::UnitFactory& factory);
std::unique_ptr<Construction::Unit> ReplaceUnitAtPath(const Common::WString& path,
                                                      std::unique_ptr<Construction::Unit> root,
                                                      const View::Unit& value, Construction::UnitFactory& factory);

// Removes the property at the token path, or with a last trait step every trait of that name, when
// the parent is there; nothing happens when it is not.
void RemoveUnitAtPath(Construction::Unit& root, const Common::WString& path);

class PathWalker : public Common::NonCopyable {
 public:
  virtual void OnStep(const NameRef& token) = 0;
  virtual void OnEmptyPath() = 0;
};

// Parses a dot path and reports its tokens (or OnEmptyPath). Por::ModuleError 0xFA0001 for a path
// that does not begin with "." ("POR: Beginning of unit path '{0}' contains an incorrect symbol."),
// has an empty token ("POR: Unit path '{0}' contains an empty token.") or ends with a separator
// ("POR: There is an invalid separator at the end of path '{0}'."). Nothing is reported before the
// whole path is known to be valid.
void WalkPath(const Common::WString& path, PathWalker& walker);

// A unit found at a path, or none (the object store's masks).
class LocatedUnit {
 public:
  LocatedUnit() = default;
  LocatedUnit(Common::WString path, const View::Unit* unit) : path_(std::move(path)), unit_(unit) {}
  bool IsEmpty() const { return unit_ == nullptr; }
  const Common::WString& GetPath() const { return path_; }
  // Common::Error 0xFA001E "POR unit empty." without a unit.
  const View::Unit& GetUnit() const;

 private:
  Common::WString path_;
  const View::Unit* unit_ = nullptr;
};

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_PATHS_H_
