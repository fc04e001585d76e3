#include "por/flat/unit_tuples.h"

#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/trace.h"
#include "por/flat/unit_stream.h"
#include "por/flat/value_text.h"
#include "por/flat/value_type.h"
#include "por/module_error.h"
#include "por/flat/tuple_predicate.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/value_type_index.h"
#include "por/visitors.h"

namespace Por {
namespace Flat {

namespace {
constexpr uint32_t kFileTag = Common::FileTag("por/flat/unit_tuples.cpp");

// Level of the trace of duplicate Searchable elements.
constexpr int32_t kDuplicateTraceLevel = 3;

const NameRef kSearchable("Searchable");

// Buffers reused from tuple to tuple: a tuple's value is handed over before the next one is made.
struct Scratch {
  char number[kValueTextSize];
  std::string text;
  std::vector<uint8_t> bytes;
};

// A tuple over parts that live during one Process call.
class ProducedTuple final : public Tuple {
 public:
  ProducedTuple(const Common::Guid& subject, const TuplePredicate& predicate, int type, const void* data,
                size_t size)
      : subject_(subject), predicate_(predicate), type_(type), data_(data), size_(size) {}
  void VisitSubject(TupleVisitor& visitor) const override { visitor.Subject(subject_); }
  void VisitPredicate(TupleVisitor& visitor) const override { visitor.Predicate(predicate_); }
  void VisitValue(TupleVisitor& visitor) const override {
    visitor.Value(type_, data_, size_);
  }

 private:
  const Common::Guid& subject_;
  const TuplePredicate& predicate_;
  int type_;
  const void* data_;
  size_t size_;
};

// The code and bytes of one value. Arrays and composites have none: they only note their kind.
class ValueDescription {
 public:
  explicit ValueDescription(Scratch& scratch) : scratch_(scratch) {}

  void operator()(const View::NilValue&) { Set(kNil, nullptr, 0); }
  void operator()(const View::ScalarValue<bool>& value) {
    scratch_.number[0] = value.Get() ? '1' : '0';
    Set(kBool, scratch_.number, 1);
  }
  template <class T>
  void operator()(const View::ScalarValue<T>& value) {
    static_assert(std::is_integral<T>::value, "integers only");
    const size_t size = std::is_signed<T>::value ? FormatSigned(scratch_.number, static_cast<int64_t>(value.Get()))
                                                 : FormatUnsigned(scratch_.number, static_cast<uint64_t>(value.Get()));
    Set(View::ScalarValue<T>::kTypeIndex, scratch_.number, size);
  }
  void operator()(const View::ScalarValue<double>& value) {
    Set(kDouble, scratch_.number, FormatDouble(scratch_.number, value.Get()));
  }
  void operator()(const View::ComplexValue<Blob>& value) {
    const Blob& blob = value.Get();
    Set(kBlob, blob.empty() ? nullptr : blob.data(), blob.size());
  }
  void operator()(const View::ComplexValue<Common::Guid>& value) {
    Set(kGuid, scratch_.number, FormatGuid(scratch_.number, value.Get()));
  }
  void operator()(const View::ComplexValue<Common::WString>& value) {
    StringToUtf8(value.Get(), scratch_.text);
    Set(kString, scratch_.text.data(), scratch_.text.size());
  }
  void operator()(const View::ComplexValue<Common::Error>& value) {
    const Common::Error& error = value.Get();
    if (error.IsEmpty()) {
      Set(kError, nullptr, 0);
      return;
    }
    scratch_.bytes = Common::Error::Serialize(error);
    Set(kError, scratch_.bytes.data(), scratch_.bytes.size());
  }
  void operator()(const View::ArrayValue& value) {
    type = kArray;
    array = &value;
  }
  void operator()(const View::CompositeValue& value) {
    type = kEmptyComposite;
    composite = &value;
  }

  bool IsScalar() const { return array == nullptr && composite == nullptr && type != kNoValueType; }

  int type = kNoValueType;
  const void* data = nullptr;
  size_t size = 0;
  const View::ArrayValue* array = nullptr;
  const View::CompositeValue* composite = nullptr;

 private:
  void Set(int code, const void* bytes, size_t count) {
    type = code;
    data = bytes;
    size = count;
  }

  Scratch& scratch_;
};

void Describe(const View::Unit& unit, ValueDescription& description) {
  View::Detail::UnitVisitorAdaptor<ValueDescription> adaptor(&description);
  unit.Accept(adaptor);
}

class NoTraits final : public View::Traits {
 public:
  void ForEachNamed(const NameRef&, ItemProcessor<const View::Trait>&) const override {}
  void ForEach(ItemProcessor<const View::Trait>&) const override {}
};

// An array value seen as a unit without traits.
class ArrayValueUnit final : public View::Unit {
 public:
  explicit ArrayValueUnit(const View::ArrayValue& value) : value_(value) {}
  void Accept(View::UnitReader& reader) const override { reader.VisitArray(value_); }
  const View::Traits& GetTraits() const override { return traits_; }

