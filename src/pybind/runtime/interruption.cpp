#include "pybind/runtime/interruption.h"

#include <vector>

#include "common/message_catalogue.h"
#include "pycommon/error_codes.h"

namespace PyBind {

Common::Error MakeInterruptedError(Common::LineTag tag) {
  return Common::Error::CreateWithText(tag, kErrorInterrupted,
                                       Common::MessageCatalogue::Wide(Common::Msg::PyLocalPeerShutdown));
}

Common::Error InterruptedCallError(Common::LineTag tag, const Common::Error& result) {
  if (result.GetCode() == 0) return MakeInterruptedError(tag);
  if (result.HasCode(kErrorInterrupted)) return result;
  // Rebuilt from the bottom: records others may hold are cloned, never changed.
  std::vector<Common::Error> records;
  for (Common::Error record = result; !record.IsEmpty(); record = record.GetCause()) records.push_back(record);
  Common::Error below = MakeInterruptedError(tag);
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    Common::Error top = *record;
    top.SetCause(below);
    below = std::move(top);
  }
  return below;
}

}  // namespace PyBind
