#include "dml/client/operations/operations_enumerator.h"

#include "dml/client/operations/operation_definitions.h"
#include "dml/client/options/report_specification.h"
#include "dml/dml_error.h"
#include "por/util/arrays.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/value_access.h"

namespace Dml {
namespace Operation {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/operations/operations_enumerator.cpp");

const Por::NameRef kIs("Is");

// The request of a pattern operation, over copies of its pattern and options.
// `options_name` is null for operations without options.
ReportSpecification MakeRequest(const Por::View::Unit& definition, const Por::NameRef& pattern_name,
                                const Por::NameRef* options_name, Por::Construction::UnitFactory& factory) {
  std::shared_ptr<const Por::View::Unit> pattern =
      Por::Util::CopyUnit(Impl::GetArgument(definition, pattern_name), factory);
  std::shared_ptr<const Por::View::Unit> options;
  const Por::View::Unit* found = options_name != nullptr ? Impl::FindArgument(definition, *options_name) : nullptr;
  if (found != nullptr) options = Por::Util::CopyUnit(*found, factory);
  return ReportSpecification(std::move(pattern), std::move(options), factory);
}

}  // namespace

std::vector<StoreOperationPtr> Apply(const Por::View::Unit& definition, Por::Construction::UnitFactory& factory) {
  OperationsEnumerator enumerator(factory);
  enumerator.Process(definition);
  return enumerator.Release();
}

bool OperationsEnumerator::Process(const Por::View::Unit& definition) {
  if (Impl::IsOperation(definition, BatchOperation::TypeName())) {
    if (const Por::View::Unit* operations = Impl::FindArgument(definition, BatchOperation::OperationsProperty())) {
      Por::Util::ForEachArrayElement(*operations, *this);
    }
  } else if (Impl::IsOperation(definition, CreateObject::TypeName())) {
    const Por::View::Unit& object = Impl::GetArgument(definition, CreateObject::ObjectProperty());
    operations_.push_back(StoreOperations::MakeCreate(object));
  } else if (Impl::IsOperation(definition, UpdateObject::TypeName())) {
    const Por::View::Unit& patch = Impl::GetArgument(definition, UpdateObject::PatchProperty());
    const Por::View::Unit& key = Impl::GetArgument(definition, UpdateObject::KeyProperty());
    operations_.push_back(StoreOperations::MakeUpdate(key, patch));
  } else if (Impl::IsOperation(definition, UpdateByPattern::TypeName())) {
    const ReportSpecification request = MakeRequest(definition, UpdateByPattern::PatternProperty(), nullptr, factory_);
    const Por::View::Unit& patch = Impl::GetArgument(definition, UpdateByPattern::PatchProperty());
    operations_.push_back(StoreOperations::MakeUpdateByPattern(request, patch, factory_));
  } else if (Impl::IsOperation(definition, DeleteObject::TypeName())) {
    const Por::View::Unit& key = Impl::GetArgument(definition, DeleteObject::KeyProperty());
    operations_.push_back(StoreOperations::MakeDelete(key));
  } else if (Impl::IsOperation(definition, DeleteByPattern::TypeName())) {
    const ReportSpecification request =
        MakeRequest(definition, DeleteByPattern::PatternProperty(), &DeleteByPattern::OptionsProperty(), factory_);
    operations_.push_back(StoreOperations::MakeDeleteByPattern(request, factory_));
  } else {
    throw MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlUnknownOperation);
  }
  return false;
}

namespace Impl {

bool HasIsTrait(const Por::View::Unit& unit) { return IsOperation(unit, Definition::TypeName()); }

bool IsOperation(const Por::View::Unit& unit, const Common::WString& type) {
  return Por::Util::HasTraitWithStringValue(unit, kIs, type);
}

const Por::View::Unit& GetArgument(const Por::View::Unit& definition, const Por::NameRef& name) {
  const Por::View::Unit* argument = FindArgument(definition, name);
  if (argument == nullptr) {
    throw MakeError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::DmlMissingOperationArgument);
  }
  return *argument;
}

const Por::View::Unit* FindArgument(const Por::View::Unit& definition, const Por::NameRef& name) {
  const Por::View::Unit* argument = nullptr;
  Por::Util::WithComposite(definition, [&](const Por::View::CompositeValue& value) {
    if (const Por::View::Property* property = Por::Util::FindPropertyInValue(value, name)) {
      argument = &property->GetUnit();
    }
  });
  return argument;
}

}  // namespace Impl
}  // namespace Operation
}  // namespace Dml
