#include "pycommon/connection_errors.h"

#include "common/message_catalogue.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {

Common::Error MakeClosedConnectionError(Common::LineTag tag, const Common::Guid& connection) {
  return Common::Error::CreateWithText(tag, kErrorClosedConnection,
                                       FormatMessage(Common::Msg::PyClosedConnection,
                                                     {Common::GuidToWString(connection)}));
}

}  // namespace PyBind
