#include "dml/client/operations/operation_definitions.h"

#include <mutex>

#include "dml/dml_error.h"
#include "dml/random_id.h"
#include "por/object_properties.h"
#include "por/string_trait.h"
#include "por/unit_value.h"
#include "por/util/arrays.h"
#include "por/util/construction_keywords.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/value_type_index.h"
#include "por/visitors.h"

namespace Dml {
namespace Operation {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/operations/operation_definitions.cpp");

const Common::WString kDefinitionType(u"Dml::Operation::Definition");
const Common::WString kCreateObjectType(u"Dml::Operation::CreateObject");
const Common::WString kUpdateObjectType(u"Dml::Operation::UpdateObject");
const Common::WString kDeleteObjectType(u"Dml::Operation::DeleteObject");
const Common::WString kUpdateByPatternType(u"Dml::Operation::UpdateByPattern");
const Common::WString kDeleteByPatternType(u"Dml::Operation::DeleteByPattern");
const Common::WString kBatchOperationType(u"Dml::Operation::BatchOperation");

const Por::NameRef kIs("Is");
const Por::NameRef kType("Type");
const Por::NameRef kNil("Nil");
const Por::NameRef kId("ID");
const Por::NameRef kPrimaryKey("PrimaryKey");
const Por::NameRef kCreateObjectObject("Object");
const Por::NameRef kUpdateObjectKey("Key");
const Por::NameRef kUpdateObjectPatch("Patch");
const Por::NameRef kDeleteObjectKey("Key");
const Por::NameRef kUpdateByPatternPattern("Pattern");
const Por::NameRef kUpdateByPatternPatch("Patch");
const Por::NameRef kDeleteByPatternPattern("Pattern");
const Por::NameRef kDeleteByPatternOptions("Options");
const Por::NameRef kBatchOperationOperations("Operations");

// The class mark of an operation class.
Por::Util::BuilderCursor& Mark(Por::Util::BuilderCursor& cursor, const Common::WString& type) {
  return cursor.ApplySchema(&Definition::Describe).Trait(kIs).String(type).End();
}

// An argument not assigned yet: Nil, flagged "Nil".
Por::Util::BuilderCursor& Argument(Por::Util::BuilderCursor& cursor, const Por::NameRef& name) {
  return cursor.Property(name).Nil().Trait(kNil).Nil().End().End();
}

Por::BaseObjectState DefaultState(Por::Util::BuilderCursor (*describe)(Por::Util::BuilderCursor),
                                  Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler) {
  RegisterSchemas();
  Por::Util::BuilderCursor cursor = Por::Util::MakeBuilderCursor(factory);
  cursor.Composite().ApplySchema(describe).End();
  return Por::BaseObjectState(cursor.Release(), &factory, handler);
}

void SetArgument(Por::BaseObject& object, const Por::NameRef& name, const Por::View::Unit& value) {
  Por::Util::ClearPropertyNilTrait(object.GetUnit(), name);
  Por::Modification::SetPropertySievingIsEmpty(&value, object.GetUnit(), name, object.GetFactory());
}

}  // namespace

void RegisterSchemas() {
  static std::once_flag once;
  std::call_once(once, [] {
    Por::Util::RegisterConstructionKeyword(Definition::TypeName(), &Definition::Describe);
    Por::Util::RegisterConstructionKeyword(CreateObject::TypeName(), &CreateObject::Describe);
    Por::Util::RegisterConstructionKeyword(UpdateObject::TypeName(), &UpdateObject::Describe);
    Por::Util::RegisterConstructionKeyword(DeleteObject::TypeName(), &DeleteObject::Describe);
    Por::Util::RegisterConstructionKeyword(UpdateByPattern::TypeName(), &UpdateByPattern::Describe);
    Por::Util::RegisterConstructionKeyword(DeleteByPattern::TypeName(), &DeleteByPattern::Describe);
    Por::Util::RegisterConstructionKeyword(BatchOperation::TypeName(), &BatchOperation::Describe);
  });
}

// Definition.

Definition::Definition(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler)
    : Definition(&Definition::Describe, factory, handler,
                 [](const Por::BaseObject&) -> const Por::View::Unit& { return ClassDescription(); }) {}

Definition::Definition(const Por::BaseObjectState& state)
    : Definition(state, [](const Por::BaseObject&) -> const Por::View::Unit& { return ClassDescription(); }) {}

Definition::Definition(Schema describe, Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler,
                       Por::DescriptionAccessor accessor)
    : Definition(DefaultState(describe, factory, handler), accessor) {}

Definition::Definition(const Por::BaseObjectState& state, Por::DescriptionAccessor accessor) : BaseObject(state) {
  SetDescriptionAccessor(accessor);
}

const Common::WString& Definition::TypeName() { return kDefinitionType; }

Por::Util::BuilderCursor Definition::Describe(Por::Util::BuilderCursor cursor) {
  return cursor.Trait(kIs).String(kDefinitionType).End()
      .Property(kId).Guid(Common::Guid()).Trait(kNil).Nil().End().Trait(kPrimaryKey).Nil().End().End();
}

std::unique_ptr<Por::Construction::Unit> Definition::CreateDescription() {
  return Definition(*Por::Construction::InMemoryUnitFactory::Instance()).CreateUnit();
}

const Por::View::Unit& Definition::ClassDescription() {
  static Por::Util::StaticInstance description(
      []() -> std::unique_ptr<Common::NonCopyable> { return CreateDescription(); });
  return static_cast<const Por::Construction::Unit&>(*description.Get());
}

void Definition::SetID(const Common::Guid& id) {
  Por::Construction::Unit& unit = GetUnit();
  Por::Util::ClearPropertyNilTrait(unit, kId);
  Por::Modification::WriteGuidProperty(id, unit, kId, GetFactory());
}

// The operation classes.

const Common::WString& CreateObject::TypeName() { return kCreateObjectType; }
const Por::NameRef& CreateObject::ObjectProperty() { return kCreateObjectObject; }
Por::Util::BuilderCursor CreateObject::Describe(Por::Util::BuilderCursor cursor) {
  return Argument(Mark(cursor, kCreateObjectType), kCreateObjectObject);
}

const Common::WString& UpdateObject::TypeName() { return kUpdateObjectType; }
const Por::NameRef& UpdateObject::KeyProperty() { return kUpdateObjectKey; }
const Por::NameRef& UpdateObject::PatchProperty() { return kUpdateObjectPatch; }
Por::Util::BuilderCursor UpdateObject::Describe(Por::Util::BuilderCursor cursor) {
  return Argument(Argument(Mark(cursor, kUpdateObjectType), kUpdateObjectKey), kUpdateObjectPatch);
}

const Common::WString& DeleteObject::TypeName() { return kDeleteObjectType; }
const Por::NameRef& DeleteObject::KeyProperty() { return kDeleteObjectKey; }
Por::Util::BuilderCursor DeleteObject::Describe(Por::Util::BuilderCursor cursor) {
  return Argument(Mark(cursor, kDeleteObjectType), kDeleteObjectKey);
}

const Common::WString& UpdateByPattern::TypeName() { return kUpdateByPatternType; }
const Por::NameRef& UpdateByPattern::PatternProperty() { return kUpdateByPatternPattern; }
const Por::NameRef& UpdateByPattern::PatchProperty() { return kUpdateByPatternPatch; }
Por::Util::BuilderCursor UpdateByPattern::Describe(Por::Util::BuilderCursor cursor) {
  return Argument(Argument(Mark(cursor, kUpdateByPatternType), kUpdateByPatternPattern), kUpdateByPatternPatch);
}

const Common::WString& DeleteByPattern::TypeName() { return kDeleteByPatternType; }
const Por::NameRef& DeleteByPattern::PatternProperty() { return kDeleteByPatternPattern; }
const Por::NameRef& DeleteByPattern::OptionsProperty() { return kDeleteByPatternOptions; }
Por::Util::BuilderCursor DeleteByPattern::Describe(Por::Util::BuilderCursor cursor) {
  return Argument(Argument(Mark(cursor, kDeleteByPatternType), kDeleteByPatternPattern), kDeleteByPatternOptions);
}

void DeleteByPattern::SetPattern(const Por::View::Unit& pattern) {
  SetArgument(*this, kDeleteByPatternPattern, pattern);
}

void DeleteByPattern::SetOptions(const Por::View::Unit& options) {
  SetArgument(*this, kDeleteByPatternOptions, options);
}

void BatchOperation::SetOperations(const Por::View::Unit& operations) {
  SetArgument(*this, kBatchOperationOperations, operations);
}

const Common::WString& BatchOperation::TypeName() { return kBatchOperationType; }
const Por::NameRef& BatchOperation::OperationsProperty() { return kBatchOperationOperations; }
Por::Util::BuilderCursor BatchOperation::Describe(Por::Util::BuilderCursor cursor) {
  return Mark(cursor, kBatchOperationType)
      .Property(kBatchOperationOperations).Array().Trait(kNil).Nil().End().End();
}

// The operation factory.

std::shared_ptr<const Por::View::Unit> OperationFactory::MakeDeleteByPattern(
    const std::shared_ptr<const Por::View::Unit>& pattern,
    const std::shared_ptr<const Por::View::Unit>& options) const {
  if (pattern == nullptr) throw MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlInvalidArgument);
  DeleteByPattern definition(factory_);
  definition.SetPattern(*pattern);
  if (options != nullptr) definition.SetOptions(*options);
  return Finish(definition);
}

