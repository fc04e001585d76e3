#include "pybind/units/python_to_unit.h"

#include <Python.h>

#include <boost/python/extract.hpp>

#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/text.h"
#include "por/limits.h"
#include "por/util/arrays.h"
#include "por/util/binary_data.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/blob.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/error_api.h"
#include "pybind/runtime/guid.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/unit_class.h"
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

class UnitBuilder : public Common::NonCopyable {
 public:
  virtual UnitPtr Build(const bp::object& value) = 0;
};

// Native values, lists, dicts, tuple forms and "to_unit" objects. Each level of nesting (element,
// property value, trait value) is one level deeper; deeper than the unit model accepts fails.
class AdaptiveUnitBuilder final : public UnitBuilder {
 public:
  AdaptiveUnitBuilder(std::shared_ptr<IntegerUnitBuilder> integers, FlatFactory& flat,
                      Por::Construction::UnitFactory& factory, uint32_t level = 1)
      : integers_(std::move(integers)), flat_(flat), factory_(factory), level_(level) {}

  UnitPtr Build(const bp::object& value) override {
    if (level_ > Por::kMaxUnitNesting) {
      throw Common::Error::CreateWithText(
          VELRUN_TAG(1), kErrorInvalidArgument,
          FormatMessage(Common::Msg::PyValueTooDeep, {Common::DecimalWText(Por::kMaxUnitNesting)}));
    }
    return IsTuple(value.ptr()) ? BuildFromTuple(bp::tuple(value)) : BuildFromValue(value);
  }

  void ApplyTraits(Por::Construction::Unit& unit, const bp::object& traits) {
    const uint32_t count = Length(VELRUN_TAG(2), traits);
    for (uint32_t i = 0; i < count; ++i) {
      bp::object item = ConvertPythonErrors(VELRUN_TAG(3), [&] { return ItemAt(traits, i); });
      bp::tuple pair = ConvertPythonErrors(VELRUN_TAG(4), [&] { return bp::extract<bp::tuple>(item)(); });
      CheckLengthEqual(VELRUN_TAG(5), pair, 2);
      Por::NameRef name(NarrowName(VELRUN_TAG(6), ToWString(VELRUN_TAG(7), pair[0])));
      Por::Util::AddTrait(unit, name, Deeper().Build(pair[1]), factory_);
    }
  }

 private:
  AdaptiveUnitBuilder Deeper() { return AdaptiveUnitBuilder(integers_, flat_, factory_, level_ + 1); }

  UnitPtr BuildFromValue(const bp::object& value) {
    PyObject* o = value.ptr();
    if (IsNone(o)) return factory_.CreateNil();
    if (IsFalse(o)) return factory_.CreateBoolean(false);
    if (IsTrue(o)) return factory_.CreateBoolean(true);
    if (IsInt(o)) return integers_->Build(value);
    if (IsFloat(o)) return factory_.CreateDouble(ExtractDouble(VELRUN_TAG(8), value));
    if (IsText(o)) return factory_.CreateString(ToWString(VELRUN_TAG(9), value));
    if (IsBlob(value)) return factory_.CreateBlob(bp::extract<const Blob&>(value)().content);
    if (IsErrorObject(VELRUN_TAG(10), value)) return factory_.CreateError(bp::extract<const Error&>(value)().error);
    if (IsGuidObject(VELRUN_TAG(11), value)) return factory_.CreateGuid(ExtractGuid(VELRUN_TAG(12), value));
    if (IsList(o)) return BuildArray(value);
    if (IsDict(o)) return BuildComposite(value);
    if (IsUnitObject(value)) return Por::Util::CopyUnit(bp::extract<const Unit&>(value)().GetUnit(), factory_);
    if (HasCallableAttr(VELRUN_TAG(13), value, "to_unit")) return BuildByCoercion(value);
    throw TypedError(VELRUN_TAG(14), kErrorNoUnitCoercion, Common::Msg::PyNoUnitCoercion, value);
  }

  UnitPtr BuildByCoercion(const bp::object& value) {
    try {
      bp::object result = ConvertPythonErrors(VELRUN_TAG(15), [&] { return value.attr("to_unit")(); });
      const Unit& unit = ConvertPythonErrors(VELRUN_TAG(16), [&]() -> const Unit& {
        return bp::extract<const Unit&>(result)();
      });
      return Por::Util::CopyUnit(unit.GetUnit(), factory_);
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
    UnitPtr unit;
    if (IsList(first.ptr())) {
      unit = BuildArray(first);
    } else if (IsDict(first.ptr())) {
      unit = BuildComposite(first);
    } else if (typed) {
      unit = BuildTyped(first, tuple[1]);
    } else {
      unit = BuildFromValue(first);
    }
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
        return factory_.CreateString(ToWString(VELRUN_TAG(24), value));
      case kFlatError:
        // None is refused like the other values a type does not accept.
        if (IsNone(o)) ThrowInvalidArgument(VELRUN_TAG(25));
        return factory_.CreateError(ConvertPythonErrors(VELRUN_TAG(26), [&] {
          return bp::extract<const Error&>(value)().error;
        }));
      default:
        if (id >= kFlatByte && id <= kFlatSQWord) return flat_.IntegerBuilderById(id)->Build(value);
        ThrowInvalidArgument(VELRUN_TAG(27));
    }
  }

