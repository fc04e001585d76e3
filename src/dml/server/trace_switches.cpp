#include "dml/server/trace_switches.h"

#include <variant>

#include "common/message_catalogue.h"
#include "common/registry_data.h"
#include "system/module_resources.h"
#include "windows/reg_key.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/trace_switches.cpp");

// The switch `name` under the "dml_trace" key; registry errors but absence are thrown.
bool IsSwitchOn(const Common::WString& name) {
  const Common::WChar* key_path = Common::GetResourceString("dml_trace");
  if (key_path == nullptr) return false;
  const Windows::HKEY hive = Windows::HkeyLocalMachine();
  bool exists = false;
  if (Common::Error error = Common::RegistryValueExists(hive, key_path, name, exists)) throw error;
  if (!exists) return false;
  uint32_t value = 0;
  if (Common::Error error = ReadRegistryDword(hive, key_path, name, value)) throw error;
  return value != 0;
}

}  // namespace

Common::Error ReadRegistryDword(Windows::HKEY hive, const Common::WString& key_path, const Common::WString& name,
                                uint32_t& value) {
  PyBind::RegistryData data;
  if (Common::Error error = Common::ReadRegistryValue(hive, key_path, name, data)) return error;
  if (const uint32_t* dword = std::get_if<uint32_t>(&data)) {
    value = *dword;
    return Common::Error();
  }
  return Common::Error::CreateWithText(VELRUN_TAG(1), Common::RegistryError::kTypeMismatch,
                                       Common::MessageCatalogue::Wide(Common::Msg::RegistryTypeMismatch));
}

bool IsCoreDispatcherTraceOn() { return IsSwitchOn(u"TraceCoreDispatcher"); }

bool IsTriggerTraceOn() {
  try {
    return IsSwitchOn(u"TraceTriggers");
  } catch (...) {
    return false;
  }
}

}  // namespace Dml
