// Base objects: typed objects whose data lives in a unit inside a shared unit tree (the plain data
// classes of other subsystems derive from Por::BaseObject).
//
// A BaseObject holds the tree's root (shared ownership), its own unit inside that tree, the factory
// that makes its units, the error policy of its property readers and an accessor of its class's
// description unit. Getters of fields that are not set throw Common::Error 0xFA0001 "POR: There was
// an attempt to access an uninitialized object.". A property whose value is unset carries the trait
// "Nil".
#ifndef VELRUN_POR_BASE_OBJECT_H_
#define VELRUN_POR_BASE_OBJECT_H_

#include <memory>

#include "por/unit_factory.h"
#include "por/util/unit_locator.h"

namespace Por {

// An object backed by a unit.
class PlainObject {
 public:
  virtual ~PlainObject() = default;
  // A new unit holding a copy of the object's data.
  virtual std::unique_ptr<Construction::Unit> CreateUnit() const = 0;
  // The description unit of the object's class.
  virtual const View::Unit& GetDescription() const = 0;
};

// What property readers do when a property is absent, has another value type or an unusable value.
class ErrorHandler : public Common::NonCopyable {
 public:
  virtual void MissingField(const NameRef& name) = 0;
  virtual void TypeMismatch(const NameRef& name, int expected, int actual) = 0;
  virtual void InvalidValue(const NameRef& name, const Common::Error& cause) = 0;
};

// The process-wide default handler, which throws Common::Error: 0xFA000D for a missing field,
// 0xFA000A naming the property and both value types for a mismatch, 0xFA0001 "POR: Property '{0}'
// processing error has occurred." with the cause attached for an invalid value.
ErrorHandler& GetThrowingErrorHandler();

class BaseObject;
using DescriptionAccessor = const View::Unit& (*)(const BaseObject& object);

// The fields a BaseObject is made from. A null handler stands for the throwing handler.
struct BaseObjectState {
  // The object owns the unit: it becomes the root of its tree.
  BaseObjectState(std::unique_ptr<Construction::Unit> unit, Construction::UnitFactory* factory,
                  ErrorHandler* handler = nullptr);
  // The object owns a deep copy of the unit made with the factory (which must be set).
  BaseObjectState(const View::Unit& unit, Construction::UnitFactory* factory, ErrorHandler* handler = nullptr);
  // A unit inside an existing tree (nested objects).
  BaseObjectState(std::shared_ptr<Construction::Unit> owner, Construction::Unit* unit,
                  Construction::UnitFactory* factory, ErrorHandler* handler = nullptr,
                  DescriptionAccessor accessor = nullptr);

  std::shared_ptr<Construction::Unit> owner;
  Construction::Unit* unit = nullptr;
  Construction::UnitFactory* factory = nullptr;
  ErrorHandler* handler = nullptr;
  DescriptionAccessor accessor = nullptr;
};

class BaseObject : public PlainObject, public Common::NonCopyable {
 public:
  // No unit, no factory, the throwing handler, no accessor.
  BaseObject();
  explicit BaseObject(const BaseObjectState& state);

  void SetDescriptionAccessor(DescriptionAccessor accessor) { accessor_ = accessor; }
  const std::shared_ptr<Construction::Unit>& GetOwner() const;
  Construction::Unit& GetUnit() const;
  Construction::UnitFactory& GetFactory() const;
  ErrorHandler& GetErrorHandler() const;
  // A pointer to the object's unit that keeps the whole tree alive.
  std::shared_ptr<Construction::Unit> GetSharedUnit() const;
  // Takes the five fields of another object (the tree is shared).
  void Assign(const BaseObject& other);

  // An independent deep copy of the unit made with the object's factory.
  std::unique_ptr<Construction::Unit> CreateUnit() const override;
  // The accessor's answer; without one Common::Error 0xFA0001 "POR: An internal error has occurred.".
  const View::Unit& GetDescription() const override;

  // A unit was found and carries no trait "Nil".
  static bool IsValueSet(const View::UnitLocator& locator);

 private:
  std::shared_ptr<Construction::Unit> owner_;
  Construction::Unit* unit_ = nullptr;
  Construction::UnitFactory* factory_ = nullptr;
  ErrorHandler* handler_;
  DescriptionAccessor accessor_ = nullptr;
};

namespace Util {

// Removes every trait "Nil" from the unit of the named property of a composite, if it is there.
void ClearPropertyNilTrait(Construction::Unit& composite, const NameRef& property);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_BASE_OBJECT_H_