 private:
  const View::ArrayValue& value_;
  NoTraits traits_;
};

// The values of one Searchable array seen so far, as (code, bytes) in one buffer.
class ElementSet {
 public:
  // False when an equal value is already there.
  bool Insert(int type, const void* data, size_t size) {
    const size_t offset = bytes_.size();
    bytes_.append(static_cast<const char*>(data), size);
    if (keys_.insert(Key{type, offset, size}).second) return true;
    bytes_.resize(offset);
    return false;
  }

 private:
  struct Key {
    int type;
    size_t offset;
    size_t size;
  };
  struct KeyHash {
    const std::string* bytes;
    size_t operator()(const Key& k) const {
      return std::hash<std::string_view>()(std::string_view(bytes->data() + k.offset, k.size)) * 31 +
             static_cast<size_t>(k.type);
    }
  };
  struct KeyEqual {
    const std::string* bytes;
    bool operator()(const Key& a, const Key& b) const {
      return a.type == b.type && a.size == b.size &&
             std::memcmp(bytes->data() + a.offset, bytes->data() + b.offset, a.size) == 0;
    }
  };

  std::string bytes_;
  std::unordered_set<Key, KeyHash, KeyEqual> keys_{8, KeyHash{&bytes_}, KeyEqual{&bytes_}};
};

}  // namespace

void CheckPredicateName(const NameRef& name) {
  if (name.IsEmpty()) {
    ThrowModuleError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::FlatEmptyName);
  }
  if (HoldsEscapeSequence(name.GetText())) {
    ThrowModuleError(VELRUN_TAG(3), ErrorCode::kGeneral, Common::Msg::FlatNameHoldsEscape, name.ToWString());
  }
}

namespace {

// Refuses, before any tuple is made, a unit with a name that a predicate cannot hold. Only names
// that become predicate tokens count: properties reached through properties, and the traits of
// those units.
void CheckPredicateNames(const View::Unit& unit) {
  auto trait = MakeProcessor<const View::Trait>([](const View::Trait& t) {
    CheckPredicateName(t.GetName());
    return false;
  });
  unit.GetTraits().ForEach(trait);
  struct Properties final : View::CompositeVisitor {
    void VisitComposite(const View::CompositeValue& composite) override {
      auto each = MakeProcessor<const View::Property>([](const View::Property& property) {
        CheckPredicateName(property.GetName());
        CheckPredicateNames(property.GetUnit());
        return false;
      });
      composite.ForEach(each);
    }
  } properties;
  if (Util::GetValueTypeIndex(unit) == Type::kComposite) unit.Accept(properties);
}

// A Searchable array is produced element by element only when every element is a scalar without
// traits; any other keeps its elements exactly in one ARRAY tuple.
bool HasOnlyPlainScalars(const View::ArrayValue& array) {
  bool plain = true;
  auto each = MakeProcessor<const View::Unit>([&](const View::Unit& element) {
    plain = Util::GetValueTypeIndex(element) < Type::kArray && !Util::HasTraits(element);
    return !plain;
  });
  array.ForEach(each);
  return plain;
}

class Producer {
 public:
  Producer(const Common::Guid& subject, TupleProcessor& processor, PredicateDictionary& dictionary)
      : subject_(subject), processor_(processor), dictionary_(dictionary) {}

  // True when the processor asked to stop.
  bool Produce(const View::Unit& unit, const TuplePredicate& predicate) {
    ValueDescription value(scratch_);
    Describe(unit, value);
    if (value.composite != nullptr) {
      ProduceProperties(*value.composite, predicate);
    } else if (value.array != nullptr) {
      if (Util::HasTrait(unit, kSearchable) && HasOnlyPlainScalars(*value.array)) {
        ProduceElements(*value.array, predicate);
      } else {
        WriteUnitStream(ArrayValueUnit(*value.array), scratch_.bytes);
        Emit(predicate, kArray, scratch_.bytes.data(), scratch_.bytes.size());
      }
    } else if (value.type != kNoValueType) {
      Emit(predicate, value.type, value.data, value.size);
    }
    if (stop_) return true;
    ProduceTraits(unit, predicate);
    return stop_;
  }

 private:
  void Emit(const TuplePredicate& predicate, int type, const void* data, size_t size) {
    ProducedTuple tuple(subject_, predicate, type, size == 0 ? nullptr : data, size);
    if (processor_.Process(tuple)) stop_ = true;
  }

