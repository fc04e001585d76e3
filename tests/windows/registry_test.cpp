// Windows::Registry over the layer object, in both layer variants, and the free deletion functions.
#include "windows/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "common/system_messages.h"
#include "support/temp_registry.h"
#include "windows/api_registry.h"
#include "windows/layer.h"
#include "windows/version.h"

namespace {

using namespace Windows;
using Common::WString;
namespace Win32 = Common::Win32;

// Runs every test once with the NT variant and once with the 9x variant of the layer object.
class RegistryTest : public velrun_test::TempRegistry, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    if (GetParam()) {
      version_ = std::make_unique<VersionOverride>(k9xVersion);
      layer_.reset(CreateLayer());
      override_ = std::make_unique<LayerOverride>(layer_.get());
      version_.reset();  // the 9x layer stays; the version of the other code paths is NT again
    }
  }
  void TearDown() override {
    override_.reset();
    layer_.reset();
    TempRegistry::TearDown();
  }

  Registry registry_{HkeyLocalMachine(), 1};
  std::unique_ptr<VersionOverride> version_;
  std::unique_ptr<LayerNT> layer_;
  std::unique_ptr<LayerOverride> override_;
};

INSTANTIATE_TEST_SUITE_P(Layers, RegistryTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Layer9x" : "LayerNT"; });

TEST_P(RegistryTest, LayerVariantFollowsTheVersion) {
  EXPECT_EQ(dynamic_cast<Layer9x*>(CurrentLayer) != nullptr, GetParam());
}

TEST_P(RegistryTest, WritingCreatesKeysAndStringsReadBackWithOrWithoutNul) {
  ASSERT_TRUE(registry_.WriteString(u"A\\B\\C", u"Text", u"h\u00e9llo", REG_SZ));
  uint32_t error = 99;
  EXPECT_TRUE(registry_.TestOpenKey(u"a\\b", 0, true, &error));
  EXPECT_EQ(error, 0u);
  DWORD size = 0;
  DWORD type = 0;
  ASSERT_TRUE(registry_.QueryValueInfo(u"A\\B\\C", u"text", size, &type, nullptr));
  EXPECT_EQ(type, REG_SZ);
  if (!GetParam()) {
    EXPECT_EQ(size, 10u);  // no terminating NUL stored (9x: twice the ANSI size)
  }
  EXPECT_EQ(registry_.ReadString(u"A\\B\\C", u"Text", u"-"), u"h\u00e9llo");

  const char16_t with_nul[] = u"abc";
  ASSERT_TRUE(registry_.SetValue(u"A", u"Nul", with_nul, sizeof(with_nul), REG_SZ));
  EXPECT_EQ(registry_.ReadString(u"A", u"Nul", u"-"), u"abc");
  // Values too short for one character, and missing ones, give the fallback.
  ASSERT_TRUE(registry_.SetValue(u"A", u"One", "x", 1, REG_SZ));
  EXPECT_EQ(registry_.ReadString(u"A", u"One", u"-"), u"-");
  EXPECT_EQ(registry_.ReadString(u"A", u"None", u"-"), u"-");
}

TEST_P(RegistryTest, MultiStringAndExpandStringSurviveTheLayer) {
  const WString list(u"one\0two\0", 8);
  ASSERT_TRUE(registry_.WriteString(u"S", u"List", list, REG_MULTI_SZ));
  EXPECT_EQ(registry_.ReadString(u"S", u"List", u""), WString(u"one\0two", 7));

  ASSERT_EQ(setenv("VELRUN_TEST_HOME", "/home/t\xc3\xa9st", 1), 0);
  ASSERT_TRUE(registry_.WriteString(u"S", u"Path", u"%VELRUN_TEST_HOME%\\x %UNSET_VARIABLE_X%", REG_EXPAND_SZ));
  EXPECT_EQ(registry_.ReadExpandedString(u"S", u"Path", u""), u"/home/t\u00e9st\\x %UNSET_VARIABLE_X%");
  EXPECT_EQ(registry_.ReadString(u"S", u"Path", u""), u"%VELRUN_TEST_HOME%\\x %UNSET_VARIABLE_X%");
  // A plain string is not expanded.
  ASSERT_TRUE(registry_.WriteString(u"S", u"Plain", u"%VELRUN_TEST_HOME%", REG_SZ));
  EXPECT_EQ(registry_.ReadExpandedString(u"S", u"Plain", u""), u"%VELRUN_TEST_HOME%");
  unsetenv("VELRUN_TEST_HOME");
}

TEST_P(RegistryTest, DwordsAndBinaries) {
  ASSERT_TRUE(registry_.WriteDword(u"D", u"Four", 0xA1B2C3D4));
  EXPECT_EQ(registry_.ReadDword(u"D", u"Four", 7), 0xA1B2C3D4u);
  // Any type of exactly four bytes reads; any other size gives the fallback.
  ASSERT_TRUE(registry_.SetValue(u"D", u"Bin4", "\x01\x00\x00\x00", 4, REG_BINARY));
  EXPECT_EQ(registry_.ReadDword(u"D", u"Bin4", 7), 1u);
  ASSERT_TRUE(registry_.SetValue(u"D", u"Short", "\x01\x00", 2, REG_DWORD));
  EXPECT_EQ(registry_.ReadDword(u"D", u"Short", 7), 7u);
  EXPECT_EQ(registry_.ReadDword(u"D", u"Missing", 7), 7u);

  const uint8_t bytes[6] = {0, 1, 2, 0xFE, 0xFF, 0};
  ASSERT_TRUE(registry_.SetValue(u"D", u"Bin", bytes, sizeof(bytes), REG_BINARY));
  uint8_t buffer[6] = {};
  EXPECT_EQ(registry_.ReadBinary(u"D", u"Bin", buffer, 3), 6u);  // too small: size only
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(registry_.ReadBinary(u"D", u"Bin", buffer, 6), 6u);
  EXPECT_EQ(WString(buffer, buffer + 6), WString(bytes, bytes + 6));
  EXPECT_EQ(registry_.ReadBinary(u"D", u"Missing", buffer, 6), 0u);
}

TEST_P(RegistryTest, MissingKeysAndValues) {
  bool not_found = true;
  DWORD size = 0;
  EXPECT_FALSE(registry_.QueryValueInfo(u"No\\Key", u"v", size, nullptr, &not_found));
  EXPECT_FALSE(not_found);  // the key is missing, not the value
  EXPECT_FALSE(registry_.DeleteValue(u"No\\Key", u"v", &not_found));
  EXPECT_FALSE(not_found);
  EXPECT_FALSE(registry_.DeleteKeyTree(u"No\\Key", &not_found));
  EXPECT_TRUE(not_found);

  ASSERT_TRUE(registry_.WriteDword(u"Yes", u"v", 1));
  EXPECT_FALSE(registry_.QueryValueInfo(u"Yes", u"w", size, nullptr, &not_found));
  EXPECT_TRUE(not_found);
  EXPECT_FALSE(registry_.DeleteValue(u"Yes", u"w", &not_found));
  EXPECT_TRUE(not_found);
  EXPECT_TRUE(registry_.DeleteValue(u"Yes", u"V", &not_found));

  uint32_t error = 0;
  EXPECT_FALSE(registry_.TestOpenKey(u"No", 0, false, &error));
  EXPECT_EQ(error, Win32::kFileNotFound);
}

TEST_P(RegistryTest, EnumerationAndTreeDeletion) {
  for (const char16_t* path : {u"T\\b\\x", u"T\\b\\y\\z", u"T\\a", u"T\\c"}) ASSERT_TRUE(registry_.WriteDword(path, u"", 1));
  ASSERT_TRUE(registry_.WriteDword(u"T", u"v2", 2));
  ASSERT_TRUE(registry_.WriteString(u"T", u"v1", u"one", REG_SZ));
  WString name;
  std::vector<WString> keys;
  for (DWORD i = 0; registry_.EnumSubKey(u"T", i, name); ++i) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<WString>{u"a", u"b", u"c"}));
  std::vector<WString> values;
  DWORD size = 0;
  DWORD type = 0;
  for (DWORD i = 0; registry_.EnumValue(u"T", i, name, size, type); ++i) values.push_back(name);
  EXPECT_EQ(values, (std::vector<WString>{u"v2", u"v1"}));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 6u);  // in 9x twice the 3 ANSI bytes

  bool not_found = true;
  ASSERT_TRUE(registry_.DeleteKeyTree(u"T\\b", &not_found));
  EXPECT_FALSE(not_found);
  keys.clear();
  for (DWORD i = 0; registry_.EnumSubKey(u"T", i, name); ++i) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<WString>{u"a", u"c"}));
  ASSERT_TRUE(registry_.DeleteKeyTree(u"T", nullptr));
  EXPECT_FALSE(registry_.TestOpenKey(u"T", 0, true, nullptr));
}

