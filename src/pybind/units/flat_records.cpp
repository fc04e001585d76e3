#include "pybind/units/flat_records.h"

#include <Python.h>

#include <boost/python/extract.hpp>
#include <boost/python/list.hpp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/base64.h"
#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "por/flat/value_text.h"
#include "por/flat/value_type.h"
#include "por/limits.h"
#include "por/util/arrays.h"
#include "por/util/binary_data.h"
#include "por/util/copy_unit.h"
#include "por/util/value_access.h"
#include "pybind/runtime/blob.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/error_api.h"
#include "pybind/runtime/error_translation.h"
#include "pybind/runtime/guid.h"
#include "pybind/units/unit_class.h"
#include "pybind/units/unit_handle.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/units/flat_records.cpp");

namespace bp = boost::python;
namespace Flat = Por::Flat;

using UnitPtr = std::unique_ptr<Por::Construction::Unit>;

Common::Error Malformed(Common::LineTag tag, const Common::Error& cause) {
  Common::Error error = Common::Error::CreateWithText(tag, kErrorMalformedFlat,
                                                      Common::MessageCatalogue::Wide(Common::Msg::PyMalformedFlat));
  error.SetCause(cause);
  return error;
}

Common::Error UnsupportedType(Common::LineTag tag, int32_t type) {
  return Common::Error::CreateWithText(
      tag, kErrorFlatType,
      FormatMessage(Common::Msg::PyUnsupportedFlatType, {Common::WidenBytes(Common::SignedDecimalText(type))}));
}

// Record lists nest through ARRAY and COMPLEX_TRAIT values; a list that holds itself would nest
// without end.
thread_local uint32_t nested_lists = 0;

class NestingGuard {
 public:
  NestingGuard() {
    if (nested_lists >= Por::kMaxUnitNesting) {
      throw Common::Error::CreateWithText(
          VELRUN_TAG(1), kErrorInvalidArgument,
          FormatMessage(Common::Msg::PyValueTooDeep, {Common::DecimalWText(Por::kMaxUnitNesting)}));
    }
    ++nested_lists;
  }
  ~NestingGuard() { --nested_lists; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

class FlatCollectionAdapter final : public FlatCollection {
 public:
  FlatCollectionAdapter(const bp::object& records, Por::Construction::UnitFactory& factory, FlatFactory& flat)
      : records_(records), factory_(factory), flat_(flat) {}

  void Accept(FlatCollectionVisitor& visitor, FlatConstructionContext& context) override {
    try {
      NestingGuard nesting;
      PyObject* list = records_.ptr();
      if (!PyList_Check(list)) throw MakeUnexpectedTypeError(VELRUN_TAG(2), records_);
      CheckLengthAtLeast(VELRUN_TAG(3), records_, 1);
      // The size is read again each round: a conversion may run Python code that changes the list.
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        bp::object item(bp::handle<>(bp::borrowed(PyList_GET_ITEM(list, i))));
        if (!PyTuple_Check(item.ptr())) throw MakeUnexpectedTypeError(VELRUN_TAG(4), item);
        CheckLengthEqual(VELRUN_TAG(5), item, 3);
        const std::string predicate = PredicateBytes(VELRUN_TAG(6), item[0]);
        const int32_t type = flat_.IdFromObject(item[1]);
        const std::string value = MakeFlatValue(type, item[2], context, factory_, flat_);
        visitor.Visit(predicate, type, value.data(), value.size());
      }
    } catch (const Common::Error& error) {
      throw Malformed(VELRUN_TAG(7), error);
    }
  }

 private:
  bp::object records_;
  Por::Construction::UnitFactory& factory_;
  FlatFactory& flat_;
};

std::string StreamOf(const Por::View::Unit& unit) {
  std::vector<uint8_t> stream;
  Por::Util::WriteBinaryData(unit, stream);
  return std::string(stream.begin(), stream.end());
}

// A Unit's node copied, or the unit of a nested record list.
UnitPtr UnitOfObject(const bp::object& value, FlatConstructionContext& context, Por::Construction::UnitFactory& factory,
                     FlatFactory& flat) {
  if (IsUnitObject(value)) return Por::Util::CopyUnit(bp::extract<const Unit&>(value)().GetUnit(), factory);
  FlatCollectionAdapter nested(value, factory, flat);
  return context.BuildUnit(nested);
}

template <class T>
std::string IntegerText(Common::LineTag tag, const bp::object& value) {
  char buffer[Flat::kValueTextSize];
  const T v = ExtractOrThrow<T>(tag, value);
  if constexpr (std::is_signed_v<T>) return std::string(buffer, Flat::FormatSigned(buffer, v));
  return std::string(buffer, Flat::FormatUnsigned(buffer, v));
}

std::string ErrorBytes(const bp::object& value) {
  Common::Error error;
  if (IsErrorObject(VELRUN_TAG(8), value)) {
    error = bp::extract<const Error&>(value)().error;
  } else if (!value.is_none()) {
    bp::object pair = ConvertPythonErrors(VELRUN_TAG(9), [&] {
      return bp::object(bp::handle<>(PySequence_Tuple(value.ptr())));
    });
    CheckLengthEqual(VELRUN_TAG(10), pair, 2);
    std::vector<uint8_t> bytes = Common::Base64DecodeText(ToAsciiString(VELRUN_TAG(11), pair[1]));
    if (!bytes.empty()) {
      error = ConvertPythonErrors(VELRUN_TAG(12), [&] {
        return ErrorFromBinaryObject(FromBytes(bytes.data(), bytes.size()));
      });
    }
  }
  if (error.IsEmpty()) return std::string();
  std::vector<uint8_t> form = Common::Error::Serialize(error);
  return std::string(form.begin(), form.end());
}

// The value text of a number, cut to 63 bytes.
std::string NumberText(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size < 63 ? size : 63);
}

}  // namespace

