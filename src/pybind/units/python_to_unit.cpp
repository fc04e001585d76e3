#include "pybind/units/python_to_unit.h"

#include <Python.h>

#include <boost/python/extract.hpp>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/text.h"
#include "por/arena_unit_factory.h"
#include "por/in_memory_unit_factory.h"
#include "por/limits.h"
#include "por/name_table.h"
#include "por/util/arrays.h"
#include "por/util/binary_data.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_depth.h"
#include "por/util/traits.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/blob.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/error_api.h"
#include "pybind/runtime/guid.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/flat_records.h"
#include "pybind/units/unit_class.h"
#include "pybind/units/unit_iterators.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/units/python_to_unit.cpp");

namespace bp = boost::python;

using UnitPtr = std::unique_ptr<Por::Construction::Unit>;

Common::WString TypeName(const bp::object& value) { return Common::FromUtf8(Py_TYPE(value.ptr())->tp_name); }

Common::Error TypedError(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const bp::object& value) {
  return Common::Error::CreateWithText(tag, code, FormatMessage(text, {TypeName(value)}));
}

[[noreturn]] void ThrowInvalidArgument(Common::LineTag tag) {
  throw Common::Error::CreateWithText(tag, kErrorInvalidArgument,
                                      Common::MessageCatalogue::Wide(Common::Msg::PyInvalidArgument));
}

// The names of the dict keys met lately, by key object, so that the records of one shape share one
// copy of each name (a copy of a name shares its text, or the name table's permanent one): a table
// indexed by the key's address, each slot holding its last key. Used under the GIL; it lives (and
// holds its keys) until the process ends.
class KeyNames {
 public:
  // Valid until the next call.
  const Por::NameRef& Get(PyObject* key, std::string_view text) {
    Slot& slot = slots_[SlotOf(key)];
    if (slot.key != key) {
      // A name of the process-wide table costs no counting as units copy and drop it.
      Por::NameRef name;
      if (!Por::NameTable::Find(text.data(), text.size(), Por::NameRef::Hash(text.data(), text.size()), name))
        name = Por::NameRef(text);
      Py_INCREF(key);
      PyObject* replaced = slot.key;
      slot.key = key;
      slot.name = std::move(name);
      Py_XDECREF(replaced);
    }
    return slot.name;
  }
  // Whether the key's name is held: a key met before was checked before.
  bool Holds(PyObject* key) const { return slots_[SlotOf(key)].key == key; }

  static KeyNames& Instance() {
    static KeyNames* names = new KeyNames();
    return *names;
  }

 private:
  static constexpr size_t kSlots = 509;
  static size_t SlotOf(PyObject* key) { return (reinterpret_cast<uintptr_t>(key) >> 4) % kSlots; }
  struct Slot {
    PyObject* key = nullptr;
    Por::NameRef name;
  };
  Slot slots_[kSlots];
};

// The items of a dict, each key and value held while the values are converted (a conversion may
// run Python code that changes the dict); small dicts take no heap block.
class DictItems : public Common::NonCopyable {
 public:
  struct Item {
    std::string_view name;  // the key's own storage
    PyObject* key;
    PyObject* value;
  };

  explicit DictItems(size_t capacity) : capacity_(capacity) {
    if (capacity > kInline) {
      heap_.reset(new Item[capacity]);
      items_ = heap_.get();
    }
  }
  ~DictItems() {
    for (size_t i = 0; i < count_; ++i) {
      Py_DECREF(items_[i].key);
      Py_DECREF(items_[i].value);
    }
  }

  // False when full.
  bool Add(std::string_view name, PyObject* key, PyObject* value) {
    if (count_ == capacity_) return false;
    Py_INCREF(key);
    Py_INCREF(value);
    items_[count_++] = {name, key, value};
    return true;
  }
  Item* begin() { return items_; }
  Item* end() { return items_ + count_; }

 private:
  static constexpr size_t kInline = 16;
  Item inline_[kInline];
  std::unique_ptr<Item[]> heap_;
  Item* items_ = inline_;
  size_t count_ = 0;
  size_t capacity_;
};

