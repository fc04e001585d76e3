// Reading a local Dml database's configuration text into its cores: a store descriptor gives one
// core; "config://<path>" names an XML file with one "core" element per core:
//
//   <cores>
//     <core protocol="sqlite-v2" db_path="/data/" db_name="store.db3" role="default">
//       <parameter name="a">1</parameter>
//       <class_id object_id_path="ID">Tol::History::Plain::Activity</class_id>
//     </core>
//   </cores>
//
// A core's descriptor is "<protocol>://" (when given), the folder ("db_path", else the file's own
// folder) and "db_name" joined with nothing in between, then "#" and the parameters as
// "name=value" joined by "&". Names and values are copied as they stand.
#ifndef VELRUN_DML_SERVER_CORE_CONFIG_READER_H_
#define VELRUN_DML_SERVER_CORE_CONFIG_READER_H_

#include <functional>
#include <memory>
#include <vector>

#include "common/error.h"
#include "dml/server/core_config.h"

namespace Dml {

// Hands one record per configured core to `reader`, in document order. `factory` (may be null)
// makes the identifications' view specifications. A configuration file that cannot be read throws
// 0xFC0001 "Failed to read DML configuration '<text>'." with the reason as cause; records handed
// over before the failure stay with the reader.
void ReadConfiguration(const Common::WString& text, ConfigReader& reader, Por::Construction::UnitFactory* factory);
// The "config://" branch of ReadConfiguration.
void ReadCoreConfigFile(ConfigReader& reader, const Common::WString& text, Por::Construction::UnitFactory* factory);

// A core dispatcher's start: reads the configuration and calls `register_core` for each core in
// order. No core throws "Empty configuration."; every Common::Error of reading or registering is
// thrown as 0xFC0001 "Failed to read stores configuration." with that error as cause.
void RegisterConfiguredCores(const Common::WString& text, Por::Construction::UnitFactory* factory,
                             const std::function<void(const std::shared_ptr<CoreConfig>&)>& register_core);

// 0xFC0001 "Trying to register one more core with role 'default'.": for the registration of a
// second core with the role "default".
Common::Error MakeSecondDefaultCoreError();

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_CORE_CONFIG_READER_H_
