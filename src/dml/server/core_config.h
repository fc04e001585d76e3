// Dml::CoreConfig: what a local Dml database's configuration says of one core: its store
// descriptor, the classes of objects it serves, its protocol parameters and its role.
#ifndef VELRUN_DML_SERVER_CORE_CONFIG_H_
#define VELRUN_DML_SERVER_CORE_CONFIG_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/types.h"
#include "dml/view_spec.h"

namespace Por {
namespace Construction {
class UnitFactory;
}  // namespace Construction
}  // namespace Por

namespace Dml {

// One class of objects a core serves.
struct ObjectIdentification {
  // Without a unit factory the view specification stays empty; with one its pattern is
  // {"Is": class_id} and it has no options.
  ObjectIdentification(Common::WString class_id, Common::WString object_id_path,
                       Por::Construction::UnitFactory* factory);

  Common::WString class_id;
  // Where the object id lies inside objects of the class; carried, not read by the core.
  Common::WString object_id_path;
  ViewSpec view;
};

struct CoreConfig {
  enum Role : int32_t { kNoRole = 0, kDefault = 1, kMigrationSource = 2, kDisabled = 3 };

  explicit CoreConfig(Common::WString descriptor) : descriptor(std::move(descriptor)) {}

  Common::WString descriptor;
  std::vector<std::shared_ptr<ObjectIdentification>> identifications;
  // Carried for the holders of the record (listing cores); the server core reads only the descriptor.
  std::map<Common::WString, Common::WString> parameters;
  int32_t role = kNoRole;
};

// "default", "migration-source" and "disabled" (exactly, case-sensitively); anything else no role.
int32_t ParseCoreRole(const Common::WString& text);

// Receives the cores of a configuration in document order.
class ConfigReader : public Common::NonCopyable {
 public:
  virtual void OnCoreConfig(const std::shared_ptr<CoreConfig>& config) = 0;
};

class ConfigListReader : public ConfigReader {
 public:
  explicit ConfigListReader(std::vector<std::shared_ptr<CoreConfig>>* list) : list_(list) {}
  void OnCoreConfig(const std::shared_ptr<CoreConfig>& config) override { list_->push_back(config); }

 private:
  std::vector<std::shared_ptr<CoreConfig>>* list_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_CORE_CONFIG_H_
