#include "pybind/runtime/interruption.h"

#include <vector>

#include "async/errors.h"
#include "common/message_catalogue.h"
#include "pycommon/error_codes.h"

namespace PyBind {

Common::Error MakeInterruptedError(Common::LineTag tag) {
  return Common::Error::CreateWithText(tag, kErrorInterrupted,
                                       Common::MessageCatalogue::Wide(Common::Msg::PyLocalPeerShutdown));
}

Common::Error WithCauseBelow(const Common::Error& error, const Common::Error& cause) {
  if (error.IsEmpty()) return cause;
  // Rebuilt from the bottom: records others may hold are cloned, never changed.
  std::vector<Common::Error> records;
  for (Common::Error record = error; !record.IsEmpty(); record = record.GetCause()) records.push_back(record);
  Common::Error below = cause;
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    Common::Error top = *record;
    top.SetCause(below);
    below = std::move(top);
  }
  return below;
}

Common::Error InterruptedCallError(Common::LineTag tag, const Common::Error& result) {
  // A job's description over the request's own error tells the script nothing: the request's
  // error comes first.
  Common::Error own = result;
  while (own.GetCode() == Async::kErrorJobFailed && own.GetCause().GetCode() != 0) own = own.GetCause();
  if (own.GetCode() == 0) return MakeInterruptedError(tag);
  if (own.HasCode(kErrorInterrupted)) return own;
  return WithCauseBelow(own, MakeInterruptedError(tag));
}

}  // namespace PyBind
