#include "pybind/units/flat_factory.h"

#include <boost/python/class.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/scope.hpp>
#include <vector>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "por/flat/traveller.h"
#include "por/flat/unit_tuples.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/integer_builders.h"
#include "pycommon/python_errors.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/units/flat_factory.cpp");

namespace bp = boost::python;

struct TypeRow {
  int32_t id;
  const char* attribute;
  const char* name;
};

// In the order the constants are set: COMPLEX_TRAIT (17) comes before EMPTY_COMPOSITE (16).
constexpr TypeRow kTypeTable[] = {
    {0, "NIL", "nil"},
    {1, "BOOL", "bool"},
    {2, "BYTE", "byte"},
    {3, "SBYTE", "sbyte"},
    {4, "WORD", "word"},
    {5, "SWORD", "sword"},
    {6, "DWORD", "dword"},
    {7, "SDWORD", "sdword"},
    {8, "QWORD", "qword"},
    {9, "SQWORD", "sqword"},
    {10, "DOUBLE", "double"},
    {11, "BLOB", "blob"},
    {12, "GUID", "guid"},
    {13, "STRING", "string"},
    {14, "ERROR", "error"},
    {15, "ARRAY", "array"},
    {17, "COMPLEX_TRAIT", "complex_trait"},
    {16, "EMPTY_COMPOSITE", "empty_composite"},
    {18, "ITEM_NIL", "item_nil"},
    {19, "ITEM_BOOL", "item_bool"},
    {20, "ITEM_BYTE", "item_byte"},
    {21, "ITEM_SBYTE", "item_sbyte"},
    {22, "ITEM_WORD", "item_word"},
    {23, "ITEM_SWORD", "item_sword"},
    {24, "ITEM_DWORD", "item_dword"},
    {25, "ITEM_SDWORD", "item_sdword"},
    {26, "ITEM_QWORD", "item_qword"},
    {27, "ITEM_SQWORD", "item_sqword"},
    {28, "ITEM_DOUBLE", "item_double"},
    {29, "ITEM_BLOB", "item_blob"},
    {30, "ITEM_GUID", "item_guid"},
    {31, "ITEM_STRING", "item_string"},
    {32, "ITEM_ERROR", "item_error"},
    {33, "ITEM_ARRAY", "item_array"},
};

Common::Error UnsupportedType(Common::LineTag tag, const Common::WString& what) {
  return Common::Error::CreateWithText(tag, kErrorFlatType, FormatMessage(Common::Msg::PyUnsupportedFlatType, {what}));
}

bp::object FlatTypeInfoStr(const FlatTypeInfo& self) {
  RuntimeHolder runtime(VELRUN_TAG(1));
  return FromAsciiString(runtime.GetFlatFactory().NameById(self.GetId()));
}

// The constant that names the type: velrun.plain.DWORD.
bp::object FlatTypeInfoRepr(const FlatTypeInfo& self) {
  for (const TypeRow& row : kTypeTable)
    if (row.id == self.GetId()) return FromAsciiString(std::string("velrun.plain.") + row.attribute);
  return FromAsciiString("<velrun.plain.FlatTypeInfo " + std::to_string(self.GetId()) + ">");
}

Common::Error InvalidIntMode(Common::LineTag tag, const Common::Error& cause) {
  Common::Error error = Common::Error::CreateWithText(tag, kErrorIntMode,
                                                      Common::MessageCatalogue::Wide(Common::Msg::PyInvalidIntMode));
  error.SetCause(cause);
  return error;
}

// Hands the producer's tuples to a consumer, with predicates interned in the factory's dictionary.
class DelegatingFlatProcessor final : public Por::Flat::NullTupleProcessor, public FlatContext {
 public:
  DelegatingFlatProcessor(FlatConsumer& consumer, Por::Flat::PredicateDictionary& dictionary)
      : consumer_(consumer), dictionary_(dictionary) {}
  bool Process(const Por::Flat::Tuple& tuple) override { return consumer_.Consume(tuple, *this); }
  const std::string& InternPredicate(const Por::Flat::TuplePredicate& predicate) override {
    return dictionary_.Render(predicate);
  }

 private:
  FlatConsumer& consumer_;
  Por::Flat::PredicateDictionary& dictionary_;
};

class DelegatingVisitor final : public FlatCollectionVisitor {
 public:
  explicit DelegatingVisitor(Por::Flat::Traveller& traveller) : traveller_(traveller) {}
  void Visit(const std::string& predicate, int32_t type, const void* data, size_t size) override {
    traveller_.Process(Por::Flat::FlatRecordTuple(predicate, type, data, size));
  }

