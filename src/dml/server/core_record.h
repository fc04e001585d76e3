// Dml::CoreRecord: one core registered with a core dispatcher, under the id the dispatcher gave it.
// A record never changes after it is made.
#ifndef VELRUN_DML_SERVER_CORE_RECORD_H_
#define VELRUN_DML_SERVER_CORE_RECORD_H_

#include <cstdint>
#include <memory>

#include "dml/server/core_config.h"

namespace Dml {

class ManagedCore;

struct CoreRecord {
  CoreRecord(uint32_t id, std::shared_ptr<ManagedCore> core, std::shared_ptr<const CoreConfig> config)
      : id(id), core(std::move(core)), config(std::move(config)) {}

  const uint32_t id;
  const std::shared_ptr<ManagedCore> core;
  // Its role decides whether the core is the default one and whether it takes part in matching.
  const std::shared_ptr<const CoreConfig> config;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_CORE_RECORD_H_