class UnitBuilder : public Common::NonCopyable {
 public:
  virtual UnitPtr Build(const bp::object& value) = 0;
};

// Native values, lists, dicts, tuple forms and "to_unit" objects. Each level of nesting (element,
// property value, trait value) is one level deeper; deeper than the unit model accepts fails.
// Given an arena factory (as `factory` too), containers are sized once and texts moved in.
class AdaptiveUnitBuilder final : public UnitBuilder {
 public:
  AdaptiveUnitBuilder(IntegerUnitBuilder& integers, FlatFactory& flat, Por::Construction::UnitFactory& factory,
                      Por::Construction::ArenaUnitFactory* arena = nullptr, uint32_t level = 1)
      : integers_(integers), flat_(flat), factory_(factory), arena_(arena), level_(level) {}

  UnitPtr Build(const bp::object& value) override {
    if (level_ > Por::kMaxUnitNesting) ThrowTooDeep(VELRUN_TAG(1));
    return IsTuple(value.ptr()) ? BuildFromTuple(bp::tuple(value)) : BuildFromValue(value);
  }

  // The unit of the one-element tuple form (value,): what Unit(value) builds.
  UnitPtr BuildOnly(const bp::object& value) {
    if (IsList(value.ptr())) return BuildArray(value);
    if (IsDict(value.ptr())) return BuildComposite(value);
    return BuildFromValue(value);
  }