  void ProduceProperties(const View::CompositeValue& composite, const TuplePredicate& predicate) {
    bool any = false;
    auto each = MakeProcessor<const View::Property>([&](const View::Property& property) {
      any = true;
      CompositePredicate child(predicate, dictionary_.PropertyToken(property.GetName()));
      return Produce(property.GetUnit(), child);
    });
    composite.ForEach(each);
    if (!any) Emit(predicate, kEmptyComposite, nullptr, 0);
  }

  void ProduceElements(const View::ArrayValue& array, const TuplePredicate& predicate) {
    bool any = false;
    bool stop = false;
    ElementSet seen;
    auto each = MakeProcessor<const View::Unit>([&](const View::Unit& element) {
      any = true;
      ValueDescription value(scratch_);
      Describe(element, value);
      const int type = value.type + kItemOffset;
      if (!seen.Insert(type, value.data, value.size)) {
        TraceDuplicate(predicate);
        return false;
      }
      ProducedTuple tuple(subject_, predicate, type, value.size == 0 ? nullptr : value.data, value.size);
      if (processor_.Process(tuple)) stop = true;
      return false;
    });
    array.ForEach(each);
    if (!any) Emit(predicate, kItemArray, nullptr, 0);
    if (stop) stop_ = true;
  }

  void TraceDuplicate(const TuplePredicate& predicate) {
    Common::Error error = MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::PorSearchableDuplicates,
                                    Common::WidenBytes(dictionary_.Render(predicate)));
    Common::TraceError(kDuplicateTraceLevel, error);
  }

  void ProduceTraits(const View::Unit& unit, const TuplePredicate& predicate) {
    auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
      CompositePredicate child(predicate, dictionary_.TraitToken(trait.GetName()));
      const View::Unit& value = trait.GetValue();
      ValueDescription description(scratch_);
      if (!Util::HasTraits(value)) Describe(value, description);
      if (description.IsScalar()) {
        Emit(child, description.type, description.data, description.size);
      } else {
        WriteUnitStream(value, scratch_.bytes);
        Emit(child, kComplexTrait, scratch_.bytes.data(), scratch_.bytes.size());
      }
      return stop_;
    });
    unit.GetTraits().ForEach(each);
  }

  const Common::Guid& subject_;
  TupleProcessor& processor_;
  PredicateDictionary& dictionary_;
  Scratch scratch_;
  bool stop_ = false;
};

class SharedUnitTupleCollection final : public TupleCollection {
 public:
  SharedUnitTupleCollection(std::shared_ptr<const View::Unit> unit, const Common::Guid& subject,
                            const TuplePredicate& predicate, PredicateDictionary& dictionary)
      : unit_(std::move(unit)), collection_(*unit_, subject, predicate, dictionary) {}
  bool ForEach(TupleProcessor& processor) override { return collection_.ForEach(processor); }

 private:
  std::shared_ptr<const View::Unit> unit_;
  UnitTupleCollection collection_;
};

}  // namespace

bool UnitTupleCollection::ForEach(TupleProcessor& processor) {
  CheckPredicateNames(unit_);
  Producer producer(subject_, processor, dictionary_);
  return producer.Produce(unit_, predicate_);
}

bool PropertyTupleCollection::ForEach(TupleProcessor& processor) {
  // An absent property has no tuples, whatever its name (a diff may remove one the unit lacks).
  const View::Property* property = Util::FindProperty(unit_, name_);
  if (property == nullptr) return false;
  CheckPredicateName(name_);
  CheckPredicateNames(property->GetUnit());
  CompositePredicate predicate(HeadPredicate::Instance(), dictionary_.PropertyToken(name_));
  Producer producer(subject_, processor, dictionary_);
  return producer.Produce(property->GetUnit(), predicate);
}

bool ProduceUnitTuples(const View::Unit& unit, const Common::Guid& subject, TupleProcessor& processor,
                       PredicateDictionary& dictionary) {
  CheckPredicateNames(unit);
  Producer producer(subject, processor, dictionary);
  if (producer.Produce(unit, HeadPredicate::Instance())) return true;
  processor.Finish();
  return false;
}

std::shared_ptr<TupleCollection> MakeUnitTupleCollection(std::shared_ptr<const View::Unit> unit,
                                                         const Common::Guid& subject,
                                                         const TuplePredicate& predicate,
                                                         PredicateDictionary& dictionary) {
  return std::make_shared<SharedUnitTupleCollection>(std::move(unit), subject, predicate, dictionary);
}

}  // namespace Flat
}  // namespace Por
