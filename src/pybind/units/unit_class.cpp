#include "pybind/units/unit_class.h"

#include <Python.h>

#include <boost/python/class.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/raw_function.hpp>
#include <boost/python/scope.hpp>
#include <memory>
#include <vector>

#include "common/message_catalogue.h"
#include "por/module_error.h"
#include "por/util/apply_diff.h"
#include "por/util/arrays.h"
#include "por/util/binary_data.h"
#include "por/util/consolidate.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/error_translation.h"
#include "pybind/runtime/raw_constructor.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/predicate_text.h"
#include "pybind/units/python_to_unit.h"
#include "pybind/units/unit_to_python.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/units/unit_class.cpp");

namespace bp = boost::python;

[[noreturn]] void RaisePython(PyObject* type, const char* text) {
  PyErr_SetString(type, text);
  throw bp::error_already_set();
}

[[noreturn]] void RaisePython(PyObject* type, const bp::object& value) {
  PyErr_SetObject(type, value.ptr());
  throw bp::error_already_set();
}

bp::object Wrap(const UnitHandle& handle) { return bp::object(Unit(handle)); }

bp::object NewRoot(std::unique_ptr<Por::Construction::Unit> root, uint32_t allocator) {
  return Wrap(UnitHandle(std::move(root), UnitMonitorRecord(allocator)));
}

const Por::View::Property* FindChild(const Por::View::Unit& unit, const Por::NameRef& name) {
  return Por::Util::IsComposite(unit) ? Por::Util::FindProperty(unit, name) : nullptr;
}

uint32_t CountChildren(const Por::View::Unit& unit) {
  uint32_t count = 0;
  if (Por::Util::WithArray(unit, [&](const Por::View::ArrayValue& array) { count = array.GetSize(); })) return count;
  auto each = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property&) {
    ++count;
    return false;
  });
  Por::Util::EnumerateProperties(unit, each);
  return count;
}

std::shared_ptr<Unit> MakeUnit(const bp::tuple& args, const bp::dict& kwargs) {
  constexpr Common::LineTag kTag = VELRUN_TAG(1);
  RuntimeHolder runtime(kTag);
  try {
    std::unique_ptr<Por::Construction::Unit> root =
        UnitFromCallArguments(runtime.GetFlatFactory(), *runtime.GetUnitFactory(), args, kwargs);
    return std::make_shared<Unit>(UnitHandle(std::move(root), UnitMonitorRecord(kAllocConstructor)));
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kTag, error);
  }
}

bp::object ToCompactString(const Unit& self) { return FromWString(UnitToCompactText(self.GetUnit())); }

bool IsArrayUnit(const Unit& self) { return self.GetHandle().IsArray(); }
bool IsCompositeUnit(const Unit& self) { return self.GetHandle().IsComposite(); }
bool IsDataUnit(const Unit& self) { return self.GetHandle().IsData(); }

void EnsureIsArray(const Unit& self) {
  if (!self.GetHandle().IsArray()) throw Unit::MakeTypeError(self.GetUnit());
}
void EnsureIsComposite(const Unit& self) {
  if (!self.GetHandle().IsComposite()) throw Unit::MakeTypeError(self.GetUnit());
}
void EnsureIsData(const Unit& self) {
  if (!self.GetHandle().IsData()) throw Unit::MakeTypeError(self.GetUnit());
}

bp::object Assemble(const Unit& self) {
  RuntimeHolder runtime(VELRUN_TAG(2));
  return AssembleUnit(runtime.GetFlatFactory(), self.GetUnit());
}

bp::object Bytes(const Unit& self) {
  std::vector<uint8_t> stream;
  Por::Util::WriteBinaryData(self.GetUnit(), stream);
  return FromBlob(stream);
}

bp::object Merge(const Unit& self, const bp::object& value) {
  constexpr Common::LineTag kTag = VELRUN_TAG(3);
  RuntimeHolder runtime(kTag);
  std::unique_ptr<Por::Construction::Unit> diff = ObjectToUnit(kTag, value);
  Por::Construction::UnitFactory& factory = *runtime.GetUnitFactory();
  // An empty diff (also one without "PackedDiff", as an empty diff builder gives) is a plain copy.
  std::unique_ptr<Por::Construction::Unit> merged =
      Por::Util::IsEmptyDiff(*diff) ? Por::Util::ApplyDiffRaw(self.GetUnit(), *diff, factory, false)
                                    : Por::Util::ApplyDiff(self.GetUnit(), *diff, factory);
  return NewRoot(std::move(merged), kAllocMerge);
}

