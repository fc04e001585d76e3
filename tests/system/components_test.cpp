#include "system/components.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "windows/reg_key.h"
#include "common/text.h"
#include "support/temp_registry.h"
#include "windows/registry.h"

namespace {

using namespace Common;

TEST(Components, CodesNamesAndModuleNames) {
  const struct {
    int code;
    size_t index;
    const char* name;
  } table[] = {{'!', 0, "QOF"}, {'#', 1, "ZOQ"},  {'"', 2, "XEQ"},  {'\'', 3, "ConsoleTestAutomation"},
               {'*', 4, "WENK"}, {'+', 5, "ServiceProcess"}, {'-', 6, "QELT"}, {'.', 7, "DML"},
               {'1', 8, "LodgerServiceProtocol"}};
  for (const auto& c : table) {
    size_t index = 99;
    std::string name;
    EXPECT_FALSE(ComponentIndexById(c.code, index));
    EXPECT_EQ(index, c.index);
    EXPECT_FALSE(GetComponentName(c.code, name));
    EXPECT_EQ(name, c.name);
  }
  size_t index = 0;
  const Error unknown = ComponentIndexById('0', index);
  EXPECT_EQ(unknown.GetCode(), kErrorComponentNotFound);
  EXPECT_EQ(ToUtf8(unknown.GetText()), "Cannot find a component with ID '0'.");

  const struct {
    const char* module;
    int code;
  } modules[] = {{"dyr_zoq_host.exe", '#'}, {"dyr.exe", '!'},  {"x_ulb", '"'},       {"console_test_automation", '\''},
                 {"wenk_srv_proc", '*'},     {"qelt_srv_proc", '-'}, {"srv_proc.exe", '+'}, {"dml_host", '.'},
                 {"lodger_service", '1'}};
  for (const auto& m : modules) {
    int code = 0;
    EXPECT_FALSE(ModuleTypeFromName(m.module, code)) << m.module;
    EXPECT_EQ(code, m.code) << m.module;
  }
  int code = 0;
  EXPECT_EQ(ModuleTypeFromName("python3", code).GetCode(), kErrorComponentNotFound);
}

TEST(Components, ServiceModuleType) {
  int code = 0;
  EXPECT_FALSE(ServiceModuleTypeFromBehavior(u"DML_HOST", code));
  EXPECT_EQ(code, '.');
  EXPECT_FALSE(ServiceModuleTypeFromBehavior(u"CONSOLE_TEST_AUTOMATION", code));
  EXPECT_EQ(code, '\'');
  for (const WChar* bad : {u"dml_host", u"DML_HOST ", u"", static_cast<const WChar*>(nullptr)}) {
    const Error error = ServiceModuleTypeFromBehavior(bad, code);
    EXPECT_EQ(error.GetCode(), kErrorComponentNotFound);
    EXPECT_EQ(ToUtf8(error.GetText()), "Can't detect service module type");
  }
  // The test program has no "components_behavior": every call reports it, none caches a type.
  EXPECT_EQ(GetServiceModuleType(code).GetCode(), kErrorComponentNotFound);
  EXPECT_EQ(GetServiceModuleType(code).GetCode(), kErrorComponentNotFound);
}

class ComponentVersions : public velrun_test::TempRegistry {
 protected:
  void Put(const WString& key, const WString& name, const WString& text, Windows::DWORD type = Windows::REG_SZ) {
    ASSERT_TRUE(Windows::Registry(Windows::HkeyLocalMachine(), 0).WriteString(key, name, text, type));
  }
};

TEST_F(ComponentVersions, ReadFromTheRegistryWithDefaults) {
  const WString qof = u"Software\\Velmora\\QOF\\Settings";
  const WString dml = u"Software\\Velmora\\Harrowmark\\Settings";
  uint16_t version = 0;
  EXPECT_FALSE(GetProtocolVersion('!', version));
  EXPECT_EQ(version, 1);
  EXPECT_FALSE(GetPipeVersion('!', version));
  EXPECT_EQ(version, 2);
  EXPECT_FALSE(GetPipeVersion('1', version));
  EXPECT_EQ(version, 3);

  const struct {
    const char16_t* text;
    uint16_t expected;
  } texts[] = {{u"12abc", 12}, {u"abc", 1}, {u"  7", 7}, {u"70000", 1}, {u"-3", 1}, {u"", 1}};
  for (const auto& t : texts) {
    Put(qof, u"QOFProtocolVersion", t.text);
    EXPECT_FALSE(GetProtocolVersion('!', version));
    EXPECT_EQ(version, t.expected) << ToUtf8(t.text);
  }
  // Not a string: the default.
  ASSERT_TRUE(Windows::Registry(Windows::HkeyLocalMachine(), 0).WriteDword(qof, u"QOFProtocolVersion", 9));
  EXPECT_FALSE(GetProtocolVersion('!', version));
  EXPECT_EQ(version, 1);
  WString text;
  EXPECT_EQ(Registry::ReadWideString(Windows::HkeyLocalMachine(), qof, u"QOFProtocolVersion", text).GetCode(),
            RegistryError::kTypeMismatch);
  Put(qof, u"QOFPipeVersion", u"4", Windows::REG_EXPAND_SZ);
  EXPECT_FALSE(Registry::ReadWideString(Windows::HkeyLocalMachine(), qof, u"QOFPipeVersion", text));
  EXPECT_EQ(text, u"4");

  // The common pipe version: at most 3, always 2 for a Dml host.
  Put(qof, u"QOFPipeVersion", u"7");
  Put(dml, u"DMLPipeVersion", u"1");
  EXPECT_FALSE(GetCommonPipeVersion("dyr_service", version));
  EXPECT_EQ(version, 3);
  EXPECT_FALSE(GetCommonPipeVersion("dml_host", version));
  EXPECT_EQ(version, 2);
  EXPECT_FALSE(GetCommonPipeVersion("qelt", version));
  EXPECT_EQ(version, 3);  // missing: the component's default
  EXPECT_FALSE(GetCommonPipeVersion("wenk", version));
  EXPECT_EQ(version, 2);
  EXPECT_EQ(GetCommonPipeVersion("python3", version).GetCode(), kErrorComponentNotFound);
  EXPECT_EQ(GetPipeVersion('0', version).GetCode(), kErrorComponentNotFound);
}

}  // namespace
