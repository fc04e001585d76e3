#include "pybind/units/unit_class.h"

#include <Python.h>

#include <boost/python/class.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/scope.hpp>
#include <cmath>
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
#include "por/util/unit_hash.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"
#include "por/visitors.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/error_translation.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/flat_records.h"
#include "pybind/units/flat_text.h"
#include "pybind/units/predicate_text.h"
#include "pybind/units/predicates.h"
#include "pybind/units/python_to_unit.h"
#include "pybind/units/unit_diff.h"
#include "pybind/units/unit_iterators.h"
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

constexpr const char* kNameTakes = "a property name (a str or bytes)";

// A property name given to `callable`; a name that cannot be one is the call's argument error.
Por::NameRef NameArgument(Common::LineTag tag, const char* callable, const char* argument, const bp::object& name) {
  return ArgParse::ConvertArgument(tag, callable, argument, kNameTakes, name,
                                   [tag](const bp::object& v) { return NameFromPython(tag, v); });
}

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

std::shared_ptr<Unit> MakeUnit(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr Common::LineTag kTag = VELRUN_TAG(1);
  RuntimeHolder runtime(kTag);
  try {
    std::shared_ptr<const Por::View::Unit> root = UnitFromCallArguments(
        runtime.GetFlatFactory(), *runtime.GetUnitFactory(), args, nargs, kwnames);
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

// velrun.plain.Unit(...) with the typed value and traits assemble() gives: the call that makes an
// equal unit, the types of its values included.
bp::object Repr(const Unit& self) {
  const bp::object assembled = Assemble(self);
  const bp::object shown(bp::handle<>(PyObject_Repr(assembled.ptr())));
  const bp::object call = IsTuple(assembled.ptr()) ? shown : FromAsciiString("(") + shown + FromAsciiString(")");
  return FromAsciiString("velrun.plain.Unit") + call;
}

bp::object Bytes(const Unit& self) {
  // One buffer per thread, kept between calls so that writing never grows it again.
  thread_local std::vector<uint8_t> stream;
  stream.clear();
  Por::Util::WriteBinaryData(self.GetUnit(), stream);
  bp::object bytes = FromBlob(stream);
  if (stream.capacity() > (1u << 20)) std::vector<uint8_t>().swap(stream);
  return bytes;
}

bp::object Merge(const Unit& self, const bp::object& value) {
  constexpr Common::LineTag kTag = VELRUN_TAG(3);
  RuntimeHolder runtime(kTag);
  std::unique_ptr<Por::Construction::Unit> diff =
      ArgParse::ConvertArgument(kTag, "Unit.merge", "diff", "a diff (UnitDiff.to_unit(), a Unit with PackedDiff)",
                                value, [](const bp::object& v) { return ObjectToUnit(VELRUN_TAG(37), v); });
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
  std::unique_ptr<Por::Construction::Unit> other =
      ArgParse::ConvertArgument(kTag, "Unit.consolidate", "value", "a Unit or a value that makes one, or None", value,
                                [](const bp::object& v) { return ObjectToUnitOrNull(VELRUN_TAG(38), v); });
  if (other == nullptr) return Wrap(self.GetHandle());
  std::unique_ptr<Por::Construction::Unit> consolidated =
      Por::Util::Consolidate(self.GetUnit(), *other, *runtime.GetUnitFactory());
  // Never a Unit over nothing: a consolidation that gives no unit fails here, at the call.
  if (consolidated == nullptr)
    throw MakeErrorWithTraceLevel(VELRUN_TAG(24), Common::CatalogueText(Common::Msg::PyConsolidationGaveNothing));
  return NewRoot(std::move(consolidated), kAllocConsolidate);
}

// The (name, default) parse of get and get_branch: position 0 required, position 1 optional.
struct NameAndDefaultSignature {
  explicit NameAndDefaultSignature(const char* callable) : signature(callable) {
    name = signature.AddPositionalArgument(0, ArgParse::kRequired, "name");
    fallback = signature.AddPositionalArgument(1, ArgParse::kOptional, "default");
  }
  NameAndDefaultSignature(const char* callable, const char* name_takes) : NameAndDefaultSignature(callable) {
    signature.SetTakes(name, name_takes);
  }
  ArgParse::Signature signature;
  size_t name, fallback;
};

constexpr Common::LineTag kGetTag = VELRUN_TAG(5);
constexpr Common::LineTag kGetBranchTag = VELRUN_TAG(7);

const NameAndDefaultSignature& GetSignature() {
  static const NameAndDefaultSignature declared("Unit.get", "a property name (a str or bytes)");
  return declared;
}

const NameAndDefaultSignature& GetBranchSignature() {
  static const NameAndDefaultSignature declared(
      "Unit.get_branch", "a path: predicate text (\".a.b\") or property names in order (a non-empty iterable)");
  return declared;
}

const Unit& Self(PyObject* self) { return bp::extract<const Unit&>(self)(); }

PyObject* Get(PyObject* self_object, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Unit& self = Self(self_object);
  const NameAndDefaultSignature& s = GetSignature();
  ArgParse::Values values;
  Por::NameRef name;
  try {
    s.signature.Parse(args, nargs, kwnames, values);
    name = values.Convert(VELRUN_TAG(6), s.name, [](const bp::object& v) { return NameFromPython(VELRUN_TAG(35), v); });
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kGetTag, error);
  }
  if (FindChild(self.GetUnit(), name) != nullptr) return bp::incref(Wrap(self.GetHandle().ChildByName(name)).ptr());
  return bp::incref(values.Get(s.fallback));
}

PyObject* GetBranch(PyObject* self_object, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Unit& self = Self(self_object);
  const NameAndDefaultSignature& s = GetBranchSignature();
  ArgParse::Values values;
  std::string path;
  try {
    s.signature.Parse(args, nargs, kwnames, values);
    path = values.Convert(VELRUN_TAG(36), s.name, [](const bp::object& v) { return PredicateTextFromObject(v); });
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kGetBranchTag, error);
  }
  const bool fallback_given = values.IsGiven(s.fallback);
  UnitHandle branch;
  try {
    branch = self.GetHandle().Branch(path, fallback_given);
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
  if (fallback_given && branch.IsEmpty()) return bp::incref(values.Get(s.fallback));
  return bp::incref(Wrap(branch).ptr());
}

bool IsInstance(const Unit& self, const bp::object& type_name) {
  const Common::WString name = ArgParse::ConvertArgument(
      VELRUN_TAG(10), "Unit.is_instance", "type_name", "a type name (a str)", type_name,
      [](const bp::object& v) { return ToWString(VELRUN_TAG(39), v); });
  return Por::Util::HasTraitWithStringValue(self.GetUnit(), "Is", name);
}

bool Contains(const Unit& self, const bp::object& name) {
  const Por::View::Unit& unit = self.GetUnit();
  if (!Por::Util::IsComposite(unit)) return false;
  return FindChild(unit, NameArgument(VELRUN_TAG(11), "Unit.__contains__", "name", name)) != nullptr;
}

bp::object GetAttr(const Unit& self, const bp::object& name) {
  const Por::View::Unit& unit = self.GetUnit();
  if (Por::Util::IsComposite(unit)) {
    Por::NameRef property = NameArgument(VELRUN_TAG(12), "Unit.__getattr__", "name", name);
    if (FindChild(unit, property) != nullptr) return Wrap(self.GetHandle().ChildByName(property));
    RaisePython(PyExc_AttributeError, name);
  }
  if (Por::Util::IsArray(unit)) RaisePython(PyExc_AttributeError, name);
  RuntimeHolder runtime(VELRUN_TAG(13));
  bp::object type;
  bp::object value;
  DataUnitToPython(unit, type, value, runtime.GetFlatFactory());
  const std::string attribute = ArgParse::ConvertArgument(
      VELRUN_TAG(14), "Unit.__getattr__", "name", "an attribute name (a str)", name,
      [](const bp::object& v) { return ToAsciiString(VELRUN_TAG(40), v); });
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

// The Python value that converts to a unit equal to a trait-less unit of a plain type (int,
// float other than NaN, str, bool) as a new reference; null for every other unit.
class PlainValueMaker final : public Por::View::NullVisitor {
 public:
  PyObject* made = nullptr;

  void VisitString(const Por::View::ComplexValue<Common::WString>& v) override {
    const Common::WString& text = v.Get();
    int little_endian = -1;
    made = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                 static_cast<Py_ssize_t>(text.size() * sizeof(Common::WChar)), "surrogatepass",
                                 &little_endian);
  }
  void VisitDouble(const Por::View::ScalarValue<double>& v) override {
    if (!std::isnan(v.Get())) made = PyFloat_FromDouble(v.Get());  // NaN hashes by identity in Python
  }
  void VisitSQWord(const Por::View::ScalarValue<int64_t>& v) override { made = PyLong_FromLongLong(v.Get()); }
  void VisitQWord(const Por::View::ScalarValue<uint64_t>& v) override { made = PyLong_FromUnsignedLongLong(v.Get()); }
  void VisitSDWord(const Por::View::ScalarValue<int32_t>& v) override { made = PyLong_FromLong(v.Get()); }
  void VisitDWord(const Por::View::ScalarValue<uint32_t>& v) override { made = PyLong_FromUnsignedLong(v.Get()); }
  void VisitSWord(const Por::View::ScalarValue<int16_t>& v) override { made = PyLong_FromLong(v.Get()); }
  void VisitWord(const Por::View::ScalarValue<uint16_t>& v) override { made = PyLong_FromLong(v.Get()); }
  void VisitSByte(const Por::View::ScalarValue<int8_t>& v) override { made = PyLong_FromLong(v.Get()); }
  void VisitByte(const Por::View::ScalarValue<uint8_t>& v) override { made = PyLong_FromLong(v.Get()); }
  void VisitBoolean(const Por::View::ScalarValue<bool>& v) override { made = PyBool_FromLong(v.Get()); }
};

// Agrees with ==: units that compare equal hash alike, and a unit equal to a plain value (Unit(5)
// == 5) hashes like it. Tuple forms (Unit(5) == (5,)) are the exception, as tuples hash by their
// items.
Py_hash_t Hash(const Unit& self) {
  const Por::View::Unit& unit = self.GetUnit();
  if (!Por::Util::HasTraits(unit)) {
    PlainValueMaker plain;
    unit.Accept(plain);
    if (plain.made != nullptr) {
      const Py_hash_t hash = PyObject_Hash(plain.made);
      Py_DECREF(plain.made);
      if (hash == -1) bp::throw_error_already_set();
      return hash;
    }
    if (PyErr_Occurred() != nullptr) bp::throw_error_already_set();
  }
  const auto hash = static_cast<Py_hash_t>(Por::Util::HashUnit(unit));
  return hash == -1 ? -2 : hash;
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
    Por::NameRef name = NameArgument(VELRUN_TAG(21), "Unit.__getitem__", "key", key);
    if (FindChild(unit, name) == nullptr) {
      bp::object error(bp::handle<>(PyObject_CallOneArg(PyExc_KeyError, key.ptr())));
      RaisePython(PyExc_KeyError, error);
    }
    return Wrap(self.GetHandle().ChildByName(name));
  }
  if (Por::Util::IsArray(unit)) {
    if (!IsInt(key.ptr())) RaisePython(PyExc_TypeError, Common::MessageCatalogue::Narrow(Common::Msg::PyArrayKeyType));
    // As a list: -len..len-1, negative indexes counting from the end; any other int is out of range.
    const Py_ssize_t size = static_cast<Py_ssize_t>(Por::Util::GetArraySize(unit));
    Py_ssize_t index = PyNumber_AsSsize_t(key.ptr(), nullptr);  // clipped: beyond every size either way
    if (index == -1 && PyErr_Occurred() != nullptr) bp::throw_error_already_set();
    if (index < 0) index += size;
    if (index < 0 || index >= size)
      RaisePython(PyExc_IndexError, Common::MessageCatalogue::Narrow(Common::Msg::PyArrayIndexRange));
    return Wrap(self.GetHandle().ChildByIndex(static_cast<uint32_t>(index)));
  }
  RaisePython(PyExc_TypeError, Common::MessageCatalogue::Narrow(Common::Msg::PyDataUnitIndex));
}