 private:
  Por::Flat::Traveller& traveller_;
};

// Keeps the last unit handed to it.
class UnitHolder final : public Por::ItemProcessor<std::unique_ptr<Por::Construction::Unit>> {
 public:
  bool Process(std::unique_ptr<Por::Construction::Unit>& unit) override {
    unit_ = std::move(unit);
    return false;
  }
  std::unique_ptr<Por::Construction::Unit> Take() { return std::move(unit_); }

 private:
  std::unique_ptr<Por::Construction::Unit> unit_;
};

// Builds the unit of a collection, and of the collections nested in its values, through one
// dictionary and unit factory (the caller holds the factory's lock).
class UnitBuilder final : public FlatConstructionContext {
 public:
  UnitBuilder(Por::Flat::PredicateDictionary& dictionary, Por::Construction::UnitFactory& factory)
      : dictionary_(dictionary), factory_(factory) {}

  std::unique_ptr<Por::Construction::Unit> BuildUnit(FlatCollection& collection) override {
    UnitHolder holder;
    std::unique_ptr<Por::Flat::Traveller> traveller = Por::Flat::Traveller::Create(holder, dictionary_, factory_);
    DelegatingVisitor visitor(*traveller);
    collection.Accept(visitor, *this);
    traveller->Finish();
    std::unique_ptr<Por::Construction::Unit> unit = holder.Take();
    if (unit == nullptr) throw MakeErrorWithTraceLevel(VELRUN_TAG(15), Common::WString());
    return unit;
  }

 private:
  Por::Flat::PredicateDictionary& dictionary_;
  Por::Construction::UnitFactory& factory_;
};

}  // namespace

class FlatFactoryBase::SupportedTypes final : public FlatTypesCollection {
 public:
  explicit SupportedTypes(ScopeClass<ScopePlain>& plain) {
    for (const TypeRow& row : kTypeTable) {
      bp::object info(std::make_shared<FlatTypeInfo>(row.id));
      types_[row.id] = {row.name, info};
      plain.attr(row.attribute) = info;
    }
    // Ids are small: every unit's type is looked up by its id when a script reads the unit.
    by_id_.resize(static_cast<size_t>(types_.rbegin()->first) + 1);
    for (const auto& entry : types_) by_id_[static_cast<size_t>(entry.first)] = &entry.second;
  }

  bp::object InfoById(int32_t id) override { return Find(id, VELRUN_TAG(2)).second; }
  const std::string& NameById(int32_t id) override { return Find(id, VELRUN_TAG(3)).first; }
  int32_t IdByName(const std::string& name) override {
    for (const auto& entry : types_) {
      if (entry.second.first == name) return entry.first;
    }
    throw UnsupportedType(VELRUN_TAG(4), Common::WidenBytes(name));
  }

 private:
  using Type = std::pair<std::string, bp::object>;

  const Type& Find(int32_t id, Common::LineTag tag) {
    const Type* type = id >= 0 && static_cast<size_t>(id) < by_id_.size() ? by_id_[static_cast<size_t>(id)] : nullptr;
    if (type == nullptr) throw UnsupportedType(tag, Common::WidenBytes(Common::SignedDecimalText(id)));
    return *type;
  }

  std::map<int32_t, Type> types_;
  std::vector<const Type*> by_id_;  // the entries of types_ by id, null for the ids between
};

bp::object ThrowingFlatTypesCollection::InfoById(int32_t id) {
  throw UnsupportedType(VELRUN_TAG(5), Common::WidenBytes(Common::SignedDecimalText(id)));
}

const std::string& ThrowingFlatTypesCollection::NameById(int32_t id) {
  throw UnsupportedType(VELRUN_TAG(6), Common::WidenBytes(Common::SignedDecimalText(id)));
}

int32_t ThrowingFlatTypesCollection::IdByName(const std::string& name) {
  throw UnsupportedType(VELRUN_TAG(7), Common::WidenBytes(name));
}

