// Unit path cursors: small values for building a unit tree by paths. A cursor holds a shared root,
// a token path into it and the factory; child cursors share the root, so what one puts the others
// see. GetShared hands out a pointer to the unit at the path that keeps the whole tree alive.
#ifndef VELRUN_POR_UTIL_PATH_CURSOR_H_
#define VELRUN_POR_UTIL_PATH_CURSOR_H_

#include <memory>
#include <string>

#include "por/unit_factory.h"

namespace Por {
namespace Util {

// Adds traits of one name to the unit at a path.
class UnitPathTrait {
 public:
  UnitPathTrait(std::shared_ptr<Construction::Unit> root, Common::WString path, std::string name,
                Construction::UnitFactory& factory)
      : root_(std::move(root)), path_(std::move(path)), name_(std::move(name)), factory_(&factory) {}

  // The unit at the path. Common::Error 0xFA0001 "POR: Can't access trait '{0}' because of empty
  // unit at path '{1}'." without a root, "POR: Trait '{0}' can't be found at '{1}'." when nothing
  // is at the path.
  Construction::Unit& Resolve() const;
  // A trait of the name holding a String of the text (an equal one is not added twice).
  void AddString(const Common::WString& text) const;

 private:
  std::shared_ptr<Construction::Unit> root_;
  Common::WString path_;
  std::string name_;
  Construction::UnitFactory* factory_;
};

class UnitPathTraits {
 public:
  UnitPathTraits(std::shared_ptr<Construction::Unit> root, Common::WString path, Construction::UnitFactory& factory)
      : root_(std::move(root)), path_(std::move(path)), factory_(&factory) {}
  UnitPathTrait Trait(const std::string& name) const { return UnitPathTrait(root_, path_, name, *factory_); }

 private:
  std::shared_ptr<Construction::Unit> root_;
  Common::WString path_;
  Construction::UnitFactory* factory_;
};

class UnitPathCursor {
 public:
  // A cursor at a new empty composite root.
  explicit UnitPathCursor(Construction::UnitFactory& factory);
  // The root and factory of `cursor` at another path.
  UnitPathCursor(const UnitPathCursor& cursor, Common::WString path)
      : root_(cursor.root_), path_(std::move(path)), factory_(cursor.factory_) {}

  // A text beginning with "." or "^" is a path (widened byte by byte) appended as it is; any other
  // text is one property name, escaped.
  UnitPathCursor Child(const std::string& text) const;
  // Empty: a copy of this cursor; beginning with "." or "^": appended as it is; else "." and the text.
  UnitPathCursor Append(const Common::WString& path) const;
  // At the root path the unit becomes this cursor's root (other cursors keep the old one);
  // elsewhere a copy of it is put at the cursor's token path, composites (and traits for trait
  // steps) being made on the way (see PutUnitCopyAtTokenPath).
  void Set(std::unique_ptr<Construction::Unit> unit);
  // The unit at the path, keeping the tree alive; null when there is none.
  std::shared_ptr<Construction::Unit> GetShared() const;
  // The traits of the unit at the path of this cursor's current root.
  UnitPathTraits Traits() const { return UnitPathTraits(root_, path_, *factory_); }
  const Common::WString& GetPath() const { return path_; }

 private:
  std::shared_ptr<Construction::Unit> root_;
  Common::WString path_;
  Construction::UnitFactory* factory_;
};

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_PATH_CURSOR_H_