  void ApplyTraits(Por::Construction::Unit& unit, const bp::object& traits) {
    // Another unit's traits (`u.traits`): copied as they are.
    bp::extract<const UnitTraits&> other(traits);
    if (other.check()) {
      Por::Util::CopyTraits(other().GetHandle().Resolve(), unit, factory_);
      return;
    }
    const uint32_t count = Length(VELRUN_TAG(2), traits);
    std::vector<std::unique_ptr<Por::View::Trait>> built;
    built.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      bp::object item = ConvertPythonErrors(VELRUN_TAG(3), [&] { return ItemAt(traits, i); });
      bp::tuple pair = ConvertPythonErrors(VELRUN_TAG(4), [&] { return bp::extract<bp::tuple>(item)(); });
      CheckLengthEqual(VELRUN_TAG(5), pair, 2);
      Por::NameRef name(NarrowName(VELRUN_TAG(6), ToWString(VELRUN_TAG(7), pair[0])));
      built.push_back(factory_.CreateTrait(name, Deeper().Build(pair[1])));
    }
    // Added in the set's order, each lands at the end: one comparison, not a move of the tail.
    std::stable_sort(built.begin(), built.end(), [](const auto& a, const auto& b) {
      return Por::Util::CompareTraitOrder(*a, *b) < 0;
    });
    Por::Construction::Traits& target = unit.GetTraits();
    for (std::unique_ptr<Por::View::Trait>& trait : built) target.Add(std::move(trait));
  }

 private:
  AdaptiveUnitBuilder Deeper() { return AdaptiveUnitBuilder(integers_, flat_, factory_, arena_, level_ + 1); }

  // The in-memory factories take the converted text over instead of copying it.
  UnitPtr MakeString(Common::WString&& text) {
    if (arena_ != nullptr) return arena_->MakeString(std::move(text));
    if (typeid(factory_) == typeid(Por::Construction::InMemoryUnitFactory))
      return Por::Construction::InMemoryUnitFactory::MakeString(std::move(text));
    return factory_.CreateString(text);
  }

  [[noreturn]] static void ThrowTooDeep(Common::LineTag tag) {
    throw Common::Error::CreateWithText(
        tag, kErrorInvalidArgument,
        FormatMessage(Common::Msg::PyValueTooDeep, {Common::DecimalWText(Por::kMaxUnitNesting)}));
  }

  // A copy of an existing unit placed at this level: its own depth counts from here.
  UnitPtr CopyHere(const Por::View::Unit& unit) {
    if (level_ > 1 && level_ - 1 + Por::Util::UnitDepth(unit, Por::kMaxUnitNesting) > Por::kMaxUnitNesting)
      ThrowTooDeep(VELRUN_TAG(34));
    // Copied by the in-memory factory's own road (blocks shared by a property and its unit, vectors
    // sized once), which beats node by node through the arena factory.
    if (arena_ != nullptr) return Por::Util::CopyUnit(unit, *Por::Construction::InMemoryUnitFactory::Instance());
    return Por::Util::CopyUnit(unit, factory_);
  }

  UnitPtr BuildFromValue(const bp::object& value) {
    PyObject* o = value.ptr();
    if (IsNone(o)) return factory_.CreateNil();
    if (IsFalse(o)) return factory_.CreateBoolean(false);
    if (IsTrue(o)) return factory_.CreateBoolean(true);
    if (IsInt(o)) return integers_.Build(value, factory_);
    if (IsFloat(o)) return factory_.CreateDouble(PyFloat_AS_DOUBLE(o));
    if (IsText(o)) return MakeString(ToWString(VELRUN_TAG(9), value));
    if (IsBlob(value)) return factory_.CreateBlob(bp::extract<const Blob&>(value)().content);
    if (IsErrorObject(VELRUN_TAG(10), value)) return factory_.CreateError(bp::extract<const Error&>(value)().error);
    if (IsGuidObject(VELRUN_TAG(11), value)) return factory_.CreateGuid(ExtractGuid(VELRUN_TAG(12), value));
    if (IsList(o)) return BuildArray(value);
    if (IsDict(o)) return BuildComposite(value);
    if (IsUnitObject(value)) return CopyHere(bp::extract<const Unit&>(value)().GetUnit());
    if (HasCallableAttr(VELRUN_TAG(13), value, "to_unit")) return BuildByCoercion(value);
    throw TypedError(VELRUN_TAG(14), kErrorNoUnitCoercion, Common::Msg::PyNoUnitCoercion, value);
  }

  UnitPtr BuildByCoercion(const bp::object& value) {
    try {
      bp::object result = ConvertPythonErrors(VELRUN_TAG(15), [&] { return value.attr("to_unit")(); });
      if (!IsUnitObject(result)) throw MakeUnexpectedTypeError(VELRUN_TAG(16), result);
      const Unit& unit = bp::extract<const Unit&>(result)();
      return CopyHere(unit.GetUnit());
    } catch (const Common::Error& error) {
      Common::Error malformed =
          TypedError(VELRUN_TAG(17), kErrorMalformedUnitCoercion, Common::Msg::PyMalformedUnitCoercion, value);
      malformed.SetCause(error);
      throw malformed;
    }
  }

  UnitPtr BuildFromTuple(const bp::tuple& tuple) {
    const uint32_t n = static_cast<uint32_t>(PyTuple_GET_SIZE(tuple.ptr()));
    if (n == 0) return factory_.CreateComposite();
    const bool with_traits = n > 1 && IsList(PyTuple_GET_ITEM(tuple.ptr(), n - 1));
    CheckLengthAtMost(VELRUN_TAG(18), tuple, with_traits ? 3 : 2);
    const bool typed = n == (with_traits ? 3u : 2u);
    bp::object first = tuple[0];
    UnitPtr unit =
        typed && !IsList(first.ptr()) && !IsDict(first.ptr()) ? BuildTyped(first, tuple[1]) : BuildOnly(first);
    if (with_traits) ApplyTraits(*unit, tuple[n - 1]);
    return unit;
  }

  UnitPtr BuildTyped(const bp::object& type, const bp::object& value) {
    const int32_t id = flat_.IdFromObject(type);
    PyObject* o = value.ptr();
    switch (id) {
      case kFlatNil:
        if (!IsNone(o)) ThrowInvalidArgument(VELRUN_TAG(19));
        return factory_.CreateNil();
      case kFlatBool:
        if (!IsTrue(o) && !IsFalse(o)) ThrowInvalidArgument(VELRUN_TAG(20));
        return factory_.CreateBoolean(IsTrue(o));
      case kFlatDouble:
        return factory_.CreateDouble(ExtractDouble(VELRUN_TAG(21), value));
      case kFlatBlob:
        return factory_.CreateBlob(BlobOrBytesToBlob(VELRUN_TAG(22), value));
      case kFlatGuid:
        return factory_.CreateGuid(ExtractGuid(VELRUN_TAG(23), value));
      case kFlatString:
        return MakeString(ToWString(VELRUN_TAG(24), value));
      case kFlatError:
        // None is refused like the other values a type does not accept.
        if (IsNone(o)) ThrowInvalidArgument(VELRUN_TAG(25));
        if (!IsErrorObject(VELRUN_TAG(42), value)) throw MakeUnexpectedTypeError(VELRUN_TAG(26), value);
        return factory_.CreateError(bp::extract<const Error&>(value)().error);
      default:
        if (id >= kFlatByte && id <= kFlatSQWord) return flat_.IntegerBuilderById(id)->Build(value, factory_);
        ThrowInvalidArgument(VELRUN_TAG(27));
    }
  }

  UnitPtr BuildArray(const bp::object& list) {
    UnitPtr array = arena_ != nullptr ? arena_->CreateArray(static_cast<uint32_t>(PyList_GET_SIZE(list.ptr())))
                                      : factory_.CreateArray();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
      bp::object item(bp::handle<>(bp::borrowed(PyList_GET_ITEM(list.ptr(), i))));
      Por::Util::AppendArrayElement(*array, Deeper().Build(item));
    }
    return array;
  }

  UnitPtr BuildComposite(const bp::object& dict) {
    DictItems properties(static_cast<size_t>(PyDict_GET_SIZE(dict.ptr())));
    const bool latin1 = Latin1Items(dict.ptr(), properties);
    UnitPtr composite = arena_ != nullptr ? arena_->CreateComposite(static_cast<uint32_t>(PyDict_GET_SIZE(dict.ptr())))
                                          : factory_.CreateComposite();
    if (latin1) {
      KeyNames& names = KeyNames::Instance();
      for (const DictItems::Item& item : properties) {
        UnitPtr value = Deeper().Build(bp::object(bp::handle<>(bp::borrowed(item.value))));
        // Taken after the value is built: building it may take the slot for another key.
        std::unique_ptr<Por::Construction::Property> property =
            factory_.CreateProperty(names.Get(item.key, item.name), std::move(value));
        // The names are distinct and sorted: each goes at the end.
        if (arena_ != nullptr) {
          arena_->AppendProperty(*composite, std::move(property));
        } else {
          Por::Util::AddPropertyObject(*composite, std::move(property));
        }
      }
      return composite;
    }
    for (const auto& entry : DictToWStringMap(VELRUN_TAG(28), dict)) {
      Por::NameRef name(NarrowName(VELRUN_TAG(29), entry.first));
      Por::Util::AddProperty(*composite, name, Deeper().Build(entry.second), factory_);
    }
    return composite;
  }

  // The items of a dict whose keys are all str of characters U+0001..U+00FF (stored in one byte
  // each, the narrow names as they stand), in name order; false for any other dict, which takes
  // the general path.
  static bool Latin1Items(PyObject* dict, DictItems& items) {
    const KeyNames& names = KeyNames::Instance();
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
      if (!PyUnicode_CheckExact(key) || PyUnicode_READY(key) != 0 || PyUnicode_KIND(key) != PyUnicode_1BYTE_KIND)
        return false;
      const auto* text = static_cast<const char*>(PyUnicode_DATA(key));
      const auto length = static_cast<size_t>(PyUnicode_GET_LENGTH(key));
      if (!names.Holds(key) && std::memchr(text, 0, length) != nullptr) return false;
      // Never full: no Python code runs while the dict is read.
      if (!items.Add(std::string_view(text, length), key, value)) return false;
    }
    // By unsigned bytes, as string_view compares; most names differ in their first byte. An empty
    // name counts as byte 0, below all others (names hold no zero byte).
    std::sort(items.begin(), items.end(), [](const DictItems::Item& a, const DictItems::Item& b) {
      const auto x = static_cast<uint8_t>(a.name.empty() ? 0 : a.name[0]);
      const auto y = static_cast<uint8_t>(b.name.empty() ? 0 : b.name[0]);
      return x != y ? x < y : a.name < b.name;
    });
    return true;
  }

  IntegerUnitBuilder& integers_;
  FlatFactory& flat_;
  Por::Construction::UnitFactory& factory_;
  Por::Construction::ArenaUnitFactory* const arena_;
  uint32_t level_;
};

