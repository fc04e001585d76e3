// Operation definitions: writes on Dml objects described as data, so that they can be registered
// like any object, locally or through a remote service, and carried out where they arrive (the
// operations enumerator). A definition is a plain data object whose content is its unit:
//
//   {"ID": Guid 0 ["Nil", "PrimaryKey"], <arguments>}  ["Is" = "Dml::Operation::Definition",
//                                                       "Is" = the class's type name]
//
//   Dml::Operation::CreateObject      "Object"
//   Dml::Operation::UpdateObject      "Key", "Patch"
//   Dml::Operation::DeleteObject      "Key"
//   Dml::Operation::UpdateByPattern   "Pattern", "Patch"
//   Dml::Operation::DeleteByPattern   "Pattern", "Options"
//   Dml::Operation::BatchOperation    "Operations" (an array of definitions)
//
// Every argument of a new definition is Nil (an empty array for "Operations") and carries the flag
// trait "Nil": nothing assigned yet. The setters remove that flag. Each type name is also the
// construction keyword of the class's schema builder (Describe).
#ifndef VELRUN_DML_CLIENT_OPERATIONS_OPERATION_DEFINITIONS_H_
#define VELRUN_DML_CLIENT_OPERATIONS_OPERATION_DEFINITIONS_H_

#include <memory>
#include <set>
#include <vector>

#include "common/guid.h"
#include "por/base_object.h"
#include "por/in_memory_unit_factory.h"
#include "por/item_processor.h"
#include "por/util/builder_cursor.h"
#include "por/util/static_instance.h"

namespace Dml {
namespace Operation {

// Registers the seven schema builders as construction keywords under their type names, base class
// first. Idempotent: the module calls it at start and every definition on construction, so that a
// program linking the library has them whether or not it loads the module.
void RegisterSchemas();

class Definition : public Por::BaseObject {
 public:
  // A new definition of this class: its default unit built with `factory`.
  explicit Definition(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler = nullptr);
  // Adopts the unit, factory and handler of the state.
  explicit Definition(const Por::BaseObjectState& state);

  static const Common::WString& TypeName();
  // Adds the class's marks and properties to the open composite of the cursor.
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
  // The class description: the default unit, made once on first demand and kept.
  static std::unique_ptr<Por::Construction::Unit> CreateDescription();
  static const Por::View::Unit& ClassDescription();

  // "ID" := id, without its "Nil"; its other traits ("PrimaryKey") stay. An "ID" of another value
  // type throws 0xFA000A.
  void SetID(const Common::Guid& id);

 protected:
  using Schema = Por::Util::BuilderCursor (*)(Por::Util::BuilderCursor cursor);
  Definition(Schema describe, Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler,
             Por::DescriptionAccessor accessor);
  Definition(const Por::BaseObjectState& state, Por::DescriptionAccessor accessor);
};

// The class-wide parts of the operation classes: construction through the class's Describe and the
// class description.
template <class Class>
class OperationClass : public Definition {
 public:
  static std::unique_ptr<Por::Construction::Unit> CreateDescription() {
    return Class(*Por::Construction::InMemoryUnitFactory::Instance()).CreateUnit();
  }
  static const Por::View::Unit& ClassDescription() {
    static Por::Util::StaticInstance description(
        []() -> std::unique_ptr<Common::NonCopyable> { return CreateDescription(); });
    return static_cast<const Por::Construction::Unit&>(*description.Get());
  }

 protected:
  OperationClass(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler)
      : Definition(&Class::Describe, factory, handler, &AccessDescription) {}
  explicit OperationClass(const Por::BaseObjectState& state) : Definition(state, &AccessDescription) {}

