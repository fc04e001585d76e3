#include "pybind/units/unit_iterators.h"

#include <Python.h>

#include <algorithm>
#include <boost/python/class.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/tuple.hpp>

#include "por/util/arrays.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/value_access.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/unit_class.h"
#include "pybind/units/unit_to_python.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/units/unit_iterators.cpp");

namespace bp = boost::python;

bp::object Wrap(const UnitHandle& handle) { return bp::object(Unit(handle)); }

class ArrayIteratingLogic final : public UnitIterator::IteratingLogic {
 public:
  explicit ArrayIteratingLogic(const UnitHandle& handle)
      : handle_(handle), count_(Por::Util::GetArraySize(handle.Resolve())) {}
  bool HasNext() const override { return next_ < count_; }
  bp::object Next() override {
    const uint32_t index = next_++;
    return bp::make_tuple(index, Wrap(handle_.ChildByIndex(index)));
  }

 private:
  UnitHandle handle_;
  uint32_t next_ = 0;
  uint32_t count_;
};

class CompositeIteratingLogic final : public UnitIterator::IteratingLogic {
 public:
  explicit CompositeIteratingLogic(const UnitHandle& handle) : handle_(handle) {
    auto each = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
      names_.push_back(property.GetName());
      return false;
    });
    Por::Util::EnumerateProperties(handle.Resolve(), each);
    // Byte order (strcmp compares unsigned bytes); composites keep their properties in it already.
    if (!std::is_sorted(names_.begin(), names_.end(), &Por::NameRef::Less))
      std::sort(names_.begin(), names_.end(), &Por::NameRef::Less);
  }
  bool HasNext() const override { return position_ < names_.size(); }
  bp::object Next() override {
    const Por::NameRef& name = names_[position_++];
    return bp::make_tuple(NameToPython(name), Wrap(handle_.ChildByName(name)));
  }

 private:
  UnitHandle handle_;
  std::vector<Por::NameRef> names_;
  size_t position_ = 0;
};

class DataIteratingLogic final : public UnitIterator::IteratingLogic {
 public:
  explicit DataIteratingLogic(const UnitHandle& handle) {
    RuntimeHolder runtime(VELRUN_TAG(1));
    DataUnitToPython(handle.Resolve(), type_, value_, runtime.GetFlatFactory());
  }
  bool HasNext() const override { return !done_; }
  bp::object Next() override {
    done_ = true;
    return bp::make_tuple(type_, value_);
  }

 private:
  bool done_ = false;
  bp::object type_;
  bp::object value_;
};

[[noreturn]] void StopIteration() {
  PyErr_SetNone(PyExc_StopIteration);
  throw bp::error_already_set();
}

bp::object IteratorNext(UnitIterator& self) {
  bp::object next = self.Next();
  if (next.is_none()) StopIteration();
  return next;
}

bp::object TraitIteratorNext(UnitTraitIterator& self) {
  bp::object next = self.Next();
  if (next.is_none()) StopIteration();
  return next;
}

UnitTraitIterator TraitsIter(const UnitTraits& self) {
  RuntimeHolder runtime(VELRUN_TAG(2));
  Por::Construction::UnitFactory& factory = *runtime.GetUnitFactory();
  const UnitMonitorRecord record(kAllocTraitIteration);
  std::vector<UnitTraitIterator::Entry> entries;
  auto each = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    entries.emplace_back(trait.GetName(), UnitHandle(Por::Util::CopyUnit(trait.GetValue(), factory), record));
    return false;
  });
  self.GetHandle().ForEachTrait(each);
  return UnitTraitIterator(std::move(entries));
}

bool TraitsContains(const UnitTraits& self, const bp::object& name) {
  const Por::NameRef trait = ArgParse::ConvertArgument(VELRUN_TAG(3), "UnitTraits.__contains__", "name",
                                                       "a trait name (a str or bytes)", name,
                                                       [](const bp::object& v) { return NameFromPython(VELRUN_TAG(10), v); });
  return Por::Util::HasTrait(self.GetHandle().Resolve(), trait);
}

bool TraitsBool(const UnitTraits& self) { return Por::Util::HasTraits(self.GetHandle().Resolve()); }

}  // namespace

bp::object UnitIterator::Next() {
  if (logic_ == nullptr) {
    const Por::View::Unit& unit = handle_.Resolve();
    if (Por::Util::IsComposite(unit)) {
      logic_ = std::make_shared<CompositeIteratingLogic>(handle_);
    } else if (Por::Util::IsArray(unit)) {
      logic_ = std::make_shared<ArrayIteratingLogic>(handle_);
    } else {
      logic_ = std::make_shared<DataIteratingLogic>(handle_);
    }
  }
  if (!logic_->HasNext()) return bp::object();
  return logic_->Next();
}

bp::object UnitTraitIterator::Next() {
  if (position_ >= entries_.size()) return bp::object();
  const Entry& entry = entries_[position_++];
  return bp::make_tuple(NameToPython(entry.first), Wrap(entry.second));
}

void RegisterIteratorClasses() {
  bp::object iterator = bp::class_<UnitIterator>(
      "UnitIterator", "The children of a unit as (index, Unit) or (name, Unit), or a data unit's (type, value).",
      bp::no_init);
  DefMethod<Method<&IteratorNext>>(iterator, "__next__", {"", "The next item."});

  bp::object traits = bp::class_<UnitTraits>("UnitTraits", "The traits of a unit.", bp::no_init);
  DefMethod<Method<&TraitsIter>>(traits, "__iter__", {"", "(name, Unit) per trait, each over a copy of its value."});
  DefMethod<Method<&TraitsContains>>(traits, "__contains__", {"name, /", "Whether the unit has a trait of that name."});
  DefMethod<Method<&TraitsBool>>(traits, "__bool__", {"", "Whether the unit has any trait."});

  bp::object trait_iterator =
      bp::class_<UnitTraitIterator>("UnitTraitIterator", "The traits of a unit as (name, Unit).", bp::no_init);
  DefMethod<Method<&TraitIteratorNext>>(trait_iterator, "__next__", {"", "The next trait."});
}

}  // namespace PyBind
