#include "dml/stores/composite_store_type.h"

#include "common/types.h"
#include "dml/db/store_descriptor.h"
#include "dml/dml_error.h"
#include "dml/stores/common_store_wrapper.h"
#include "dml/stores/composite_store.h"
#include "dml/stores/registering_store.h"

namespace Dml {

namespace {

constexpr Common::LineTag kNameConflictTag = 0x5C1E93A0D27B4F18ULL;

bool SameDefinition(const StoreDefinition& a, const StoreDefinition& b) {
  return a.GetName() == b.GetName() && a.GetPatternText() == b.GetPatternText() &&
         a.GetRegistryConfiguration() == b.GetRegistryConfiguration();
}

Common::Error NameConflict(const std::string& name) {
  return MakeError(kNameConflictTag, ErrorCode::kInvalidArgument, Common::Msg::DmlStoreNameConflict,
                   Common::WidenBytes(name));
}

}  // namespace

CompositeObjectStoreType::CompositeObjectStoreType(std::unique_ptr<ObjectStoreType> base,
                                                   const std::set<Common::WString>& definitions)
    : base_(std::move(base)) {
  for (const Common::WString& text : definitions) {
    StoreDefinition definition = ParseStoreDefinition(text);
    bool known = false;
    for (const StoreDefinition& earlier : definitions_) {
      if (earlier.GetName() != definition.GetName()) continue;
      if (!SameDefinition(earlier, definition)) throw NameConflict(definition.GetName());
      known = true;
    }
    if (!known) definitions_.push_back(std::move(definition));
  }
}

std::unique_ptr<ObjectStore> CompositeObjectStoreType::CreateStore(Por::Construction::UnitFactory& factory,
                                                                   const PatternFactory& patterns,
                                                                   const std::string& name) const {
  if (definitions_.empty()) return base_->CreateStore(factory, patterns, name);
  for (const StoreDefinition& definition : definitions_) {
    if (definition.GetName() == name) throw NameConflict(name);
  }
  ObjectStoreBuilder builder;
  PatternList store_patterns;
  for (const StoreDefinition& definition : definitions_) {
    store_patterns.push_back(definition.GetPattern(factory));
    builder.AddStore(
        MakeRegisteringObjectStore(base_->CreateStore(factory, patterns, definition.GetName()), definition, factory));
  }
  builder.AddStore(
      std::make_unique<CommonStoreWrapper>(base_->CreateStore(factory, patterns, name), std::move(store_patterns)));
  return builder.Build(factory);
}

std::unique_ptr<ObjectStoreType> MakeObjectStoreType(const Common::WString& text,
                                                     std::unique_ptr<ObjectStoreType> base) {
  const StoreDescriptor descriptor = StoreDescriptor::Parse(text);
  if (descriptor.parameters.empty() || IsPostgreSqlDescriptor(descriptor.scheme) ||
      descriptor.scheme == u"external-sql://") {
    return base;
  }
  return std::make_unique<CompositeObjectStoreType>(std::move(base), descriptor.parameters);
}

}  // namespace Dml