 private:
  static const Por::View::Unit& AccessDescription(const Por::BaseObject&) { return ClassDescription(); }
};

class CreateObject final : public OperationClass<CreateObject> {
 public:
  explicit CreateObject(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler = nullptr)
      : OperationClass(factory, handler) {}
  explicit CreateObject(const Por::BaseObjectState& state) : OperationClass(state) {}
  static const Common::WString& TypeName();
  static const Por::NameRef& ObjectProperty();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

class UpdateObject final : public OperationClass<UpdateObject> {
 public:
  explicit UpdateObject(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler = nullptr)
      : OperationClass(factory, handler) {}
  explicit UpdateObject(const Por::BaseObjectState& state) : OperationClass(state) {}
  static const Common::WString& TypeName();
  static const Por::NameRef& KeyProperty();
  static const Por::NameRef& PatchProperty();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

class DeleteObject final : public OperationClass<DeleteObject> {
 public:
  explicit DeleteObject(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler = nullptr)
      : OperationClass(factory, handler) {}
  explicit DeleteObject(const Por::BaseObjectState& state) : OperationClass(state) {}
  static const Common::WString& TypeName();
  static const Por::NameRef& KeyProperty();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

class UpdateByPattern final : public OperationClass<UpdateByPattern> {
 public:
  explicit UpdateByPattern(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler = nullptr)
      : OperationClass(factory, handler) {}
  explicit UpdateByPattern(const Por::BaseObjectState& state) : OperationClass(state) {}
  static const Common::WString& TypeName();
  static const Por::NameRef& PatternProperty();
  static const Por::NameRef& PatchProperty();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

class DeleteByPattern final : public OperationClass<DeleteByPattern> {
 public:
  explicit DeleteByPattern(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler = nullptr)
      : OperationClass(factory, handler) {}
  explicit DeleteByPattern(const Por::BaseObjectState& state) : OperationClass(state) {}
  static const Common::WString& TypeName();
  static const Por::NameRef& PatternProperty();
  static const Por::NameRef& OptionsProperty();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);

  // A copy of the unit as the argument, without its "IsEmpty" trait; the argument's "Nil" goes.
  void SetPattern(const Por::View::Unit& pattern);
  void SetOptions(const Por::View::Unit& options);
};

class BatchOperation final : public OperationClass<BatchOperation> {
 public:
  explicit BatchOperation(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler = nullptr)
      : OperationClass(factory, handler) {}
  explicit BatchOperation(const Por::BaseObjectState& state) : OperationClass(state) {}
  static const Common::WString& TypeName();
  static const Por::NameRef& OperationsProperty();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);

  // A copy of the array as the argument, without its "Nil" trait.
  void SetOperations(const Por::View::Unit& operations);
};

// Makes the definition units that other code registers. Keeps a reference to the factory, which
// the caller keeps alive.
class OperationFactory {
 public:
  explicit OperationFactory(Por::Construction::UnitFactory& factory) : factory_(factory) {}

  // A DeleteByPattern unit ready to be registered: a fresh random "ID", the pattern, the options
  // (without them "Options" stays Nil and flagged "Nil"), and one "Type" trait per "Is" value. A
  // null pattern throws 0xFC0001 "Invalid argument." (a definition without a pattern would select
  // every object); no random bytes throw 0xFC0001 too.
  std::shared_ptr<const Por::View::Unit> MakeDeleteByPattern(
      const std::shared_ptr<const Por::View::Unit>& pattern,
      const std::shared_ptr<const Por::View::Unit>& options) const;
  // A BatchOperation unit ready to be registered (a fresh random "ID", "Type" traits as above) whose
  // "Operations" hold copies of `operations`, carried out in their order in one transaction.
  std::shared_ptr<const Por::View::Unit> MakeBatch(
      const std::vector<std::shared_ptr<const Por::View::Unit>>& operations) const;

 private:
  std::shared_ptr<const Por::View::Unit> Finish(Definition& definition) const;

  Por::Construction::UnitFactory& factory_;
};

namespace Impl {

// Collects the String values of the traits it is shown into a sorted set (a value of another type
// as the empty text).
class ExtractIsValues final : public Por::ItemProcessor<const Por::View::Trait> {
 public:
  explicit ExtractIsValues(std::set<Common::WString>& values) : values_(values) {}
  bool Process(const Por::View::Trait& trait) override;

 private:
  std::set<Common::WString>& values_;
};

}  // namespace Impl
}  // namespace Operation
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_OPERATIONS_OPERATION_DEFINITIONS_H_