std::string PredicateBytes(Common::LineTag tag, const bp::object& text) {
  if (PyBytes_Check(text.ptr())) return std::string(PyBytes_AS_STRING(text.ptr()), PyBytes_GET_SIZE(text.ptr()));
  return NarrowName(tag, ToWString(tag, text));
}

bp::object PredicateToPython(const std::string& text) {
  return bp::object(bp::handle<>(PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr)));
}

UnitPtr UnitFromFlatCollection(const bp::object& records, Por::Construction::UnitFactory& factory, FlatFactory& flat) {
  FlatCollectionAdapter adapter(records, factory, flat);
  return flat.BuildUnit(adapter);
}

std::string MakeFlatValue(int32_t type, const bp::object& value, FlatConstructionContext& context,
                          Por::Construction::UnitFactory& factory, FlatFactory& flat) {
  const int32_t base = type >= Flat::kItemNil && type <= Flat::kItemError ? type - Flat::kItemOffset : type;
  switch (type == Flat::kItemArray ? Flat::kItemArray : base) {
    case Flat::kNil:
    case Flat::kEmptyComposite:
      return std::string();
    case Flat::kBool:
      return ExtractOrThrow<bool>(VELRUN_TAG(20), value) ? "1" : "0";
    case Flat::kByte:
      return IntegerText<uint8_t>(VELRUN_TAG(21), value);
    case Flat::kSByte:
      return IntegerText<int8_t>(VELRUN_TAG(22), value);
    case Flat::kWord:
      return IntegerText<uint16_t>(VELRUN_TAG(23), value);
    case Flat::kSWord:
      return IntegerText<int16_t>(VELRUN_TAG(24), value);
    case Flat::kDWord:
      return IntegerText<uint32_t>(VELRUN_TAG(25), value);
    case Flat::kSDWord:
      return IntegerText<int32_t>(VELRUN_TAG(26), value);
    case Flat::kQWord:
      return IntegerText<uint64_t>(VELRUN_TAG(27), value);
    case Flat::kSQWord:
      return IntegerText<int64_t>(VELRUN_TAG(28), value);
    case Flat::kDouble: {
      char buffer[Flat::kValueTextSize];
      return std::string(buffer, Flat::FormatDouble(buffer, ExtractDouble(VELRUN_TAG(29), value)));
    }
    case Flat::kBlob: {
      if (IsBlob(value)) {
        const std::vector<uint8_t>& content = bp::extract<const Blob&>(value)().content;
        return std::string(content.begin(), content.end());
      }
      // Text that is no valid base64 gives no bytes.
      std::vector<uint8_t> bytes = Common::Base64DecodeText(ToAsciiString(VELRUN_TAG(30), value));
      return std::string(bytes.begin(), bytes.end());
    }
    case Flat::kGuid: {
      char buffer[Flat::kValueTextSize];
      return std::string(buffer, Flat::FormatGuid(buffer, ExtractGuid(VELRUN_TAG(31), value)));
    }
    case Flat::kString: {
      std::string utf8;
      Flat::StringToUtf8(ToWString(VELRUN_TAG(32), value), utf8);
      return utf8;
    }
    case Flat::kError:
      return ErrorBytes(value);
    case Flat::kArray: {
      if (type != Flat::kArray) break;
      if (!PyList_Check(value.ptr())) throw MakeUnexpectedTypeError(VELRUN_TAG(33), value);
      UnitPtr array = factory.CreateArray();
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value.ptr()); ++i) {
        bp::object item(bp::handle<>(bp::borrowed(PyList_GET_ITEM(value.ptr(), i))));
        Por::Util::AppendArrayElement(*array, UnitOfObject(item, context, factory, flat));
      }
      return StreamOf(*array);
    }
    case Flat::kComplexTrait:
      return StreamOf(*UnitOfObject(value, context, factory, flat));
    case Flat::kItemArray:
      return StreamOf(*factory.CreateArray());
    default:
      break;
  }
  throw UnsupportedType(VELRUN_TAG(35), type);
}

