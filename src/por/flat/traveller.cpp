#include "por/flat/traveller.h"

#include <string>
#include <utility>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/number_text.h"
#include "por/flat/unit_stream.h"
#include "por/flat/value_text.h"
#include "por/flat/value_type.h"
#include "por/limits.h"
#include "por/module_error.h"
#include "por/util/arrays.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_to_text.h"
#include "por/value_type_index.h"

namespace Por {
namespace Flat {

namespace {
constexpr uint32_t kFileTag = Common::FileTag("por/flat/traveller.cpp");

// The common parsers read at most this many characters of a number text.
constexpr size_t kNumberTextLimit = 63;

[[noreturn]] void ThrowInvalidTupleSet() {
  ThrowModuleError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::PorInvalidTupleSet);
}

bool IsPropertylessComposite(const View::Unit& unit) {
  return Util::GetValueTypeIndex(unit) == Type::kComposite && !Util::HasProperties(unit);
}

// A unit y may take the place of x when it holds the same kind of value, or when x is only the
// placeholder composite made for traits or properties that arrived first.
void CheckPair(const View::Unit& existing, const View::Unit& replacement) {
  const int index = Util::GetValueTypeIndex(existing);
  if (index == Type::kComposite && !Util::HasProperties(existing)) return;
  if (Util::GetValueTypeIndex(replacement) != index) ThrowInvalidTupleSet();
}

// The number text of a tuple; the whole of it must be one number of the kind.
template <class T>
std::unique_ptr<Construction::Unit> MakeInteger(const char* text, size_t size,
                                                void (*parse)(const char*, size_t, T&),
                                                std::unique_ptr<Construction::Unit> (Construction::UnitFactory::*create)(T),
                                                Construction::UnitFactory& factory) {
  if (!IsIntegerText(text, size)) ThrowInvalidTupleSet();
  T value{};
  parse(text, size < kNumberTextLimit ? size : kNumberTextLimit, value);
  return (factory.*create)(value);
}

}  // namespace

TravelDiary::TravelDiary(PredicateDictionary& dictionary, Construction::UnitFactory& factory)
    : dictionary_(dictionary), factory_(factory) {
  areas_.push_back(Area{&PredicateToken::Root(), nullptr, nullptr});
}

bool TravelDiary::Process(const PredicateToken& token, bool more_follow) {
  if (position_ >= areas_.size()) {
    Open(token);
  } else {
    const Area& area = areas_[position_];
    if (area.token->Kind() == PredicateToken::kTrait || *area.token != token) {
      CloseUntil(position_);
      Open(token);
    }
  }
  ++position_;
  if (!more_follow) CloseUntil(position_);
  return false;
}

void TravelDiary::EndPredicate() {
  if (position_ == 1) CloseUntil(1);
}

void TravelDiary::Open(const PredicateToken& token) {
  // Each area is one unit level: a predicate deeper than units from outside may nest is refused.
  if (areas_.size() > kMaxUnitNesting) ThrowInvalidTupleSet();
  const PredicateToken& interned = dictionary_.Intern(token);
  const size_t parent = areas_.size() - 1;
  if (areas_[parent].target == nullptr) GiveTarget(parent);
  areas_.push_back(Area{&interned, nullptr, nullptr});
}

Construction::Unit* TravelDiary::ExistingUnit(size_t index) {
  const Area& area = areas_[index];
  // A trait value is always a unit of its own: several traits may share one name.
  if (index == 0 || !area.token->IsProperty()) return nullptr;
  Construction::Unit* parent = areas_[index - 1].target;
  if (parent == nullptr) return nullptr;
  Construction::Property* existing = Util::FindConstructionProperty(*parent, dictionary_.TitleOf(*area.token));
  return existing != nullptr ? &existing->GetUnit() : nullptr;
}

void TravelDiary::GiveTarget(size_t index) {
  Area& area = areas_[index];
  // A property reached again continues in the unit already standing under its name.
  if (Construction::Unit* existing = ExistingUnit(index)) {
    area.target = existing;
    return;
  }
  area.own = factory_.CreateComposite();
  area.target = area.own.get();
}

void TravelDiary::CloseUntil(size_t depth) {
  while (areas_.size() > depth && areas_.size() > 1) CloseTop();
}

void TravelDiary::CloseTop() {
  Area& area = areas_.back();
  if (area.own == nullptr) {
    areas_.pop_back();
    return;
  }
  std::unique_ptr<Construction::Unit> unit = std::move(area.own);
  const Title& name = dictionary_.TitleOf(*area.token);
  const bool is_property = area.token->IsProperty();
  areas_.pop_back();
  Construction::Unit& parent = *areas_.back().target;
  if (is_property) {
    Construction::Property* existing = Util::FindConstructionProperty(parent, name);
    if (existing != nullptr && &existing->GetUnit() != unit.get()) {
      CheckPair(existing->GetUnit(), *unit);
      Util::CopyTraits(existing->GetUnit(), *unit, factory_);
    }
    Util::AddProperty(parent, name, std::move(unit), factory_);
  } else {
    Util::AddTrait(parent, name, std::move(unit), factory_);
  }
}

void TravelDiary::ApplyValue(int type, const void* data, size_t size) {
  if (type >= kItemOffset && type <= kItemArray) {
    std::unique_ptr<Construction::Unit> element =
        MakeValue(type == kItemArray ? kItemArray : type - kItemOffset, data, size);
    AddElement(std::move(element));
    return;
  }
  std::unique_ptr<Construction::Unit> unit = MakeValue(type, data, size);
  if (unit != nullptr) Set(std::move(unit));
}

std::unique_ptr<Construction::Unit> TravelDiary::MakeValue(int type, const void* data, size_t size) {
  const char* text = static_cast<const char*>(data);
  if (text == nullptr) size = 0;
  switch (type) {
    case kNil:
      return factory_.CreateNil();
    case kBool: {
      uint64_t value = 0;
      if (!IsIntegerText(text, size)) ThrowInvalidTupleSet();
      Common::ParseUInt64(text, size < kNumberTextLimit ? size : kNumberTextLimit, value);
      return factory_.CreateBoolean(value != 0);
    }
    case kByte:
      return MakeInteger<uint8_t>(text, size, &Common::ParseUInt8, &Construction::UnitFactory::CreateByte, factory_);
    case kSByte:
      return MakeInteger<int8_t>(text, size, &Common::ParseInt8, &Construction::UnitFactory::CreateSByte, factory_);
    case kWord:
      return MakeInteger<uint16_t>(text, size, &Common::ParseUInt16, &Construction::UnitFactory::CreateWord, factory_);
    case kSWord:
      return MakeInteger<int16_t>(text, size, &Common::ParseInt16, &Construction::UnitFactory::CreateSWord, factory_);
    case kDWord:
      return MakeInteger<uint32_t>(text, size, &Common::ParseUInt32, &Construction::UnitFactory::CreateDWord, factory_);
    case kSDWord:
      return MakeInteger<int32_t>(text, size, &Common::ParseInt32, &Construction::UnitFactory::CreateSDWord, factory_);
    case kQWord:
      return MakeInteger<uint64_t>(text, size, &Common::ParseUInt64, &Construction::UnitFactory::CreateQWord, factory_);
    case kSQWord:
      return MakeInteger<int64_t>(text, size, &Common::ParseInt64, &Construction::UnitFactory::CreateSQWord, factory_);
    case kDouble: {
      double value = 0;
      if (!ReadDoubleText(text, size, value)) ThrowInvalidTupleSet();
      return factory_.CreateDouble(value);
    }
    case kBlob: {
      const uint8_t* bytes = static_cast<const uint8_t*>(data);
      return factory_.CreateBlob(Blob(bytes, bytes + size));
    }
    case kGuid: {
      // Exactly the 36-character form.
      char buffer[Common::Guid::kTextLength + 1];
      if (size != Common::Guid::kTextLength) ThrowInvalidTupleSet();
      std::copy(text, text + size, buffer);
      buffer[size] = '\0';
      Common::Guid value;
      if (!Common::Guid::Parse(value, buffer)) ThrowInvalidTupleSet();
      return factory_.CreateGuid(value);
    }
    case kString:
      return factory_.CreateString(Utf8ToString(text, size));
    case kError:
      return factory_.CreateError(size == 0 ? Common::Error()
                                             : Common::Error::Deserialize(static_cast<const uint8_t*>(data), size));
    case kArray:
    case kComplexTrait: {
      std::unique_ptr<Construction::Unit> unit = ReadUnitStream(static_cast<const uint8_t*>(data), size, factory_);
      if (unit == nullptr) ThrowInvalidTupleSet();
      return unit;
    }
    case kEmptyComposite:
      return factory_.CreateComposite();
    case kItemArray:
      return factory_.CreateArray();
    default:
      return nullptr;
  }
}

void TravelDiary::Set(std::unique_ptr<Construction::Unit> unit) {
  Area& area = areas_.back();
  if (area.own != nullptr) {
    CheckPair(*area.own, *unit);
    Util::CopyTraits(*area.own, *unit, factory_);
  }
  area.own = std::move(unit);
  area.target = area.own.get();
}

void TravelDiary::AddElement(std::unique_ptr<Construction::Unit> element) {
  if (element == nullptr) return;
  Area& area = areas_.back();
  if (area.own == nullptr) {
    // The elements of an array already standing at this path (an earlier run of them) continue it.
    Construction::Unit* existing = area.target != nullptr ? area.target : ExistingUnit(areas_.size() - 1);
    if (existing != nullptr && Util::GetValueTypeIndex(*existing) == Type::kArray) {
      Util::AppendArrayElement(*existing, std::move(element));
      area.target = existing;
      return;
    }
    area.own = MakeElementArray(std::move(element));
  } else if (IsPropertylessComposite(*area.own)) {
    std::unique_ptr<Construction::Unit> array = MakeElementArray(std::move(element));
    Util::ApplySourceTraits(*area.own, *array, factory_);
    area.own = std::move(array);
  } else if (Util::GetValueTypeIndex(*area.own) == Type::kArray) {
    Util::AppendArrayElement(*area.own, std::move(element));
  } else {
    ThrowModuleError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::PorArrayExpected, Util::UnitToText(*area.own),
                     Util::UnitToText(*element));
  }
  area.target = area.own.get();
}