bp::object Render(const Unit& self, const TextFormatOptions& options, Common::LineTag tag) {
  RuntimeHolder runtime(tag);
  return FromWString(RenderFlatText(self.GetUnit(), options, runtime.GetFlatFactory(), *runtime.GetUnitFactory()));
}

bp::object Str(const Unit& self) { return Render(self, TextFormatOptions(), VELRUN_TAG(25)); }

constexpr Common::LineTag kToStringTag = VELRUN_TAG(26);

struct TextOptionsSignature {
  TextOptionsSignature() : signature("Unit.to_string_ex") {
    align = signature.AddKeywordArgument("align", ArgParse::kOptional);
    signature.SetTakes(align, "a str, or None");
    indent = signature.AddKeywordArgument("indent", ArgParse::kOptional);
    signature.SetTakes(indent, "a str, or None");
    filter = signature.AddKeywordArgument("filter", ArgParse::kOptional);
    signature.SetTakes(filter, "a callable filter(predicate, level) -> bool, or None");
  }
  ArgParse::Signature signature;
  size_t align, indent, filter;
};

PyObject* ToStringEx(PyObject* self_object, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Unit& self = Self(self_object);
  const TextOptionsSignature& s = ArgParse::Declared<TextOptionsSignature>();
  TextFormatOptions options;
  try {
    ArgParse::Values values;
    s.signature.Parse(args, nargs, kwnames, values);
    auto text = [](const bp::object& v) { return ToWString(VELRUN_TAG(27), v); };
    if (values.IsNotNone(s.align)) options.align = values.Convert(VELRUN_TAG(28), s.align, text);
    if (values.IsNotNone(s.indent)) options.indent = values.Convert(VELRUN_TAG(34), s.indent, text);
    if (values.IsNotNone(s.filter)) {
      options.filter = values.Convert(VELRUN_TAG(41), s.filter, [](const bp::object& v) {
        if (PyCallable_Check(v.ptr()) == 0) throw MakeUnexpectedTypeError(VELRUN_TAG(42), v);
        return v;
      });
    }
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kToStringTag, error);
  }
  return bp::incref(Render(self, options, VELRUN_TAG(29)).ptr());
}

