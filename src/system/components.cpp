#include "system/components.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "common/message_catalogue.h"
#include "common/registry_data.h"
#include "common/text.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "windows/win_reg_key.h"
#include "system/module_resources.h"
#include "windows/registry.h"

namespace Common {
namespace {

constexpr uint32_t kFileTag = FileTag("system/components.cpp");

constexpr int32_t kTraceModule = 0xAF;
constexpr int kDmlHost = 46;
constexpr uint16_t kMaxCommonPipeVersion = 3;
constexpr uint16_t kDefaultProtocolVersion = 1;

struct Component {
  int code;
  const char* behavior;  // the "components_behavior" value
  const char* token;     // in module names
  const char* name;
  const char16_t* key;
  uint16_t pipe_version;  // default
};

const Component kComponents[kComponentCount] = {
    {'!', "QOF", "dyr", "QOF", u"Software\\Velmora\\QOF\\Settings", 2},
    {'#', "ZOQ", "zoq", "ZOQ", u"Software\\Velmora\\Harrowmark\\Settings", 2},
    {'"', "XEQ", "ulb", "XEQ", u"Software\\Velmora\\Harrowmark\\XEQ\\Settings", 2},
    {'\'', "CONSOLE_TEST_AUTOMATION", "console_test_automation", "ConsoleTestAutomation",
     u"Software\\Velmora\\HarrowmarkConsole\\Settings", 2},
    {'*', "WENK", "wenk", "WENK", u"Software\\Velmora\\Harrowmark\\WENK\\Settings", 2},
    {'+', "SERVICE_PROCESS", "srv_proc", "ServiceProcess",
     u"Software\\Velmora\\Harrowmark\\CommonComponents\\ServiceProcess\\Settings", 3},
    {'-', "QELT", "qelt", "QELT", u"Software\\Velmora\\QELT\\Settings", 3},
    {'.', "DML_HOST", "dml_host", "DML", u"Software\\Velmora\\Harrowmark\\Settings", 3},
    {'1', "LODGER_SERVICE", "lodger_service", "LodgerServiceProtocol", u"Software\\Velmora\\LodgerService\\Settings", 3},
};

// The order in which module-name tokens are searched: the first found decides.
const int kTokenOrder[kComponentCount] = {'#', '!', '"', '\'', '*', '-', '+', '.', '1'};

std::atomic<int> g_service_module_type{-1};

Error NotFound(LineTag tag, const std::string& what) {
  return Error::CreateWithText(tag, kErrorComponentNotFound,
                               Core::FormatTokens(CatalogueText(Msg::ComponentNotFound), FromUtf8(what)));
}

const Component* Find(int code) {
  for (const Component& c : kComponents)
    if (c.code == code) return &c;
  return nullptr;
}

// "{0}".."{3}" filled in a catalogue template (all at once: a value is never scanned again), then
// traced at level 1.
void Trace(Msg::Id text, std::initializer_list<WString> values) {
  Core::TokenReplacer replacer;
  int index = 0;
  for (const WString& value : values) {
    const char16_t token[] = {u'{', static_cast<char16_t>(u'0' + index++), u'}', 0};
    replacer.SetToken(token, value);
  }
  Core::AnalyzeTokens(CatalogueText(text), replacer.GetTokenSpec(), replacer);
  TraceAnsiMessage(1, kTraceModule, 0, ToUtf8(replacer.GetResult()).c_str());
}

WString Decimal(uint64_t value) { return WidenBytes(std::to_string(value)); }

bool ParseVersion(const WString& text, uint16_t& version) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  if (i < text.size() && text[i] == u'+') ++i;
  uint32_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
    value = value * 10 + (text[i] - u'0');
    if (value > 0xFFFF) return false;  // does not fit: no number
  }
  if (digits == 0) return false;
  version = static_cast<uint16_t>(value);
  return true;
}

Error ComponentVersion(int code, const char* suffix, bool pipe, uint16_t& version) {
  const Component* c = Find(code);
  if (c == nullptr) return NotFound(VELRUN_TAG(1), std::string(1, static_cast<char>(code)));
  const WString value_name = WidenBytes(std::string(c->name) + suffix);
  return ReadProtocolVersion(c->key, value_name, pipe ? c->pipe_version : kDefaultProtocolVersion, version);
}

}  // namespace

