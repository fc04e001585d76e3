// Navigation by child names that remembers what was missing: Por::View::UnitLocator over read-only
// units and Por::Util::UnitPointer over construction units. A child is a composite's property or
// the "second" of the map element whose "first" is the name (see arrays.h).
#ifndef VELRUN_POR_UTIL_UNIT_LOCATOR_H_
#define VELRUN_POR_UTIL_UNIT_LOCATOR_H_

#include <memory>

#include "por/construction.h"

namespace Por {
namespace View {

// A located unit, or none together with the name of the first child that was not found. Copyable;
// a locator may share the ownership of the tree it points into, and its children share it too.
class UnitLocator {
 public:
  explicit UnitLocator(const Unit& unit) : unit_(&unit) {}
  // The root of a shared tree; the locator keeps it alive.
  explicit UnitLocator(std::shared_ptr<const Unit> root) : owner_(std::move(root)), unit_(owner_.get()) {}
  // A unit inside the parent's tree, sharing the parent's owner.
  UnitLocator(const Unit& unit, const UnitLocator& parent) : owner_(parent.owner_), unit_(&unit) {}
  // Nothing located; `missing` names what was not found.
  explicit UnitLocator(const NameRef& missing) : missing_(missing) {}

  // The child of that name; without a unit, a locator that keeps the first missing name.
  UnitLocator Child(const NameRef& name) const;
  bool IsFound() const { return unit_ != nullptr; }
  // Por::ModuleError 0xFA0020 "POR: Element '{0}' cannot be found." (the missing name) when nothing
  // is located.
  void Check() const;
  const Unit& Get() const {
    Check();
    return *unit_;
  }
  const NameRef& GetMissingName() const { return missing_; }
  // Both unfound, or both found with UnitsEqual units.
  bool Equals(const UnitLocator& other) const;

 private:
  std::shared_ptr<const Unit> owner_;
  const Unit* unit_ = nullptr;
  NameRef missing_;
};

}  // namespace View

namespace Util {

// A construction unit, or none.
class UnitPointer {
 public:
  UnitPointer() = default;
  explicit UnitPointer(Construction::Unit* unit) : unit_(unit) {}
  // The child of that name, or an empty pointer; called on a set pointer only.
  UnitPointer FindChild(const NameRef& name) const;
  bool IsFound() const { return unit_ != nullptr; }
  // Por::ModuleError 0xFA0016 "POR: The array element cannot be found." when empty.
  void Check() const;
  Construction::Unit& Get() const {
    Check();
    return *unit_;
  }

 private:
  Construction::Unit* unit_ = nullptr;
};

// A shared pointer to a unit inside a tree that keeps the tree's root alive (and deletes nothing
// itself).
template <class T, class R>
std::shared_ptr<T> MakeRootedUnitPointer(T& child, const std::shared_ptr<R>& root) {
  return std::shared_ptr<T>(root, &child);
}

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_UNIT_LOCATOR_H_
