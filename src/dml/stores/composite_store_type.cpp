#include "dml/stores/composite_store_type.h"

#include <algorithm>

#include "common/types.h"
#include "dml/db/db_configuration.h"
#include "dml/db/store_descriptor.h"
#include "dml/dml_error.h"
#include "dml/stores/common_store_wrapper.h"
#include "dml/stores/composite_store.h"
#include "dml/stores/registering_store.h"
#include "por/in_memory_unit_factory.h"

namespace Dml {

namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/stores/composite_store_type.cpp");
constexpr Common::LineTag kNameConflictTag = 0x5C1E93A0D27B4F18ULL;

bool SameDefinition(const StoreDefinition& a, const StoreDefinition& b) {
  return a.GetName() == b.GetName() && a.GetPatternText() == b.GetPatternText() &&
         a.GetRegistryConfiguration() == b.GetRegistryConfiguration();
}

Common::Error NameConflict(const std::string& name) {
  return MakeError(kNameConflictTag, ErrorCode::kInvalidArgument, Common::Msg::DmlStoreNameConflict,
                   Common::WidenBytes(name));
}

// SQLite compares names with ASCII letters folded.
std::string Folded(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::set<std::string> FoldedObjectNames(const std::string& store) {
  std::set<std::string> names;
  for (const std::string& name : StoreSchemaObjectNames(store)) names.insert(Folded(name));
  return names;
}

bool ShareObjects(const std::set<std::string>& a, const std::set<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&b](const std::string& name) { return b.count(name) != 0; });
}

Common::Error TablesShared(const std::string& a, const std::string& b) {
  return MakeError(VELRUN_TAG(1), ErrorCode::kInvalidArgument, Common::Msg::DmlStoreTablesShared,
                   Common::WidenBytes(a), Common::WidenBytes(b));
}

Common::Error InvalidParameter(const Common::WString& parameter, const Common::WString& text,
                               const Common::Error& cause) {
  Common::Error error =
      MakeError(VELRUN_TAG(2), ErrorCode::kInvalidArgument, Common::Msg::DmlInvalidStoreDefinition, parameter, text);
  if (cause) error.SetCause(cause);
  return error;
}

// A definition store's name: a plain identifier of its own, whose tables are no file's tables.
Common::Error CheckDefinitionName(const std::string& name) {
  if (name.empty()) return NameConflict(name);
  try {
    CheckStoreName(name);
  } catch (const Common::Error& error) {
    return error;
  }
  const std::set<std::string> own = FoldedObjectNames(name);
  bool reserved = Folded(name).compare(0, 7, "sqlite_") == 0;
  for (const char* file_name : FileSchemaObjectNames) reserved = reserved || own.count(Folded(file_name)) != 0;
  if (reserved) return MakeError(VELRUN_TAG(3), ErrorCode::kGeneral, Common::Msg::DmlInvalidStoreName, Common::WidenBytes(name));
  return {};
}

// The definition as it reads, or the error that names its first bad parameter.
StoreDefinition ReadDefinition(const Common::WString& text) {
  StoreDefinition definition = ParseStoreDefinition(text);
  if (Common::Error error = CheckDefinitionName(definition.GetName())) throw InvalidParameter(u"StoreName", text, error);
  try {
    definition.GetPattern(*Por::Construction::InMemoryUnitFactory::Instance());
  } catch (const Common::Error& error) {
    throw InvalidParameter(u"StorePattern", text, error);
  }
  try {
    definition.CreateRegistry();
  } catch (const Common::Error& error) {
    throw InvalidParameter(u"StoreRegistryConfiguration", text, error);
  }
  return definition;
}

}  // namespace

CompositeObjectStoreType::CompositeObjectStoreType(std::unique_ptr<ObjectStoreType> base,
                                                   const std::set<Common::WString>& definitions)
    : base_(std::move(base)), definitions_(ReadStoreDefinitions(definitions)) {}

std::vector<StoreDefinition> CompositeObjectStoreType::ReadStoreDefinitions(const std::set<Common::WString>& texts) {
  std::vector<StoreDefinition> definitions;
  std::vector<std::set<std::string>> objects;
  const std::set<std::string> common = FoldedObjectNames(std::string());
  for (const Common::WString& text : texts) {
    StoreDefinition definition = ReadDefinition(text);
    bool known = false;
    for (const StoreDefinition& earlier : definitions) {
      if (earlier.GetName() != definition.GetName()) continue;
      if (!SameDefinition(earlier, definition)) throw NameConflict(definition.GetName());
      known = true;
    }
    if (known) continue;
    std::set<std::string> own = FoldedObjectNames(definition.GetName());
    if (ShareObjects(own, common)) throw InvalidParameter(u"StoreName", text, TablesShared(definition.GetName(), ""));
    for (size_t i = 0; i < definitions.size(); ++i) {
      if (ShareObjects(own, objects[i])) {
        throw InvalidParameter(u"StoreName", text, TablesShared(definition.GetName(), definitions[i].GetName()));
      }
    }
    objects.push_back(std::move(own));
    definitions.push_back(std::move(definition));
  }
  return definitions;
}

void CheckStoreDescriptor(const Common::WString& text) {
  const StoreDescriptor descriptor = StoreDescriptor::Parse(text);
  if (descriptor.scheme != u"in-memory://" && descriptor.path.empty()) {
    throw MakeError(VELRUN_TAG(4), ErrorCode::kInvalidArgument, Common::Msg::DmlNoStorePath, text);
  }
  if (descriptor.parameters.empty() || IsPostgreSqlDescriptor(descriptor.scheme) ||
      descriptor.scheme == u"external-sql://") {
    return;
  }
  CompositeObjectStoreType::ReadStoreDefinitions(descriptor.parameters);
}

std::unique_ptr<ObjectStore> CompositeObjectStoreType::CreateStore(Por::Construction::UnitFactory& factory,
                                                                   const PatternFactory& patterns,
                                                                   const std::string& name) const {
  if (definitions_.empty()) return base_->CreateStore(factory, patterns, name);
  const std::set<std::string> common = FoldedObjectNames(name);
  for (const StoreDefinition& definition : definitions_) {
    if (definition.GetName() == name) throw NameConflict(name);
    if (ShareObjects(common, FoldedObjectNames(definition.GetName()))) throw TablesShared(name, definition.GetName());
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
