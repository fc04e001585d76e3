#include "dml/server/core_config_reader.h"

#include "core/xml_file.h"
#include "dml/db/store_descriptor.h"
#include "dml/dml_error.h"
#include "fs/path_functions.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/core_config_reader.cpp");

Common::WString TextOf(const xml_element& element) {
  return Core::Xml::GetText(Core::Xml::TagRef{&element, Core::Xml::TagPath(element)});
}

// One "core" element; `folder` is the configuration file's own folder.
std::shared_ptr<CoreConfig> ReadCore(const xml_element& core, const Common::WString& folder,
                                     Por::Construction::UnitFactory* factory) {
  auto config = std::make_shared<CoreConfig>(Common::WString());
  const Common::WString protocol = Core::Xml::GetAttributeOr(core, "protocol", Common::WString());
  const Common::WString name = Core::Xml::GetAttribute(core, "db_name");
  config->descriptor = (protocol.empty() ? protocol : protocol + u"://") +
                       Core::Xml::GetAttributeOr(core, "db_path", folder) + name;
  Common::WString parameters;
  Core::Xml::ForEachChild(
      core, "parameter",
      [&](const xml_element& parameter) {
        const Common::WString key = Core::Xml::GetAttribute(parameter, "name");
        const Common::WString value = TextOf(parameter);
        if (!parameters.empty()) parameters += u'&';
        parameters += key + u"=" + value;
        config->parameters.emplace(key, value);
      },
      false);
  if (!parameters.empty()) config->descriptor += u"#" + parameters;
  config->role = ParseCoreRole(Core::Xml::GetAttributeOr(core, "role", Common::WString()));
  Core::Xml::ForEachChild(
      core, "class_id",
      [&](const xml_element& class_id) {
        Common::WString path = Core::Xml::GetAttribute(class_id, "object_id_path");
        config->identifications.push_back(std::make_shared<ObjectIdentification>(TextOf(class_id), std::move(path), factory));
      },
      false);
  return config;
}

}  // namespace

void ReadCoreConfigFile(ConfigReader& reader, const Common::WString& text, Por::Construction::UnitFactory* factory) {
  try {
    const Common::WString path = StoreDescriptor::Parse(text).path;
    const Common::WString folder = directory_of_file(path).first;
    Core::Xml::File file(path);
    Core::Xml::ForEachChild(
        *file.Root(), "core", [&](const xml_element& core) { reader.OnCoreConfig(ReadCore(core, folder, factory)); },
        true);
  } catch (const Common::Error& e) {
    throw MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlConfigReadFailed, text).SetCause(e);
  }
}

void ReadConfiguration(const Common::WString& text, ConfigReader& reader, Por::Construction::UnitFactory* factory) {
  if (IsConfigDescriptor(text)) {
    ReadCoreConfigFile(reader, text, factory);
    return;
  }
  reader.OnCoreConfig(std::make_shared<CoreConfig>(text));
}

void RegisterConfiguredCores(const Common::WString& text, Por::Construction::UnitFactory* factory,
                             const std::function<void(const std::shared_ptr<CoreConfig>&)>& register_core) {
  try {
    std::vector<std::shared_ptr<CoreConfig>> configs;
    ConfigListReader reader(&configs);
    ReadConfiguration(text, reader, factory);
    if (configs.empty()) throw MakeError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::DmlEmptyConfiguration);
    for (const std::shared_ptr<CoreConfig>& config : configs) register_core(config);
  } catch (const Common::Error& e) {
    throw MakeError(VELRUN_TAG(3), ErrorCode::kGeneral, Common::Msg::DmlStoresConfigFailed).SetCause(e);
  }
}

Common::Error MakeSecondDefaultCoreError() {
  return MakeError(VELRUN_TAG(4), ErrorCode::kGeneral, Common::Msg::DmlSecondDefaultCore);
}

}  // namespace Dml