// The factory a conversion of `value` builds with: for a list, a dict or a tuple form, when units
// are in-memory ones, a new arena sized by the value's top level, so that the tree takes a few heap
// blocks instead of one per node.
class ConversionFactory {
 public:
  ConversionFactory(Por::Construction::UnitFactory& factory, PyObject* value) : factory_(factory) {
    if (typeid(factory) != typeid(Por::Construction::InMemoryUnitFactory)) return;
    PyObject* top = IsTuple(value) && PyTuple_GET_SIZE(value) != 0 ? PyTuple_GET_ITEM(value, 0) : value;
    size_t parts = 0;
    if (IsDict(top)) {
      parts = static_cast<size_t>(PyDict_GET_SIZE(top));
    } else if (IsList(top)) {
      parts = static_cast<size_t>(PyList_GET_SIZE(top));
    } else if (!IsTuple(value)) {
      return;
    }
    arena_.emplace(kPartBytes * (parts + 1));
  }

  Por::Construction::UnitFactory& Get() { return arena_ ? *arena_ : factory_; }
  Por::Construction::ArenaUnitFactory* Arena() { return arena_ ? &*arena_ : nullptr; }
  std::shared_ptr<Por::Construction::Unit> Share(UnitPtr root) {
    return arena_ ? arena_->Share(std::move(root)) : std::shared_ptr<Por::Construction::Unit>(std::move(root));
  }