Error ComponentIndexById(int code, size_t& index) {
  const Component* c = Find(code);
  if (c == nullptr) return NotFound(VELRUN_TAG(2), std::string(1, static_cast<char>(code)));
  index = static_cast<size_t>(c - kComponents);
  return Error();
}

Error GetComponentName(int code, std::string& name) {
  const Component* c = Find(code);
  if (c == nullptr) return NotFound(VELRUN_TAG(3), std::string(1, static_cast<char>(code)));
  name = c->name;
  return Error();
}

Error ModuleTypeFromName(const std::string& module_name, int& code) {
  for (int candidate : kTokenOrder) {
    if (module_name.find(Find(candidate)->token) != std::string::npos) {
      code = candidate;
      return Error();
    }
  }
  return NotFound(VELRUN_TAG(4), module_name);
}

Error ServiceModuleTypeFromBehavior(const WChar* behavior, int& code) {
  if (behavior != nullptr) {
    const WString value(behavior);
    for (const Component& c : kComponents) {
      if (value == WidenBytes(c.behavior)) {
        code = c.code;
        return Error();
      }
    }
  }
  return Error::CreateWithText(VELRUN_TAG(5), kErrorComponentNotFound,
                               MessageCatalogue::Wide(Msg::ServiceModuleTypeUnknown));
}

Error DetectServiceModuleType(int& code) {
  return ServiceModuleTypeFromBehavior(GetResourceString("components_behavior"), code);
}

Error GetServiceModuleType(int& code) {
  int cached = g_service_module_type.load(std::memory_order_acquire);
  if (cached == -1) {
    if (Error error = DetectServiceModuleType(cached)) return error;
    g_service_module_type.store(cached, std::memory_order_release);
  }
  code = cached;
  return Error();
}

namespace Registry {

Error ReadWideString(Windows::HKEY root, const WString& key_path, const WString& value_name, WString& out) {
  WinRegValue value(std::make_shared<Windows::Registry>(root, 0), key_path, value_name);
  PyBind::RegistryData data;
  if (Error error = value.Read(data, false)) return error;
  if (const WString* text = std::get_if<WString>(&data)) {
    out = *text;
    return Error();
  }
  return Error::CreateWithText(VELRUN_TAG(6), RegistryError::kTypeMismatch,
                               MessageCatalogue::Wide(Msg::RegistryTypeMismatch));
}

}  // namespace Registry

Error ReadProtocolVersion(const WString& key_path, const WString& value_name, uint16_t default_version,
                          uint16_t& version) {
  version = default_version;
  WString text;
  if (Registry::ReadWideString(Windows::HkeyLocalMachine(), key_path, value_name, text)) {
    Trace(Msg::ComponentVersionDefault, {key_path, value_name, Decimal(default_version)});
    return Error();
  }
  ParseVersion(text, version);
  Trace(Msg::ComponentVersionRead, {Decimal(version), key_path, value_name});
  return Error();
}

Error GetProtocolVersion(int code, uint16_t& version) { return ComponentVersion(code, "ProtocolVersion", false, version); }

Error GetPipeVersion(int code, uint16_t& version) {
  if (Error error = ComponentVersion(code, "PipeVersion", true, version)) return error;
  const Component* c = Find(code);
  Trace(Msg::ComponentPipeVersion,
        {Decimal(version), c->key, WidenBytes(std::string(c->name) + "PipeVersion"), Decimal(static_cast<unsigned>(code))});
  return Error();
}

Error GetCommonPipeVersion(const std::string& module_name, uint16_t& version) {
  int code = 0;
  if (Error error = ModuleTypeFromName(module_name, code)) return error;
  uint16_t found = 2;
  if (code != kDmlHost) {
    if (Error error = GetPipeVersion(code, found)) return error;
  }
  version = std::min(found, kMaxCommonPipeVersion);
  Trace(Msg::ComponentCommonPipeVersion, {Decimal(static_cast<unsigned>(code)), Decimal(version)});
  return Error();
}

}  // namespace Common