std::unique_ptr<Construction::Unit> TravelDiary::MakeElementArray(std::unique_ptr<Construction::Unit> element) {
  Path path;
  for (size_t i = 1; i < areas_.size(); ++i) {
    // A trait value is reached by no later row: it is flagged at once.
    if (!areas_[i].token->IsProperty()) return Util::MakeSearchableArray(std::move(element), factory_);
    path.push_back(areas_[i].token);
  }
  element_arrays_.push_back(std::move(path));
  if (Util::GetValueTypeIndex(*element) == Type::kArray) return element;  // ITEM_ARRAY: the array itself
  std::unique_ptr<Construction::Unit> array = factory_.CreateArray();
  Util::AppendArrayElement(*array, std::move(element));
  return array;
}

void TravelDiary::FlagElementArrays(Construction::Unit& root) {
  static const NameRef kSearchable("Searchable");
  for (const Path& path : element_arrays_) {
    Construction::Unit* unit = &root;
    for (size_t i = 0; i < path.size() && unit != nullptr; ++i) {
      Construction::Property* property = Util::GetValueTypeIndex(*unit) == Type::kComposite
                                             ? Util::FindConstructionProperty(*unit, dictionary_.TitleOf(*path[i]))
                                             : nullptr;
      unit = property != nullptr ? &property->GetUnit() : nullptr;
    }
    if (unit != nullptr && Util::GetValueTypeIndex(*unit) == Type::kArray && !Util::HasTrait(*unit, kSearchable)) {
      Util::AddFlagTrait(*unit, kSearchable, factory_);
    }
  }
  element_arrays_.clear();
}