bp::object Consolidate(const Unit& self, const bp::object& value) {
  constexpr Common::LineTag kTag = VELRUN_TAG(4);
  RuntimeHolder runtime(kTag);
  std::unique_ptr<Por::Construction::Unit> other = ObjectToUnitOrNull(kTag, value);
  if (other == nullptr) return Wrap(self.GetHandle());
  return NewRoot(Por::Util::Consolidate(self.GetUnit(), *other, *runtime.GetUnitFactory()), kAllocConsolidate);
}

// The (name, default) parse of get and get_branch: position 0 required, position 1 optional.
struct NameAndDefault {
  bp::object name;
  bp::object fallback;
  bool fallback_given = false;
};

NameAndDefault ParseNameAndDefault(Common::LineTag tag, const bp::tuple& args, const bp::dict& kwargs) {
  std::shared_ptr<ArgParse::Parser> parser = ArgParse::CreateParser(tag);
  std::shared_ptr<ArgParse::Argument> name = parser->AddPositionalArgument(0, ArgParse::kRequired);
  std::shared_ptr<ArgParse::Argument> fallback = parser->AddPositionalArgument(1, ArgParse::kOptional);
  parser->Parse(args, kwargs);
  return {name->GetValue(), fallback->GetValue(), fallback->IsGiven()};
}

// Raw methods: args[0] is the instance.
const Unit& Self(const bp::tuple& args) { return bp::extract<const Unit&>(args[0])(); }
bp::tuple Rest(const bp::tuple& args) { return bp::tuple(args.slice(1, bp::len(args))); }

bp::object Get(const bp::tuple& args, const bp::dict& kwargs) {
  constexpr Common::LineTag kTag = VELRUN_TAG(5);
  const Unit& self = Self(args);
  NameAndDefault parsed;
  Por::NameRef name;
  try {
    parsed = ParseNameAndDefault(kTag, Rest(args), kwargs);
    name = NameFromPython(VELRUN_TAG(6), parsed.name);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kTag, error);
  }
  if (FindChild(self.GetUnit(), name) != nullptr) return Wrap(self.GetHandle().ChildByName(name));
  return parsed.fallback;
}

bp::object GetBranch(const bp::tuple& args, const bp::dict& kwargs) {
  constexpr Common::LineTag kTag = VELRUN_TAG(7);
  const Unit& self = Self(args);
  NameAndDefault parsed;
  std::string path;
  try {
    parsed = ParseNameAndDefault(kTag, Rest(args), kwargs);
    path = PredicateTextFromObject(parsed.name);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kTag, error);
  }
  UnitHandle branch;
  try {
    branch = self.GetHandle().Branch(path, parsed.fallback_given);
  } catch (const Common::Error& error) {
    PythonCallStack stack;
    try {
      stack = GetPythonCallStack(VELRUN_TAG(8));
    } catch (const Common::Error&) {
      // No script frame runs: the error goes without a stack.
    }
    Common::Error invalid = MakePythonStackError(VELRUN_TAG(9), kPyErrCall, kErrorInvalidArgument,
                                                 Common::MessageCatalogue::Wide(Common::Msg::PyInvalidArgument), stack);
    invalid.SetCause(error);
    throw invalid;
  }
  if (parsed.fallback_given && branch.IsEmpty()) return parsed.fallback;
  return Wrap(branch);
}

bool IsInstance(const Unit& self, const bp::object& type_name) {
  return Por::Util::HasTraitWithStringValue(self.GetUnit(), "Is", ToWString(VELRUN_TAG(10), type_name));
}

bool Contains(const Unit& self, const bp::object& name) {
  const Por::View::Unit& unit = self.GetUnit();
  if (!Por::Util::IsComposite(unit)) return false;
  return FindChild(unit, NameFromPython(VELRUN_TAG(11), name)) != nullptr;
}

bp::object GetAttr(const Unit& self, const bp::object& name) {
  const Por::View::Unit& unit = self.GetUnit();
  if (Por::Util::IsComposite(unit)) {
    Por::NameRef property = NameFromPython(VELRUN_TAG(12), name);
    if (FindChild(unit, property) != nullptr) return Wrap(self.GetHandle().ChildByName(property));
    RaisePython(PyExc_AttributeError, name);
  }
  if (Por::Util::IsArray(unit)) RaisePython(PyExc_AttributeError, name);
  RuntimeHolder runtime(VELRUN_TAG(13));
  bp::object type;
  bp::object value;
  DataUnitToPython(unit, type, value, runtime.GetFlatFactory());
  const std::string attribute = ToAsciiString(VELRUN_TAG(14), name);
  if (attribute == "ref") return value;
  if (attribute == "type") return type;
  RaisePython(PyExc_AttributeError, name);
}

int Compare(const Unit& self, const bp::object& value, Common::LineTag tag) {
  if (IsUnitObject(value)) return Por::Util::CompareUnits(self.GetUnit(), bp::extract<const Unit&>(value)().GetUnit());
  std::unique_ptr<Por::Construction::Unit> other = ObjectToUnit(tag, value);
  return Por::Util::CompareUnits(self.GetUnit(), *other);
}

