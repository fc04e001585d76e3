#include "dml/server/core_config.h"

#include "dml/client/options/key_patterns.h"

namespace Dml {

ObjectIdentification::ObjectIdentification(Common::WString class_id, Common::WString object_id_path,
                                           Por::Construction::UnitFactory* factory)
    : class_id(std::move(class_id)), object_id_path(std::move(object_id_path)) {
  if (factory != nullptr) view = MakeTypeViewSpec(this->class_id, *factory);
}

int32_t ParseCoreRole(const Common::WString& text) {
  if (text == u"default") return CoreConfig::kDefault;
  if (text == u"migration-source") return CoreConfig::kMigrationSource;
  if (text == u"disabled") return CoreConfig::kDisabled;
  return CoreConfig::kNoRole;
}

}  // namespace Dml
