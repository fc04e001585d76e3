#include "dml/client/operations/operations_enumerator.h"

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
const Common::WString kDefinition(u"Dml::Operation::Definition");
const Common::WString kBatchOperation(u"Dml::Operation::BatchOperation");
const Common::WString kCreateObject(u"Dml::Operation::CreateObject");
const Common::WString kUpdateObject(u"Dml::Operation::UpdateObject");
const Common::WString kUpdateByPattern(u"Dml::Operation::UpdateByPattern");
const Common::WString kDeleteObject(u"Dml::Operation::DeleteObject");
const Common::WString kDeleteByPattern(u"Dml::Operation::DeleteByPattern");

const Por::NameRef kObject("Object");
const Por::NameRef kKey("Key");
const Por::NameRef kPatch("Patch");
const Por::NameRef kPattern("Pattern");
const Por::NameRef kOptions("Options");
const Por::NameRef kOperations("Operations");

// The request of a pattern operation, over copies of its pattern and options.
ReportSpecification MakeRequest(const Por::View::Unit& definition, bool with_options,
                                Por::Construction::UnitFactory& factory) {
  std::shared_ptr<const Por::View::Unit> pattern =
      Por::Util::CopyUnit(Impl::GetArgument(definition, kPattern), factory);
  std::shared_ptr<const Por::View::Unit> options;
  if (const Por::View::Unit* found = with_options ? Impl::FindArgument(definition, kOptions) : nullptr) {
    options = Por::Util::CopyUnit(*found, factory);
  }
  return ReportSpecification(std::move(pattern), std::move(options), factory);
}

}  // namespace

std::vector<StoreOperationPtr> Apply(const Por::View::Unit& definition, Por::Construction::UnitFactory& factory) {
  OperationsEnumerator enumerator(factory);
  enumerator.Process(definition);
  return enumerator.Release();
}

bool OperationsEnumerator::Process(const Por::View::Unit& definition) {
  if (Impl::IsOperation(definition, kBatchOperation)) {
    if (const Por::View::Unit* operations = Impl::FindArgument(definition, kOperations)) {
      Por::Util::ForEachArrayElement(*operations, *this);
    }
  } else if (Impl::IsOperation(definition, kCreateObject)) {
    operations_.push_back(StoreOperations::MakeCreate(Impl::GetArgument(definition, kObject)));
  } else if (Impl::IsOperation(definition, kUpdateObject)) {
    const Por::View::Unit& patch = Impl::GetArgument(definition, kPatch);
    operations_.push_back(StoreOperations::MakeUpdate(Impl::GetArgument(definition, kKey), patch));
  } else if (Impl::IsOperation(definition, kUpdateByPattern)) {
    const ReportSpecification request = MakeRequest(definition, false, factory_);
    operations_.push_back(
        StoreOperations::MakeUpdateByPattern(request, Impl::GetArgument(definition, kPatch), factory_));
  } else if (Impl::IsOperation(definition, kDeleteObject)) {
    operations_.push_back(StoreOperations::MakeDelete(Impl::GetArgument(definition, kKey)));
  } else if (Impl::IsOperation(definition, kDeleteByPattern)) {
    operations_.push_back(StoreOperations::MakeDeleteByPattern(MakeRequest(definition, true, factory_), factory_));
  } else {
    throw MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlUnknownOperation);
  }
  return false;
}

namespace Impl {

bool HasIsTrait(const Por::View::Unit& unit) { return IsOperation(unit, kDefinition); }

bool IsOperation(const Por::View::Unit& unit, const Common::WString& type) {
  return Por::Util::HasTraitWithStringValue(unit, kIs, type);
}

const Por::View::Unit& GetArgument(const Por::View::Unit& definition, const Por::NameRef& name) {
  const Por::View::Unit* argument = FindArgument(definition, name);
  if (argument == nullptr) throw MakeError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::DmlMissingOperationArgument);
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
