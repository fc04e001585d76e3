// The errors of requests made through a connection that is gone.
#ifndef VELRUN_PYCOMMON_CONNECTION_ERRORS_H_
#define VELRUN_PYCOMMON_CONNECTION_ERRORS_H_

#include "common/error.h"
#include "common/guid.h"
#include "common/line_tag.h"

namespace PyBind {

// 0x01FA0013 "Cannot execute request on closed connection '{0}'." naming the connection.
Common::Error MakeClosedConnectionError(Common::LineTag tag, const Common::Guid& connection);

}  // namespace PyBind

#endif  // VELRUN_PYCOMMON_CONNECTION_ERRORS_H_