std::unique_ptr<Construction::Unit> TravelDiary::Complete() {
  CloseUntil(1);
  Area& root = areas_.front();
  root.target = nullptr;
  if (root.own != nullptr) FlagElementArrays(*root.own);
  element_arrays_.clear();
  return std::move(root.own);
}

std::unique_ptr<Traveller> Traveller::Create(Consumer& consumer, PredicateDictionary& dictionary,
                                             Construction::UnitFactory& factory) {
  return std::make_unique<Traveller>(consumer, dictionary, factory);
}

bool Traveller::Process(const Tuple& tuple) {
  tuple.Accept(*this);
  return false;
}

void Traveller::Finish() {
  std::unique_ptr<Construction::Unit> unit = diary_.Complete();
  if (unit != nullptr) consumer_.Process(unit);
}

void Traveller::Subject(const Common::Guid& subject) {
  if (subject == subject_) return;
  if (!subject_.IsNull()) Finish();
  subject_ = subject;
}

void Traveller::Predicate(const TuplePredicate& predicate) {
  diary_.BeginPredicate();
  predicate.ForEachToken(diary_);
  diary_.EndPredicate();
}

void Traveller::Value(int type, const void* data, size_t size) { diary_.ApplyValue(type, data, size); }

}  // namespace Flat
}  // namespace Por