 private:
  static constexpr size_t kPartBytes = 96;  // about what a property or element and its unit take
  Por::Construction::UnitFactory& factory_;
  std::optional<Por::Construction::ArenaUnitFactory> arena_;
};

// The unit of a bytes object's canonical stream.
UnitPtr UnitFromBytes(PyObject* value, Por::Construction::UnitFactory& factory) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  ConvertPythonErrors(VELRUN_TAG(30), [&] {
    if (PyBytes_AsStringAndSize(value, &data, &size) != 0) bp::throw_error_already_set();
  });
  if (size == 0) ThrowInvalidArgument(VELRUN_TAG(31));
  // Read in place: the bytes object is immutable and held by the caller.
  return Por::Util::ReadBinaryData(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size), factory);
}

class UnitFromBlobBuilder final : public UnitBuilder {
 public:
  explicit UnitFromBlobBuilder(Por::Construction::UnitFactory& factory) : factory_(factory) {}
  UnitPtr Build(const bp::object& value) override { return UnitFromBytes(value.ptr(), factory_); }

 private:
  Por::Construction::UnitFactory& factory_;
};

// A flat record list.
class UnitFromFlatBuilder final : public UnitBuilder {
 public:
  UnitFromFlatBuilder(FlatFactory& flat, Por::Construction::UnitFactory& factory) : flat_(flat), factory_(factory) {}
  UnitPtr Build(const bp::object& value) override { return UnitFromFlatCollection(value, factory_, flat_); }

 private:
  FlatFactory& flat_;
  Por::Construction::UnitFactory& factory_;
};

constexpr Common::LineTag kParseTag = VELRUN_TAG(33);

constexpr const char* kUnitValueTakes =
    "a Unit, a plain value (None, bool, int, float, str, bytes, Guid, Blob, Error), a list or dict of them, or a "
    "typed tuple (TYPE, value[, traits])";