bool Lt(const Unit& self, const bp::object& value) { return Compare(self, value, VELRUN_TAG(15)) < 0; }
bool Le(const Unit& self, const bp::object& value) { return Compare(self, value, VELRUN_TAG(16)) <= 0; }
bool Gt(const Unit& self, const bp::object& value) { return Compare(self, value, VELRUN_TAG(17)) > 0; }
bool Ge(const Unit& self, const bp::object& value) { return Compare(self, value, VELRUN_TAG(18)) >= 0; }
bool Eq(const Unit& self, const bp::object& value) {
  return !value.is_none() && Compare(self, value, VELRUN_TAG(19)) == 0;
}
bool Ne(const Unit& self, const bp::object& value) {
  return value.is_none() || Compare(self, value, VELRUN_TAG(20)) != 0;
}

bool Bool(const Unit& self) {
  const Por::View::Unit& unit = self.GetUnit();
  return (Por::Util::IsArray(unit) || Por::Util::IsComposite(unit)) && CountChildren(unit) != 0;
}

uint32_t Len(const Unit& self) { return CountChildren(self.GetUnit()); }

bp::object GetItem(const Unit& self, const bp::object& key) {
  const Por::View::Unit& unit = self.GetUnit();
  if (Por::Util::IsComposite(unit)) {
    if (!IsText(key.ptr())) RaisePython(PyExc_TypeError, Common::MessageCatalogue::Narrow(Common::Msg::PyCompositeKeyType));
    Por::NameRef name = NameFromPython(VELRUN_TAG(21), key);
    if (FindChild(unit, name) == nullptr) {
      bp::object error(bp::handle<>(PyObject_CallOneArg(PyExc_KeyError, key.ptr())));
      RaisePython(PyExc_KeyError, error);
    }
    return Wrap(self.GetHandle().ChildByName(name));
  }
  if (Por::Util::IsArray(unit)) {
    if (!IsInt(key.ptr())) RaisePython(PyExc_TypeError, Common::MessageCatalogue::Narrow(Common::Msg::PyArrayKeyType));
    const uint32_t index = bp::extract<uint32_t>(key)();
    if (index >= Por::Util::GetArraySize(unit))
      RaisePython(PyExc_IndexError, Common::MessageCatalogue::Narrow(Common::Msg::PyArrayIndexRange));
    return Wrap(self.GetHandle().ChildByIndex(index));
  }
  RaisePython(PyExc_TypeError, Common::MessageCatalogue::Narrow(Common::Msg::PyDataUnitIndex));
}

}  // namespace

Common::Error Unit::MakeTypeError(const Por::View::Unit& unit) {
  return Por::Util::MakeUnexpectedTypeError(Por::Util::GetValueTypeIndex(unit));
}

bool IsUnitObject(const bp::object& value) { return IsInstanceOfRegistered<Unit>(VELRUN_TAG(22), value); }

template <>
Unit ExtractOrThrow<Unit>(Common::LineTag tag, const bp::object& value) {
  if (value.is_none()) return Unit(UnitHandle());
  return ConvertPythonErrors(tag, [&] { return Unit(bp::extract<const Unit&>(value)()); });
}

void RegisterPlainScope() {
  RuntimeHolder runtime(VELRUN_TAG(23));
  bp::scope in_plain(runtime.GetNamespaceSelector().GetPlainScope());
  bp::class_<Unit, std::shared_ptr<Unit>>("Unit", bp::no_init)
      .def("__init__", RawConstructor(&MakeUnit))
      .def("to_compact_string", &ToCompactString)
      .def("is_array", &IsArrayUnit)
      .def("is_composite", &IsCompositeUnit)
      .def("is_data", &IsDataUnit)
      .def("ensure_is_array", &EnsureIsArray)
      .def("ensure_is_composite", &EnsureIsComposite)
      .def("ensure_is_data", &EnsureIsData)
      .def("assemble", &Assemble)
      .def("__bytes__", &Bytes)
      .def("merge", &Merge)
      .def("consolidate", &Consolidate)
      .def("get_branch", bp::raw_function(&GetBranch, 1))
      .def("get", bp::raw_function(&Get, 1))
      .def("is_instance", &IsInstance)
      .def("__contains__", &Contains)
      .def("__getattr__", &GetAttr)
      .def("__lt__", &Lt)
      .def("__le__", &Le)
      .def("__eq__", &Eq)
      .def("__ne__", &Ne)
      .def("__gt__", &Gt)
      .def("__ge__", &Ge)
      .def("__bool__", &Bool)
      .def("__len__", &Len)
      .def("__getitem__", &GetItem);
}

}  // namespace PyBind
