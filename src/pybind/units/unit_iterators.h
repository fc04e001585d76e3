// The iterators of velrun.plain.Unit: UnitIterator (children of a unit as (index, Unit) or
// (name, Unit) pairs, or the one (type, value) pair of a data unit), UnitTraits (the traits
// property) and UnitTraitIterator ((name, Unit) per trait, each Unit over a copy of the value).
// None can be made from Python.
#ifndef VELRUN_PYBIND_UNITS_UNIT_ITERATORS_H_
#define VELRUN_PYBIND_UNITS_UNIT_ITERATORS_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <boost/python/object.hpp>

#include "por/name_ref.h"
#include "pybind/units/unit_handle.h"

namespace PyBind {

class UnitIterator {
 public:
  class IteratingLogic {
   public:
    virtual ~IteratingLogic() = default;
    virtual boost::python::object Next() = 0;
    virtual bool HasNext() const = 0;
  };

  explicit UnitIterator(const UnitHandle& handle) : handle_(handle) {}
  // The next item; null at the end. The kind of iteration (and the array's size or the
  // composite's names) is fixed by the first call.
  boost::python::object Next();

 private:
  UnitHandle handle_;
  std::shared_ptr<IteratingLogic> logic_;
};

class UnitTraitIterator {
 public:
  using Entry = std::pair<Por::NameRef, UnitHandle>;
  explicit UnitTraitIterator(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  // (name, Unit), or None at the end.
  boost::python::object Next();

 private:
  uint32_t position_ = 0;
  std::vector<Entry> entries_;
};

class UnitTraits {
 public:
  explicit UnitTraits(const UnitHandle& handle) : handle_(handle) {}
  const UnitHandle& GetHandle() const { return handle_; }

 private:
  UnitHandle handle_;
};

// Registers UnitIterator, UnitTraits and UnitTraitIterator in the current scope.
void RegisterIteratorClasses();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_UNITS_UNIT_ITERATORS_H_