void ToFlat(const Unit& self, const bp::object& processor) {
  if (!IsFlatProcessorObject(processor)) {
    throw ArgParse::MakeArgumentError(VELRUN_TAG(43), "Unit.to_flat", "processor", "a velrun.plain.FlatProcessor",
                                      processor.ptr(), MakeUnexpectedTypeError(VELRUN_TAG(44), processor));
  }
  RuntimeHolder runtime(VELRUN_TAG(30));
  const UnitMonitorRecord record(kAllocToFlat);
  PythonFlatProcessor python(processor);
  FlattenUnitToProcessor(record, self.GetUnit(), python, *runtime.GetUnitFactory(), runtime.GetFlatFactory());
}

UnitIterator Iter(const Unit& self) { return UnitIterator(self.GetHandle()); }

UnitTraits Traits(const Unit& self) { return UnitTraits(self.GetHandle()); }

uint32_t SizeInBytes(const bp::object& value) {
  constexpr Common::LineTag kTag = VELRUN_TAG(31);
  const Unit unit = ArgParse::ConvertArgument(kTag, "size_in_bytes", "unit", "a velrun.plain.Unit", value,
                                              [](const bp::object& v) {
                                                // None would designate no unit.
                                                if (v.is_none()) {
                                                  throw Common::Error::CreateWithText(
                                                      VELRUN_TAG(45), kErrorInvalidArgument,
                                                      Common::MessageCatalogue::Wide(Common::Msg::PyInvalidArgument));
                                                }
                                                return ExtractOrThrow<Unit>(VELRUN_TAG(46), v);
                                              });
  return Por::Util::GetBinaryDataSize(unit.GetUnit());
}

