#include "pybind/units/unit_handle.h"

#include <utility>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/text.h"
#include "por/flat/tuple_predicate.h"
#include "por/util/arrays.h"
#include "por/util/properties.h"
#include "por/util/value_access.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"
#include "pycommon/python_errors.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/units/unit_handle.cpp");

[[noreturn]] void ThrowPropertyAccess(Common::LineTag tag, const Common::WString& name) {
  throw Common::Error::CreateWithText(tag, kErrorPropertyAccess, FormatMessage(Common::Msg::PyPropertyAccess, {name}));
}

const Por::View::Unit* FindChild(const Por::View::Unit& unit, const Por::NameRef& name) {
  if (!Por::Util::IsComposite(unit)) return nullptr;
  const Por::View::Property* property = Por::Util::FindProperty(unit, name);
  return property != nullptr ? &property->GetUnit() : nullptr;
}

}  // namespace

UnitPathStep UnitPathStep::Index(uint32_t index) {
  UnitPathStep step;
  step.index = index;
  step.has_index = true;
  step.is_index = true;
  return step;
}

UnitPathStep UnitPathStep::Name(const Por::NameRef& name) {
  UnitPathStep step;
  step.name = name;
  return step;
}

const Por::View::Unit* UnitPathStep::Apply(const Por::View::Unit& unit, bool throwing) const {
  if (is_index) {
    if (!has_index) throw MakeErrorWithTraceLevel(VELRUN_TAG(1), Common::WString());
    const Por::View::Unit* element = Por::Util::GetArrayElement(unit, index);
    if (element == nullptr && throwing) {
      throw Common::Error::CreateWithText(
          VELRUN_TAG(2), kErrorArrayElementAccess,
          FormatMessage(Common::Msg::PyArrayElementAccess, {Common::DecimalWText(index)}));
    }
    return element;
  }
  const Por::View::Unit* child = FindChild(unit, name);
  if (child == nullptr && throwing) ThrowPropertyAccess(VELRUN_TAG(3), name.ToWString());
  return child;
}

UnitHandle::UnitHandle(std::unique_ptr<Por::Construction::Unit> root, const UnitMonitorRecord& record)
    : UnitHandle(std::shared_ptr<const Por::View::Unit>(std::move(root)), record) {}

UnitHandle::UnitHandle(std::shared_ptr<const Por::View::Unit> root, const UnitMonitorRecord& record, Sharing sharing)
    : root_(std::move(root)) {
  id_ = UnitAllocationsRegister(root_, record, sharing == Sharing::kShared);
}

UnitHandle::UnitHandle(const UnitHandle& other) : id_(other.id_), root_(other.root_), path_(other.path_) {
  UnitAllocationsAddRef(id_);
}

// A move hands over the id's use: the moved-from handle is empty.
UnitHandle::UnitHandle(UnitHandle&& other) noexcept
    : id_(other.id_), root_(std::move(other.root_)), path_(std::move(other.path_)) {
  other.id_ = 0;
}

UnitHandle& UnitHandle::operator=(UnitHandle&& other) noexcept {
  if (this == &other) return *this;
  root_ = std::move(other.root_);
  path_ = std::move(other.path_);
  UnitAllocationsRelease(id_);
  id_ = other.id_;
  other.id_ = 0;
  return *this;
}

UnitHandle& UnitHandle::operator=(const UnitHandle& other) {
  if (this == &other) return *this;
  root_ = other.root_;
  path_ = other.path_;
  if (id_ != other.id_) {
    UnitAllocationsRelease(id_);
    id_ = other.id_;
    UnitAllocationsAddRef(id_);
  }
  return *this;
}

UnitHandle::~UnitHandle() {
  root_.reset();
  UnitAllocationsRelease(id_);
}

const Por::View::Unit& UnitHandle::Resolve() const {
  if (root_ == nullptr) {
    throw Common::Error::CreateWithText(VELRUN_TAG(4), kErrorUninitializedUnit,
                                        Common::MessageCatalogue::Wide(Common::Msg::PyUninitializedUnit));
  }
  const Por::View::Unit* unit = root_.get();
  for (const UnitPathStep& step : path_) unit = step.Apply(*unit, true);
  return *unit;
}

bool UnitHandle::IsArray() const { return Por::Util::IsArray(Resolve()); }

bool UnitHandle::IsComposite() const { return Por::Util::IsComposite(Resolve()); }

bool UnitHandle::IsData() const {
  const Por::View::Unit& unit = Resolve();
  return !Por::Util::IsArray(unit) && !Por::Util::IsComposite(unit);
}

UnitHandle UnitHandle::ChildByIndex(uint32_t index) const {
  UnitHandle child(*this);
  child.path_.push_back(UnitPathStep::Index(index));
  return child;
}

UnitHandle UnitHandle::ChildByName(const Por::NameRef& name) const {
  UnitHandle child(*this);
  child.path_.push_back(UnitPathStep::Name(name));
  return child;
}

UnitHandle UnitHandle::Branch(const std::string& predicate, bool default_mode) const {
  // The first character is a token prefix; each token runs to the next "." or "^" and is a
  // property token when "." precedes it.
  std::vector<UnitPathStep> steps;
  const Por::View::Unit* current = &Resolve();
  bool found = !predicate.empty();
  size_t start = 1;
  bool property = !predicate.empty() && predicate[0] == '.';
  for (size_t i = 1; found && i <= predicate.size(); ++i) {
    if (i < predicate.size() && predicate[i] != '.' && predicate[i] != '^') continue;
    if (!property) {
      found = false;
      break;
    }
    Por::NameRef name(Por::Flat::UnescapeName(predicate.substr(start, i - start)));
    current = FindChild(*current, name);
    if (current == nullptr) {
      found = false;
      break;
    }
    steps.push_back(UnitPathStep::Name(name));
    if (i < predicate.size()) property = predicate[i] == '.';
    start = i + 1;
  }
  if (!found || steps.empty()) {
    if (default_mode) return UnitHandle();
    ThrowPropertyAccess(VELRUN_TAG(5), Common::FromUtf8(predicate));
  }
  UnitHandle branch(*this);
  branch.path_.insert(branch.path_.end(), steps.begin(), steps.end());
  return branch;
}

void UnitHandle::ForEachTrait(Por::ItemProcessor<const Por::View::Trait>& processor) const {
  Resolve().GetTraits().ForEach(processor);
}

}  // namespace PyBind
