// Names of the Dml trace and log files: "<common application data>/<brand>/<short name>/<subfolder>/"
// followed by "[<name>-]<module>-<%Y-%m-%d-%H-%M-%S>.<pid><extension>".
#ifndef VELRUN_DML_SERVER_TRACE_FILE_NAME_H_
#define VELRUN_DML_SERVER_TRACE_FILE_NAME_H_

#include "system/date_time.h"
#include "common/types.h"

namespace Dml {

// The name at the current local time. The folder is the file layer's common application-data
// folder (the first of $XDG_DATA_DIRS); an empty subfolder gives two separators in a row.
Common::WString MakeTraceFileName(const Common::WString& name, const Common::WString& extension,
                                  const Common::WString& subfolder);
// The same at a given local time.
Common::WString MakeTraceFileName(const Common::WString& name, const Common::WString& extension,
                                  const Common::WString& subfolder, const Common::DateTime& local_time);

// MakeTraceFileName's name; when a file of that name can be opened, "." and a new GUID are appended
// to it. Empty when no GUID can be made.
Common::WString MakeUniqueTraceFileName(const Common::WString& name, const Common::WString& extension,
                                        const Common::WString& subfolder);
Common::WString MakeUniqueTraceFileName(const Common::WString& name, const Common::WString& extension,
                                        const Common::WString& subfolder, const Common::DateTime& local_time);

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_TRACE_FILE_NAME_H_