bp::object MemStat() { return FromUtf8String(UnitAllocationsReport()); }

bp::object MemGet(unsigned long long id) {
  return FromUtf8String(UnitAllocationsObjectText(id));
}

// A Nil carrying the flag trait "IsEmpty"; not tracked.
bp::object MakeNullObject(Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> nil = factory.CreateNil();
  Por::Util::AddTrait(*nil, Por::NameRef("IsEmpty"), factory.CreateNil(), factory);
  return Wrap(UnitHandle(std::move(nil), UnitMonitorRecord(kAllocUntracked)));
}

#ifdef VELRUN_TEST_HOOKS
// A native holder of roots: dropping the last Unit of a held root is a leak.
void TestHoldRoot(const Unit& unit) {
  static auto* held = new std::vector<std::shared_ptr<const Por::View::Unit>>();
  held->push_back(unit.GetHandle().GetRoot());
}

// A Unit over a copy of value, registered under any allocator code and action id.
bp::object TestTrack(const bp::object& value, uint32_t allocator, uint64_t action) {
  return Wrap(UnitHandle(ObjectToUnit(VELRUN_TAG(33), value), UnitMonitorRecord(allocator, action)));
}
#endif

}  // namespace

Common::Error Unit::MakeTypeError(const Por::View::Unit& unit) {
  return Por::Util::MakeUnexpectedTypeError(Por::Util::GetValueTypeIndex(unit));
}