std::shared_ptr<const Por::View::Unit> OperationFactory::MakeBatch(
    const std::vector<std::shared_ptr<const Por::View::Unit>>& operations) const {
  std::unique_ptr<Por::Construction::Unit> array = factory_.CreateArray();
  for (const std::shared_ptr<const Por::View::Unit>& operation : operations)
    Por::Util::AppendArrayElement(*array, Por::Util::CopyUnit(*operation, factory_));
  BatchOperation definition(factory_);
  definition.SetOperations(*array);
  return Finish(definition);
}

std::shared_ptr<const Por::View::Unit> OperationFactory::Finish(Definition& definition) const {
  definition.SetID(NewRandomId(VELRUN_TAG(2)));
  std::unique_ptr<Por::Construction::Unit> unit = definition.CreateUnit();
  std::set<Common::WString> types;
  Impl::ExtractIsValues extract(types);
  unit->GetTraits().ForEachNamed(kIs, extract);
  for (const Common::WString& type : types) Por::Construction::AddStringTrait(*unit, kType, type, factory_);
  return unit;
}

namespace Impl {

bool ExtractIsValues::Process(const Por::View::Trait& trait) {
  const Por::View::Unit& value = trait.GetValue();
  values_.insert(Por::Util::GetValueTypeIndex(value) == Por::Type::kString
                     ? Por::Util::GetUnitValue<Common::WString>(value)
                     : Common::WString());
  return false;
}

}  // namespace Impl
}  // namespace Operation
}  // namespace Dml
