// Fills the numbered placeholders "{0}", "{1}", ... of a catalogue template.
#ifndef VELRUN_PYCOMMON_MESSAGE_FORMAT_H_
#define VELRUN_PYCOMMON_MESSAGE_FORMAT_H_

#include <initializer_list>
#include <string>

#include "common/message_catalogue.h"
#include "common/types.h"

namespace PyBind {

// The wide template of entry `id` with "{i}" replaced by values[i], values inserted unchanged;
// placeholders without a value stay as they are.
Common::WString FormatMessage(Common::Msg::Id id, std::initializer_list<Common::WString> values);
// The same for a narrow entry.
std::string FormatNarrow(Common::Msg::Id id, std::initializer_list<std::string> values);

}  // namespace PyBind

#endif  // VELRUN_PYCOMMON_MESSAGE_FORMAT_H_