FlatFactoryBase::FlatFactoryBase(ScopeClass<ScopePlain>& plain, Por::Construction::UnitFactory& factory)
    : factory_(factory), types_(&throwing_) {
  {
    bp::scope in_plain(plain);
    bp::object info = bp::class_<FlatTypeInfo, std::shared_ptr<FlatTypeInfo>, boost::noncopyable>(
        "FlatTypeInfo", "A flat value type: the constants NIL ... ITEM_ARRAY of this scope.", bp::no_init);
    DefMethod<Method<&FlatTypeInfoStr>>(info, "__str__", {"", "The type's lower-case name."});
    DefMethod<Method<&FlatTypeInfoRepr>>(info, "__repr__", {"", "The constant of the type: velrun.plain.DWORD."});
  }
  table_ = std::make_unique<SupportedTypes>(plain);
  types_ = table_.get();
  FillIntegerBuilders(integer_builders_, factory_);
  for (const auto& [id, builder] : integer_builders_) integer_builders_by_id_[id] = builder;
}

FlatFactoryBase::~FlatFactoryBase() {
  for (std::shared_ptr<IntegerUnitBuilder>& builder : integer_builders_by_id_) builder.reset();
  integer_builders_.clear();
  table_.reset();
}

void FlatFactoryBase::Clear() {
  types_ = &throwing_;
  table_.reset();
}

int32_t FlatFactoryBase::IdFromObject(const bp::object& value) {
  if (IsInstanceOfRegistered<FlatTypeInfo>(VELRUN_TAG(8), value))
    return bp::extract<const FlatTypeInfo&>(value)().GetId();
  return types_->IdByName(ToAsciiString(VELRUN_TAG(9), value));
}

void FlatFactoryBase::Flatten(const Por::View::Unit& unit, FlatConsumer& consumer) {
  Common::CriticalSection::ScopedLock hold(&lock_);
  DelegatingFlatProcessor processor(consumer, dictionary_);
  Por::Flat::ProduceUnitTuples(unit, Common::Guid(), processor, dictionary_);
}

std::unique_ptr<Por::Construction::Unit> FlatFactoryBase::BuildUnit(FlatCollection& collection) {
  Common::CriticalSection::ScopedLock hold(&lock_);
  UnitBuilder builder(dictionary_, factory_);
  return builder.BuildUnit(collection);
}

const std::string& FlatFactoryBase::InternPredicate(const Por::Flat::TuplePredicate& predicate) {
  Common::CriticalSection::ScopedLock hold(&lock_);
  return dictionary_.Render(predicate);
}

const Por::Flat::PredicateToken& FlatFactoryBase::PropertyPredicate(const Common::WString& name) {
  Por::NameRef narrow(NarrowName(VELRUN_TAG(10), name));
  Common::CriticalSection::ScopedLock hold(&lock_);
  return dictionary_.PropertyToken(narrow);
}

const Por::Flat::PredicateToken& FlatFactoryBase::TraitPredicate(const Common::WString& name) {
  Por::NameRef narrow(NarrowName(VELRUN_TAG(11), name));
  Common::CriticalSection::ScopedLock hold(&lock_);
  return dictionary_.TraitToken(narrow);
}

std::shared_ptr<IntegerUnitBuilder> FlatFactoryBase::IntegerBuilderById(int32_t id) {
  if (id >= 0 && id <= kFlatItemSQWord && integer_builders_by_id_[id] != nullptr) return integer_builders_by_id_[id];
  try {
    auto it = integer_builders_.find(id);
    if (it == integer_builders_.end()) {
      throw Common::Error::CreateWithText(
          VELRUN_TAG(12), kErrorIntegerType,
          FormatMessage(Common::Msg::PyIntegerTypeUnsupported, {Common::WidenBytes(NameById(id))}));
    }
    return it->second;
  } catch (const Common::Error& error) {
    throw InvalidIntMode(VELRUN_TAG(13), error);
  }
}

std::shared_ptr<IntegerUnitBuilder> FlatFactoryBase::IntegerBuilderForMode(const bp::object& mode) {
  int32_t id = default_int_mode_;
  if (!mode.is_none()) {
    try {
      id = IdFromObject(mode);
    } catch (const Common::Error& error) {
      throw InvalidIntMode(VELRUN_TAG(14), error);
    }
  }
  return IntegerBuilderById(id);
}

std::string NarrowName(Common::LineTag tag, const Common::WString& name) {
  std::string narrow;
  narrow.reserve(name.size());
  for (Common::WChar c : name) {
    if (c > 0xFF) {
      throw Common::Error::CreateWithText(tag, kErrorInvalidArgument,
                                          FormatMessage(Common::Msg::PyNameOutOfRange, {name}));
    }
    narrow.push_back(static_cast<char>(c));
  }
  return narrow;
}

}  // namespace PyBind