  UnitPtr BuildArray(const bp::object& list) {
    UnitPtr array = factory_.CreateArray();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
      bp::object item(bp::handle<>(bp::borrowed(PyList_GET_ITEM(list.ptr(), i))));
      Por::Util::AppendArrayElement(*array, Deeper().Build(item));
    }
    return array;
  }

  UnitPtr BuildComposite(const bp::object& dict) {
    UnitPtr composite = factory_.CreateComposite();
    for (const auto& entry : DictToWStringMap(VELRUN_TAG(28), dict)) {
      Por::NameRef name(NarrowName(VELRUN_TAG(29), entry.first));
      Por::Util::AddProperty(*composite, name, Deeper().Build(entry.second), factory_);
    }
    return composite;
  }

  std::shared_ptr<IntegerUnitBuilder> integers_;
  FlatFactory& flat_;
  Por::Construction::UnitFactory& factory_;
  uint32_t level_;
};

class UnitFromBlobBuilder final : public UnitBuilder {
 public:
  explicit UnitFromBlobBuilder(Por::Construction::UnitFactory& factory) : factory_(factory) {}
  UnitPtr Build(const bp::object& value) override {
    std::vector<uint8_t> bytes = BytesToBlob(VELRUN_TAG(30), value);
    if (bytes.empty()) ThrowInvalidArgument(VELRUN_TAG(31));
    return Por::Util::ReadBinaryData(bytes.data(), bytes.size(), factory_);
  }

 private:
  Por::Construction::UnitFactory& factory_;
};

// Flat record lists are read by the flat record bridge; until it exists "flat" is refused.
class UnitFromFlatBuilder final : public UnitBuilder {
 public:
  UnitPtr Build(const bp::object&) override { ThrowInvalidArgument(VELRUN_TAG(32)); }
};

}  // namespace

UnitPtr UnitFromCallArguments(FlatFactory& flat, Por::Construction::UnitFactory& factory, const bp::tuple& args,
                              const bp::dict& kwargs) {
  constexpr Common::LineTag kParseTag = VELRUN_TAG(33);
  std::shared_ptr<IntegerUnitBuilder> integers;
  std::unique_ptr<UnitBuilder> builder;
  bp::object source;
  bp::object traits;
  try {
    integers = flat.IntegerBuilderForMode(bp::object());
    std::shared_ptr<ArgParse::Parser> parser = ArgParse::CreateParser(kParseTag);
    std::shared_ptr<ArgParse::ArgumentGroup> group = parser->AddGroup(ArgParse::kOptional);
    std::shared_ptr<ArgParse::Argument> traits_arg = parser->AddKeywordArgument("traits", ArgParse::kOptional);
    std::shared_ptr<ArgParse::Argument> mode_arg = parser->AddKeywordArgument("intmode", ArgParse::kOptional);
    std::shared_ptr<ArgParse::Argument> flat_arg = group->AddKeywordArgument("flat");
    std::shared_ptr<ArgParse::Argument> binary_arg = group->AddKeywordArgument("binary");
    std::shared_ptr<ArgParse::Argument> value_arg = group->AddRestArgument("value");
    parser->Parse(args, kwargs);
    if (mode_arg->IsGiven()) integers = flat.IntegerBuilderForMode(mode_arg->GetValue());
    if (flat_arg->IsGiven()) {
      builder = std::make_unique<UnitFromFlatBuilder>();
      source = flat_arg->GetValue();
    } else if (binary_arg->IsGiven()) {
      builder = std::make_unique<UnitFromBlobBuilder>(factory);
      source = binary_arg->GetValue();
    } else {
      source = value_arg->IsGiven() ? value_arg->GetValue() : bp::object(bp::tuple());
    }
    traits = traits_arg->GetValue();
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kParseTag, error);
  }
  AdaptiveUnitBuilder adaptive(integers, flat, factory);
  UnitPtr unit = builder != nullptr ? builder->Build(source) : adaptive.Build(source);
  if (!traits.is_none()) adaptive.ApplyTraits(*unit, traits);
  return unit;
}

UnitPtr ObjectToUnit(Common::LineTag tag, const bp::object& value) {
  if (value.is_none()) throw TypedError(tag, kErrorUnitCast, Common::Msg::PyUnitCast, value);
  try {
    RuntimeHolder runtime(tag);
    Por::Construction::UnitFactory& factory = *runtime.GetUnitFactory();
    if (IsUnitObject(value)) return Por::Util::CopyUnit(bp::extract<const Unit&>(value)().GetUnit(), factory);
    bp::tuple args = IsTuple(value.ptr()) ? bp::tuple(value) : bp::make_tuple(value);
    return UnitFromCallArguments(runtime.GetFlatFactory(), factory, args, bp::dict());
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
