#include "por/base_object.h"

#include "por/module_error.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/traits.h"

namespace Por {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/base_object.cpp");

class ThrowingErrorHandler final : public ErrorHandler {
 public:
  void MissingField(const NameRef& name) override {
    throw MakeError(VELRUN_TAG(1), ErrorCode::kPropertyNotFound, Common::Msg::PorPropertyNotFound, name.ToWString());
  }
  void TypeMismatch(const NameRef& name, int expected, int actual) override {
    throw Util::MakePropertyTypeMismatchError(name, expected, actual);
  }
  void InvalidValue(const NameRef& name, const Common::Error& cause) override {
    Common::Error error =
        MakeError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::PorPropertyProcessing, name.ToWString());
    error.SetCause(cause);
    throw error;
  }
};

// The site tag tells which field was missing.
[[noreturn]] void ThrowUninitialized(Common::LineTag tag) {
  throw MakeError(tag, ErrorCode::kGeneral, Common::Msg::PorUninitializedObject);
}

}  // namespace

ErrorHandler& GetThrowingErrorHandler() {
  static ThrowingErrorHandler* const handler = new ThrowingErrorHandler();  // immutable, never destroyed
  return *handler;
}

BaseObjectState::BaseObjectState(std::unique_ptr<Construction::Unit> owned, Construction::UnitFactory* factory_in,
                                 ErrorHandler* handler_in)
    : owner(std::move(owned)), unit(owner.get()), factory(factory_in), handler(handler_in) {}

BaseObjectState::BaseObjectState(const View::Unit& source, Construction::UnitFactory* factory_in,
                                 ErrorHandler* handler_in)
    : factory(factory_in), handler(handler_in) {
  if (factory == nullptr) ThrowUninitialized(VELRUN_TAG(3));
  owner = Util::CopyUnit(source, *factory);
  unit = owner.get();
}

BaseObjectState::BaseObjectState(std::shared_ptr<Construction::Unit> owner_in, Construction::Unit* unit_in,
                                 Construction::UnitFactory* factory_in, ErrorHandler* handler_in,
                                 DescriptionAccessor accessor_in)
    : owner(std::move(owner_in)), unit(unit_in), factory(factory_in), handler(handler_in), accessor(accessor_in) {}

BaseObject::BaseObject() : handler_(&GetThrowingErrorHandler()) {}

BaseObject::BaseObject(const BaseObjectState& state)
    : owner_(state.owner),
      unit_(state.unit),
      factory_(state.factory),
      handler_(state.handler != nullptr ? state.handler : &GetThrowingErrorHandler()),
      accessor_(state.accessor) {}

const std::shared_ptr<Construction::Unit>& BaseObject::GetOwner() const {
  if (owner_ == nullptr) ThrowUninitialized(VELRUN_TAG(4));
  return owner_;
}

Construction::Unit& BaseObject::GetUnit() const {
  if (unit_ == nullptr) ThrowUninitialized(VELRUN_TAG(5));
  return *unit_;
}

Construction::UnitFactory& BaseObject::GetFactory() const {
  if (factory_ == nullptr) ThrowUninitialized(VELRUN_TAG(6));
  return *factory_;
}

ErrorHandler& BaseObject::GetErrorHandler() const {
  if (handler_ == nullptr) ThrowUninitialized(VELRUN_TAG(7));
  return *handler_;
}

std::shared_ptr<Construction::Unit> BaseObject::GetSharedUnit() const {
  if (owner_ == nullptr) ThrowUninitialized(VELRUN_TAG(8));
  if (unit_ == nullptr) ThrowUninitialized(VELRUN_TAG(9));
  return Util::MakeRootedUnitPointer(*unit_, owner_);
}

void BaseObject::Assign(const BaseObject& other) {
  owner_ = other.owner_;
  unit_ = other.unit_;
  factory_ = other.factory_;
  handler_ = other.handler_;
  accessor_ = other.accessor_;
}

std::unique_ptr<Construction::Unit> BaseObject::CreateUnit() const {
  if (factory_ == nullptr) ThrowUninitialized(VELRUN_TAG(10));
  if (unit_ == nullptr) ThrowUninitialized(VELRUN_TAG(11));
  return Util::CopyUnit(*unit_, *factory_);
}

const View::Unit& BaseObject::GetDescription() const {
  if (accessor_ == nullptr) throw MakeError(VELRUN_TAG(12), ErrorCode::kGeneral, Common::Msg::PorInternalError);
  return accessor_(*this);
}

bool BaseObject::IsValueSet(const View::UnitLocator& locator) {
  return locator.IsFound() && !Util::HasTrait(locator.Get(), "Nil");
}

namespace Util {

void ClearPropertyNilTrait(Construction::Unit& composite, const NameRef& property) {
  Construction::Property* found = FindConstructionProperty(composite, property);
  if (found != nullptr && HasTrait(found->GetUnit(), "Nil")) RemoveTraits(found->GetUnit(), "Nil");
}

}  // namespace Util
}  // namespace Por