bool IsUnitObject(const bp::object& value) { return IsInstanceOfRegistered<Unit>(VELRUN_TAG(22), value); }

template <>
Unit ExtractOrThrow<Unit>(Common::LineTag tag, const bp::object& value) {
  if (value.is_none()) return Unit(UnitHandle());
  if (!IsUnitObject(value)) throw MakeUnexpectedTypeError(tag, value);
  return Unit(bp::extract<const Unit&>(value)());
}

void RegisterPlainScope() {
  RuntimeHolder runtime(VELRUN_TAG(23));
  ScopeClass<ScopePlain>& plain = runtime.GetNamespaceSelector().GetPlainScope();
  bp::scope in_plain(plain);
  RegisterPredicateClasses();
  RegisterIteratorClasses();
  DefStatic<Function<&MakePredicateFromProperties>>(
      plain, "make_predicate_from_properties",
      {"value, /", "The predicate text of a str (as it stands) or of a sequence of property names."});
  DefStatic<Function<&SizeInBytes>>(plain, "size_in_bytes", {"unit, /", "The length of the unit's canonical bytes."});
  DefStatic<Function<&MemStat>>(plain, "mem_stat", {"", "The units tracked now, grouped by the call stack that made them."});
  DefStatic<Function<&MemGet>>(plain, "mem_get", {"id, /", "The flat text of a tracked unit by its allocation id."});
#ifdef VELRUN_TEST_HOOKS
  DefStatic<Function<&TestHoldRoot>>(plain, "_test_hold_root", {"unit, /", "Keep the unit's root alive natively."});
  DefStatic<Function<&TestTrack>>(plain, "_test_track",
                                  {"value, allocator, action, /", "A unit tracked under any allocator and action."});
#endif
  bp::object unit = bp::class_<Unit, std::shared_ptr<Unit>>(
      "Unit", "A unit: a value (data, an array or a composite of named properties) with named traits.", bp::no_init);
  DefConstructor<&MakeUnit>(unit, {UnitArgumentsSignature().Parameters(),
                                   "A unit of a Python value, of its canonical bytes (binary) or of flat records."});
  DefMethod<Method<&Str>>(unit, "__str__", {"", "The unit's flat text: one line per flat record."});
  DefMethod<Method<&Repr>>(unit, "__repr__", {"", "velrun.plain.Unit(typed value[, traits]): a call that makes it."});
  DefMethod<&ToStringEx>(unit, "to_string_ex",
                         {ArgParse::Declared<TextOptionsSignature>().signature.Parameters(),
                          "The flat text with a line start (align), a level indent and a filter(predicate, level)."});
  DefMethod<Method<&ToCompactString>>(unit, "to_compact_string", {"", "The unit as the printer writes it."});
  DefMethod<Method<&IsArrayUnit>>(unit, "is_array", {"", "Whether the unit holds an array."});
  DefMethod<Method<&IsCompositeUnit>>(unit, "is_composite", {"", "Whether the unit holds a composite."});
  DefMethod<Method<&IsDataUnit>>(unit, "is_data", {"", "Whether the unit holds a data value."});
  DefMethod<Method<&EnsureIsArray>>(unit, "ensure_is_array", {"", "Raise unless the unit holds an array."});
  DefMethod<Method<&EnsureIsComposite>>(unit, "ensure_is_composite", {"", "Raise unless the unit holds a composite."});
  DefMethod<Method<&EnsureIsData>>(unit, "ensure_is_data", {"", "Raise unless the unit holds a data value."});
  DefMethod<Method<&ToFlat>>(unit, "to_flat",
                             {"processor, /", "Hand the unit's flat records to processor.process until it answers True."});
  DefMethod<Method<&Assemble>>(unit, "assemble",
                               {"", "The unit as nested tuples, dicts and lists that Unit() turns back into it."});
  DefMethod<Method<&Bytes>>(unit, "__bytes__", {"", "The unit's canonical bytes."});
  DefMethod<Method<&Merge>>(unit, "merge", {"diff, /", "A new unit: this one with a packed diff applied."});
  DefMethod<Method<&Consolidate>>(unit, "consolidate",
                                  {"value, /", "A new unit: value laid over this one (this unit for None)."});
  DefMethod<&GetBranch>(unit, "get_branch", {GetBranchSignature().signature.Parameters(),
                                             "The unit at a property path (a predicate text or a list of names)."});
  DefProperty<Method<&Traits>>(unit, "traits", "The unit's traits.");
  DefMethod<&Get>(unit, "get", {GetSignature().signature.Parameters(),
                                "The property of that name, or default when there is none."});
  DefMethod<Method<&IsInstance>>(unit, "is_instance",
                                 {"type_name, /", "Whether the unit has the trait Is of that text."});
  DefMethod<Method<&Contains>>(unit, "__contains__", {"name, /", "Whether a composite has a property of that name."});
  DefMethod<Method<&Iter>>(unit, "__iter__", {"", "The children as (index or name, Unit), or a data unit's (type, value)."});
  DefMethod<Method<&GetAttr>>(unit, "__getattr__", {"name, /", "A property of a composite; ref and type of data."});
  DefMethod<Method<&Lt>>(unit, "__lt__", {"value, /", "Whether the unit comes before value in the unit order."});
  DefMethod<Method<&Le>>(unit, "__le__", {"value, /", "Whether the unit does not come after value."});
  DefMethod<Method<&Eq>>(unit, "__eq__", {"value, /", "Whether value is an equal unit (False for None)."});
  DefMethod<Method<&Ne>>(unit, "__ne__", {"value, /", "Whether value is a different unit (True for None)."});
  DefMethod<Method<&Gt>>(unit, "__gt__", {"value, /", "Whether the unit comes after value in the unit order."});
  DefMethod<Method<&Ge>>(unit, "__ge__", {"value, /", "Whether the unit does not come before value."});
  DefMethod<Method<&Hash>>(unit, "__hash__", {"", "A hash that agrees with equality."});
  DefMethod<Method<&Bool>>(unit, "__bool__", {"", "Whether an array or composite has children."});
  DefMethod<Method<&Len>>(unit, "__len__", {"", "The number of elements or properties (0 for data)."});
  DefMethod<Method<&GetItem>>(unit, "__getitem__", {"key, /", "A property by name or an element by index."});
  RegisterUnitDiffClass();
  plain.attr("NULL_OBJECT") = MakeNullObject(*runtime.GetUnitFactory());
}

}  // namespace PyBind