TEST_P(RegistryTest, ForceDeleteRemovesATree) {
  for (const char16_t* path : {u"F\\1\\2\\3", u"F\\1\\b", u"F\\x"}) ASSERT_TRUE(registry_.WriteDword(path, u"v", 1));
  EXPECT_EQ(ForceDeleteKey(HkeyLocalMachine(), u"F", KEY_WOW64_64KEY), 0u);
  EXPECT_FALSE(registry_.TestOpenKey(u"F", 0, true, nullptr));
  EXPECT_EQ(ForceDeleteKey(HkeyLocalMachine(), u"F", 0), Win32::kFileNotFound);
  ASSERT_TRUE(registry_.WriteDword(u"G", u"v", 1));
  EXPECT_EQ(DeleteKeyInView(HkeyLocalMachine(), u"G", KEY_WOW64_32KEY), 0u);
}

TEST_P(RegistryTest, AgentSettingsPreferThePoliciesKey) {
  DWORD value = 5;
  EXPECT_FALSE(ReadAgentSetting(u"ServerTCPPort", value));
  EXPECT_EQ(value, 5u);
  ASSERT_TRUE(registry_.WriteDword(u"SOFTWARE\\Velmora\\Agent", u"ServerTCPPort", 9876));
  ASSERT_TRUE(ReadAgentSetting(u"ServerTCPPort", value));
  EXPECT_EQ(value, 9876u);
  ASSERT_TRUE(registry_.WriteDword(u"SOFTWARE\\Policies\\Velmora\\Agent", u"ServerTCPPort", 4000));
  ASSERT_TRUE(ReadAgentSetting(u"ServerTCPPort", value));
  EXPECT_EQ(value, 4000u);
  // A value that is no 32-bit number is no setting (browser_config_test sweeps the kinds).
  ASSERT_TRUE(registry_.WriteString(u"SOFTWARE\\Policies\\Velmora\\Agent", u"ClientUDPPort", u"123", REG_SZ));
  EXPECT_FALSE(ReadAgentSetting(u"ClientUDPPort", value));
  EXPECT_EQ(value, 4000u);
}

TEST(RegistryViewTest, ViewFlagsFollowModeAndVersion) {
  EXPECT_EQ(Registry(HkeyLocalMachine(), 1).ViewFlags(), KEY_WOW64_64KEY);
  EXPECT_EQ(Registry(HkeyLocalMachine(), 2).ViewFlags(), KEY_WOW64_64KEY);
  EXPECT_EQ(Registry(HkeyLocalMachine(), 3).ViewFlags(), KEY_WOW64_32KEY);
  EXPECT_EQ(Registry(HkeyLocalMachine(), 0).ViewFlags(), 0u);
  const VersionOverride windows2000(0x08930005);  // 5.0
  EXPECT_EQ(Registry(HkeyLocalMachine(), 3).ViewFlags(), 0u);
}

}  // namespace