bp::object DecodeFlatValue(int32_t type, const void* data, size_t size, const UnitMonitorRecord& record,
                           Por::Construction::UnitFactory& factory) {
  const int32_t base = type >= Flat::kItemNil && type <= Flat::kItemError ? type - Flat::kItemOffset : type;
  const auto* bytes = static_cast<const uint8_t*>(data);
  switch (type == Flat::kItemArray ? Flat::kItemArray : base) {
    case Flat::kNil:
    case Flat::kEmptyComposite:
      return None();
    case Flat::kBool:
      return FromBool(std::strtoull(NumberText(data, size).c_str(), nullptr, 10) != 0);
    case Flat::kByte:
      return FromUInt8(static_cast<uint8_t>(std::strtoull(NumberText(data, size).c_str(), nullptr, 10)));
    case Flat::kSByte:
      return FromInt8(static_cast<int8_t>(std::strtoll(NumberText(data, size).c_str(), nullptr, 10)));
    case Flat::kWord:
      return FromUInt16(static_cast<uint16_t>(std::strtoull(NumberText(data, size).c_str(), nullptr, 10)));
    case Flat::kSWord:
      return FromInt16(static_cast<int16_t>(std::strtoll(NumberText(data, size).c_str(), nullptr, 10)));
    case Flat::kDWord:
      return FromUInt32(static_cast<uint32_t>(std::strtoull(NumberText(data, size).c_str(), nullptr, 10)));
    case Flat::kSDWord:
      return FromInt32(static_cast<int32_t>(std::strtoll(NumberText(data, size).c_str(), nullptr, 10)));
    case Flat::kQWord:
      return FromUInt64(std::strtoull(NumberText(data, size).c_str(), nullptr, 10));
    case Flat::kSQWord:
      return FromInt64(std::strtoll(NumberText(data, size).c_str(), nullptr, 10));
    case Flat::kDouble: {
      const std::string text = NumberText(data, size);
      double value = 0.0;
      if (!Flat::ReadDoubleText(text.data(), text.size(), value)) value = 0.0;
      return FromDouble(value);
    }
    case Flat::kBlob:
      return FromAsciiString(Common::Base64EncodeText(bytes, size));
    case Flat::kGuid: {
      Common::Guid guid;
      Common::Guid::Parse(guid, NumberText(data, size).c_str());
      return GuidToPython(guid);
    }
    case Flat::kString:
      return FromWString(Flat::Utf8ToString(static_cast<const char*>(data), size));
    case Flat::kError:
      return bp::object(Error(size == 0 ? Common::Error() : Common::Error::Deserialize(bytes, size)));
    case Flat::kArray: {
      if (type != Flat::kArray) break;
      UnitPtr array = Por::Util::ReadBinaryData(bytes, size, factory);
      if (!Por::Util::IsArray(*array)) throw Unit::MakeTypeError(*array);
      const uint32_t count = Por::Util::GetArraySize(*array);
      bp::list units;
      for (uint32_t i = 0; i < count; ++i) {
        units.append(Unit(UnitHandle(Por::Util::CopyUnit(*Por::Util::GetArrayElement(*array, i), factory), record)));
      }
      return std::move(units);
    }
    case Flat::kComplexTrait:
      return bp::object(Unit(UnitHandle(Por::Util::ReadBinaryData(bytes, size, factory), record)));
    case Flat::kItemArray:
      return bp::list();
    default:
      break;
  }
  throw UnsupportedType(VELRUN_TAG(40), type);
}

namespace {

class RecordsBuilder final : public FlatConsumer {
 public:
  RecordsBuilder(const UnitMonitorRecord& record, FlatProcessor& processor, Por::Construction::UnitFactory& factory,
                 FlatFactory& flat)
      : record_(record), processor_(processor), factory_(factory), flat_(flat) {}

  bool Consume(const Flat::Tuple& tuple, FlatContext& context) override {
    RecordVisitor visitor(*this, context);
    tuple.Accept(visitor);
    return processor_.Process(visitor.predicate, visitor.type, visitor.value);
  }

 private:
  struct RecordVisitor final : Flat::NullTupleVisitor {
    RecordVisitor(RecordsBuilder& owner, FlatContext& context) : owner(owner), context(context) {}
    void Predicate(const Flat::TuplePredicate& p) override { predicate = PredicateToPython(context.InternPredicate(p)); }
    void Value(int t, const void* data, size_t size) override {
      type = owner.flat_.InfoById(t);
      value = DecodeFlatValue(t, data, size, owner.record_, owner.factory_);
    }
    RecordsBuilder& owner;
    FlatContext& context;
    bp::object predicate, type, value;
  };

  const UnitMonitorRecord& record_;
  FlatProcessor& processor_;
  Por::Construction::UnitFactory& factory_;
  FlatFactory& flat_;
};

}  // namespace

void FlattenUnitToProcessor(const UnitMonitorRecord& record, const Por::View::Unit& unit, FlatProcessor& processor,
                            Por::Construction::UnitFactory& factory, FlatFactory& flat) {
  RecordsBuilder builder(record, processor, factory, flat);
  flat.Flatten(unit, builder);
}

}  // namespace PyBind