// The construction arguments: at most one of "value" (the positional arguments, or the keyword),
// "flat" and "binary"; "traits" and "intmode" on their own.
struct UnitArguments {
  UnitArguments() : signature("Unit") {
    const size_t group = signature.AddGroup(ArgParse::kOptional);
    traits = signature.AddKeywordArgument("traits", ArgParse::kOptional);
    intmode = signature.AddKeywordArgument("intmode", ArgParse::kOptional);
    flat = signature.AddKeywordArgumentTo(group, "flat");
    binary = signature.AddKeywordArgumentTo(group, "binary");
    value = signature.AddRestArgumentTo(group, "value");
    signature.SetTakes(traits, "a list of (name, value) trait pairs, or None");
    signature.SetTakes(intmode, "an int mode (a flat integer type or INTMODE_ constant), or None");
    signature.SetTakes(flat, "flat records: (predicate, type, value) tuples");
    signature.SetTakes(binary, "the bytes of a unit (bytes(unit))");
    signature.SetTakes(value, kUnitValueTakes);
  }
  ArgParse::Signature signature;
  size_t traits, intmode, flat, binary, value;
};

std::shared_ptr<Por::Construction::Unit> UnitFromValues(FlatFactory& flat, Por::Construction::UnitFactory& factory,
                                                        const ArgParse::Values& values) {
  const UnitArguments& a = ArgParse::Declared<UnitArguments>();
  // The integer mode converts the value and the traits; given for bytes alone it is still checked.
  const bool from_value = !values.IsGiven(a.flat) && !values.IsGiven(a.binary);
  std::shared_ptr<IntegerUnitBuilder> integers;
  if (from_value || values.IsNotNone(a.traits) || values.IsGiven(a.intmode)) {
    integers = values.Convert(VELRUN_TAG(40), a.intmode,
                              [&](const bp::object& mode) { return flat.IntegerBuilderForMode(mode); });
  }
  const bp::object value = !from_value          ? bp::object()
                           : values.IsGiven(a.value) ? values.Object(a.value)
                                                     : bp::object(bp::tuple());
  ConversionFactory made(factory, value.ptr());
  UnitPtr unit;
  if (values.IsGiven(a.flat)) {
    unit = values.Convert(VELRUN_TAG(35), a.flat,
                          [&](const bp::object& v) { return UnitFromFlatBuilder(flat, factory).Build(v); });
  } else if (values.IsGiven(a.binary)) {
    unit = values.Convert(VELRUN_TAG(36), a.binary,
                          [&](const bp::object& v) { return UnitFromBlobBuilder(factory).Build(v); });
  } else {
    try {
      unit = AdaptiveUnitBuilder(*integers, flat, made.Get(), made.Arena()).Build(value);
    } catch (const Common::Error& error) {
      throw a.signature.ArgumentError(VELRUN_TAG(37), a.value, value.ptr(), error);
    }
  }
  if (values.IsNotNone(a.traits)) {
    values.Convert(VELRUN_TAG(38), a.traits, [&](const bp::object& traits) {
      AdaptiveUnitBuilder(*integers, flat, made.Get(), made.Arena()).ApplyTraits(*unit, traits);
      return true;
    });
  }
  return made.Share(std::move(unit));
}

// Unit(value), one positional argument and no keyword, the usual call: as the parser's tuple of the
// positional arguments builds, without the parser and the tuple.
std::shared_ptr<Por::Construction::Unit> UnitFromOneValue(FlatFactory& flat, Por::Construction::UnitFactory& factory,
                                                          PyObject* value) {
  std::shared_ptr<IntegerUnitBuilder> integers;
  try {
    integers = flat.IntegerBuilderForMode(bp::object());
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kParseTag, error);
  }
  ConversionFactory made(factory, value);
  UnitPtr unit;
  try {
    unit = AdaptiveUnitBuilder(*integers, flat, made.Get(), made.Arena())
               .BuildOnly(bp::object(bp::handle<>(bp::borrowed(value))));
  } catch (const Common::Error& error) {
    throw ArgParse::MakeArgumentError(VELRUN_TAG(39), "Unit", "value", kUnitValueTakes, value, error);
  }
  return made.Share(std::move(unit));
}

}  // namespace

