#include "pybind/units/unit_to_python.h"

#include <Python.h>

#include <boost/python/dict.hpp>
#include <cstring>
#include <string>
#include <boost/python/list.hpp>
#include <boost/python/tuple.hpp>

#include "por/module_error.h"
#include "por/util/traits.h"
#include "por/util/unit_to_text.h"
#include "por/util/value_access.h"
#include "pybind/runtime/blob.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/error_api.h"
#include "pybind/runtime/guid.h"

namespace PyBind {
namespace {

namespace bp = boost::python;

class DataVisitor : public Por::View::UnitReader {
 public:
  DataVisitor(bp::object& type, bp::object& value, FlatFactory& flat) : type_(type), value_(value), flat_(flat) {}

  void VisitComposite(const Por::View::CompositeValue&) override {
    throw Por::Util::MakeUnexpectedTypeError(Por::Type::kComposite);
  }
  void VisitArray(const Por::View::ArrayValue&) override { throw Por::Util::MakeUnexpectedTypeError(Por::Type::kArray); }
  void VisitError(const Por::View::ComplexValue<Common::Error>& v) override {
    Set(kFlatError, bp::object(Error(v.Get())));
  }
  void VisitString(const Por::View::ComplexValue<Common::WString>& v) override {
    Set(kFlatString, FromWString(v.Get()));
  }
  void VisitGuid(const Por::View::ComplexValue<Common::Guid>& v) override { Set(kFlatGuid, GuidToPython(v.Get())); }
  void VisitBlob(const Por::View::ComplexValue<Por::Blob>& v) override {
    auto blob = std::make_shared<Blob>();
    blob->content = v.Get();
    Set(kFlatBlob, bp::object(blob));
  }
  void VisitDouble(const Por::View::ScalarValue<double>& v) override { Set(kFlatDouble, FromDouble(v.Get())); }
  void VisitSQWord(const Por::View::ScalarValue<int64_t>& v) override { Set(9, FromInt64(v.Get())); }
  void VisitQWord(const Por::View::ScalarValue<uint64_t>& v) override { Set(8, FromUInt64(v.Get())); }
  void VisitSDWord(const Por::View::ScalarValue<int32_t>& v) override { Set(7, FromInt32(v.Get())); }
  void VisitDWord(const Por::View::ScalarValue<uint32_t>& v) override { Set(6, FromUInt32(v.Get())); }
  void VisitSWord(const Por::View::ScalarValue<int16_t>& v) override { Set(5, FromInt16(v.Get())); }
  void VisitWord(const Por::View::ScalarValue<uint16_t>& v) override { Set(4, FromUInt16(v.Get())); }
  void VisitSByte(const Por::View::ScalarValue<int8_t>& v) override { Set(3, FromInt8(v.Get())); }
  void VisitByte(const Por::View::ScalarValue<uint8_t>& v) override { Set(2, FromUInt8(v.Get())); }
  void VisitBoolean(const Por::View::ScalarValue<bool>& v) override { Set(kFlatBool, FromBool(v.Get())); }
  void VisitNil(const Por::View::NilValue&) override { Set(kFlatNil, None()); }

 protected:
  void Set(int32_t id, bp::object value) {
    type_ = flat_.InfoById(id);
    value_ = std::move(value);
  }

  bp::object& type_;
  bp::object& value_;
  FlatFactory& flat_;
};

// The head of an assembled unit: the dict of a composite or the list of an array (the value stays
// empty), else the type and the value of its data.
class AssembleVisitor final : public DataVisitor {
 public:
  using DataVisitor::DataVisitor;

  void VisitComposite(const Por::View::CompositeValue& composite) override {
    bp::dict properties;
    auto each = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
      const bp::object name = NameToPython(property.GetName());
      const bp::object assembled = AssembleUnit(flat_, property.GetUnit());
      if (PyDict_SetItem(properties.ptr(), name.ptr(), assembled.ptr()) != 0) bp::throw_error_already_set();
      return false;
    });
    composite.ForEach(each);
    type_ = std::move(properties);
    container = true;
  }
  void VisitArray(const Por::View::ArrayValue& array) override {
    bp::list elements;
    auto each = Por::MakeProcessor<const Por::View::Unit>([&](const Por::View::Unit& element) {
      elements.append(AssembleUnit(flat_, element));
      return false;
    });
    array.ForEach(each);
    type_ = std::move(elements);
    container = true;
  }

  bool container = false;
};

bp::list AssembleTraits(FlatFactory& flat, const Por::View::Unit& unit) {
  bp::list traits;
  auto each = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    traits.append(bp::make_tuple(NameToPython(trait.GetName()), AssembleUnit(flat, trait.GetValue())));
    return false;
  });
  unit.GetTraits().ForEach(each);
  return traits;
}

}  // namespace

void DataUnitToPython(const Por::View::Unit& unit, bp::object& type, bp::object& value, FlatFactory& flat) {
  DataVisitor visitor(type, value, flat);
  unit.Accept(visitor);
}

bp::object AssembleUnit(FlatFactory& flat, const Por::View::Unit& unit) {
  bp::object head;
  bp::object value;
  AssembleVisitor visitor(head, value, flat);
  unit.Accept(visitor);
  const bool data = !visitor.container;
  if (!Por::Util::HasTraits(unit)) return data ? bp::make_tuple(head, value) : bp::make_tuple(head);
  bp::list traits = AssembleTraits(flat, unit);
  return data ? bp::make_tuple(head, value, traits) : bp::make_tuple(head, traits);
}

Common::WString UnitToCompactText(const Por::View::Unit& unit) {
  Common::WString text = Por::Util::UnitToText(unit);
  while (!text.empty() && text.back() == u'\n') text.pop_back();
  return text;
}

namespace {

// The str of the names met lately, so that the records of one shape share one interned str per
// name: a table indexed by the name's hash, each slot keeping its last name. Used under the GIL; it
// lives (and holds its strs) until the process ends.
class NameStrings {
 public:
  // A new reference, or null with a Python error set.
  PyObject* Get(const Por::NameRef& name) {
    Slot& slot = slots_[name.GetHash() % kSlots];
    // The slot's name keeps its text: the same text is the same name, read no further.
    if (slot.str != nullptr && (slot.name.GetText() == name.GetText() || slot.name == name)) {
      Py_INCREF(slot.str);
      return slot.str;
    }
    const char* text = name.GetText();
    PyObject* str = PyUnicode_DecodeLatin1(text, static_cast<Py_ssize_t>(std::strlen(text)), nullptr);
    if (str == nullptr) return nullptr;
    PyUnicode_InternInPlace(&str);
    PyObject* replaced = slot.str;
    slot.str = nullptr;
    Py_XDECREF(replaced);
    slot.name = name;
    Py_INCREF(str);
    slot.str = str;
    return str;
  }

 private:
  static constexpr size_t kSlots = 509;
  struct Slot {
    Por::NameRef name;
    PyObject* str = nullptr;
  };
  Slot slots_[kSlots];
};

NameStrings& TheNameStrings() {
  static NameStrings* strings = new NameStrings();
  return *strings;
}

}  // namespace

bp::object NameToPython(const Por::NameRef& name) {
  PyObject* str = TheNameStrings().Get(name);
  if (str == nullptr) bp::throw_error_already_set();
  return bp::object(bp::handle<>(str));
}

Por::NameRef NameFromPython(Common::LineTag tag, const bp::object& name) {
  return Por::NameRef(NarrowName(tag, ToWString(tag, name)));
}

}  // namespace PyBind