const ArgParse::Signature& UnitArgumentsSignature() { return ArgParse::Declared<UnitArguments>().signature; }

std::shared_ptr<Por::Construction::Unit> UnitFromCallArguments(FlatFactory& flat,
                                                                Por::Construction::UnitFactory& factory,
                                                                PyObject* const* args, Py_ssize_t nargs,
                                                                PyObject* kwnames) {
  // Unit(binary=...) alone, the call of scripts that read stored units, needs no parser.
  if (nargs == 0 && kwnames != nullptr && PyTuple_GET_SIZE(kwnames) == 1) {
    static PyObject* const binary = PyUnicode_InternFromString("binary");  // kept for the process
    PyObject* name = PyTuple_GET_ITEM(kwnames, 0);
    if (name == binary || (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "binary") == 0)) {
      try {
        return UnitFromBytes(args[0], factory);
      } catch (const Common::Error& error) {
        const UnitArguments& a = ArgParse::Declared<UnitArguments>();
        throw a.signature.ArgumentError(VELRUN_TAG(41), a.binary, args[0], error);
      }
    }
  }
  if (nargs == 1 && kwnames == nullptr) return UnitFromOneValue(flat, factory, args[0]);
  ArgParse::Values values;
  try {
    ArgParse::Declared<UnitArguments>().signature.Parse(args, nargs, kwnames, values);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kParseTag, error);
  }
  return UnitFromValues(flat, factory, values);
}

std::shared_ptr<Por::Construction::Unit> UnitFromCallArguments(FlatFactory& flat,
                                                                Por::Construction::UnitFactory& factory,
                                                                const bp::tuple& args, const bp::dict& kwargs) {
  ArgParse::Values values;
  try {
    ArgParse::Declared<UnitArguments>().signature.Parse(args, kwargs, values);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kParseTag, error);
  }
  return UnitFromValues(flat, factory, values);
}

UnitPtr ObjectToUnit(Common::LineTag tag, const bp::object& value) {
  if (value.is_none()) throw TypedError(tag, kErrorUnitCast, Common::Msg::PyUnitCast, value);
  try {
    RuntimeHolder runtime(tag);
    Por::Construction::UnitFactory& factory = *runtime.GetUnitFactory();
    if (IsUnitObject(value)) return Por::Util::CopyUnit(bp::extract<const Unit&>(value)().GetUnit(), factory);
    // As the construction with the value as its positional arguments (a tuple as they stand) and
    // no keywords: the default int mode, no traits.
    FlatFactory& flat = runtime.GetFlatFactory();
    ConversionFactory made(factory, value.ptr());
    const std::shared_ptr<IntegerUnitBuilder> integers = flat.IntegerBuilderForMode(bp::object());
    AdaptiveUnitBuilder adaptive(*integers, flat, made.Get(), made.Arena());
    return adaptive.Build(value);
  } catch (const Common::Error& error) {
    Common::Error cast = TypedError(tag, kErrorUnitCast, Common::Msg::PyUnitCast, value);
    cast.SetCause(error);
    throw cast;
  }
}

UnitPtr ObjectToUnitOrNull(Common::LineTag tag, const bp::object& value) {
  return value.is_none() ? nullptr : ObjectToUnit(tag, value);
}

UnitHandle ObjectToUnitHandle(Common::LineTag tag, const bp::object& value, const UnitMonitorRecord& record) {
  return UnitHandle(ObjectToUnit(tag, value), record);
}

UnitHandle ObjectToUnitHandleOrNull(Common::LineTag tag, const bp::object& value, const UnitMonitorRecord& record) {
  return value.is_none() ? UnitHandle() : ObjectToUnitHandle(tag, value, record);
}

}  // namespace PyBind
