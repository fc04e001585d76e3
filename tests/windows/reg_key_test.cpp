// Registry key and value objects: the five data kinds, iterators, and the 0xBE errors.
#include "windows/reg_key.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/system_messages.h"
#include "common/text.h"
#include "windows/win_reg_key.h"
#include "support/temp_registry.h"
#include "windows/registry.h"

namespace {

using namespace Common;
using PyBind::RegistryData;
using Windows::HkeyLocalMachine;

class RegKeyTest : public velrun_test::TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    ASSERT_FALSE(OpenSystemHive(hive_, HkeyLocalMachine(), false));
    ASSERT_FALSE(hive_->CreateSubKey(u"Software\\Test", key_));
  }

  RegistryData ReadValue(const RegKey& key, const WString& name) {
    RegistryData data;
    const Error error = ReadKeyValue(key, name, data);
    EXPECT_FALSE(error) << ToUtf8(Error::ToText(error));
    return data;
  }
  void Write(const WString& name, const RegistryData& data, bool expand = false) {
    std::unique_ptr<RegValue> value;
    ASSERT_FALSE(key_->CreateValue(name, value));
    const Error error = value->Write(data, expand);
    ASSERT_FALSE(error) << ToUtf8(Error::ToText(error));
  }
  static void ExpectError(const Error& error, uint32_t code, const WString& path, const WString& name) {
    EXPECT_EQ(error.GetCode(), code);
    EXPECT_EQ(WString(error.GetWideField("path")), path);
    EXPECT_EQ(WString(error.GetWideField("name")), name);
    EXPECT_EQ(error.GetFieldNames(), "path,name,$module");
  }

  std::unique_ptr<RegKey> hive_;
  std::unique_ptr<RegKey> key_;
};

TEST_F(RegKeyTest, FiveKindsRoundTrip) {
  const std::vector<std::pair<WString, RegistryData>> cases = {
      {u"Text", WString(u"caf\u00e9 \U0001F600")},
      {u"List", std::vector<WString>{u"a", u"bc", u"\u00e9"}},
      {u"Dword", uint32_t{0xFFFFFFFE}},
      {u"Qword", uint64_t{0x0123456789ABCDEF}},
      {u"Bytes", std::vector<uint8_t>{0, 255, 1, 0}},
      {u"NoBytes", std::vector<uint8_t>{}},
      {u"NoItems", std::vector<WString>{}},
  };
  for (const auto& c : cases) Write(c.first, c.second);
  for (const auto& c : cases) EXPECT_EQ(ReadValue(*key_, c.first), c.second) << ToUtf8(c.first);
}

TEST_F(RegKeyTest, StringRules) {
  // A list written with an empty element reads back up to it.
  Write(u"Cut", std::vector<WString>{u"a", u"", u"c"});
  EXPECT_EQ(ReadValue(*key_, u"Cut"), RegistryData(std::vector<WString>{u"a"}));
  // Expand strings expand only when asked.
  ASSERT_EQ(setenv("VELRUN_REGKEY_TEST", "x", 1), 0);
  Write(u"Exp", WString(u"<%VELRUN_REGKEY_TEST%>"), true);
  EXPECT_EQ(ReadValue(*key_, u"Exp"), RegistryData(WString(u"<%VELRUN_REGKEY_TEST%>")));
  std::unique_ptr<RegValue> value;
  ASSERT_FALSE(key_->OpenValue(u"Exp", value));
  RegistryData data;
  ASSERT_FALSE(value->Read(data, true));
  EXPECT_EQ(data, RegistryData(WString(u"<x>")));
  unsetenv("VELRUN_REGKEY_TEST");

  // Stored with or without NULs, a string reads the same.
  const Windows::Registry raw(HkeyLocalMachine(), 1);
  const char16_t two_nuls[] = u"ab\0";
  ASSERT_TRUE(raw.SetValue(u"Software\\Test", u"Nuls", two_nuls, sizeof(two_nuls), Windows::REG_SZ));
  EXPECT_EQ(ReadValue(*key_, u"Nuls"), RegistryData(WString(u"ab")));
}

TEST_F(RegKeyTest, NumbersOfOddSizesAndOtherTypes) {
  const Windows::Registry raw(HkeyLocalMachine(), 1);
  ASSERT_TRUE(raw.SetValue(u"Software\\Test", u"ShortDword", "\x05\x00", 2, Windows::REG_DWORD));
  EXPECT_EQ(ReadValue(*key_, u"ShortDword"), RegistryData(uint32_t{0}));
  ASSERT_TRUE(raw.SetValue(u"Software\\Test", u"ShortQword", "\x05\x01", 2, Windows::REG_QWORD));
  EXPECT_EQ(ReadValue(*key_, u"ShortQword"), RegistryData(uint64_t{0x105}));
  ASSERT_TRUE(raw.SetValue(u"Software\\Test", u"LongQword", "123456789", 9, Windows::REG_QWORD));
  RegistryData data;
  ExpectError(ReadKeyValue(*key_, u"LongQword", data), RegistryError::kReadQword, u"Software\\Test", u"LongQword");
  ASSERT_TRUE(raw.SetValue(u"Software\\Test", u"Link", "\x01\x02", 2, 6 /* REG_LINK */));
  EXPECT_EQ(ReadValue(*key_, u"Link"), RegistryData(std::vector<uint8_t>{1, 2}));
}

TEST_F(RegKeyTest, AbsenceErrors) {
  std::unique_ptr<RegKey> sub;
  ExpectError(key_->OpenSubKey(u"Nope", sub), RegistryError::kSubKeyNotFound, u"Software\\Test", u"Nope");
  EXPECT_EQ(sub, nullptr);
  ExpectError(key_->DeleteSubKey(u"Nope"), RegistryError::kSubKeyNotFound, u"Software\\Test", u"Nope");
  std::unique_ptr<RegValue> value;
  ExpectError(key_->OpenValue(u"Nope", value), RegistryError::kValueNotFound, u"Software\\Test", u"Nope");
  ExpectError(key_->DeleteValue(u"Nope"), RegistryError::kValueNotFound, u"Software\\Test", u"Nope");
  ASSERT_FALSE(key_->CreateValue(u"Nope", value));  // touches nothing
  RegistryData data;
  EXPECT_EQ(value->Read(data, false).GetCode(), RegistryError::kValueNotFound);
  EXPECT_FALSE(Error::ToText(key_->OpenValue(u"Nope", value)).find(u"The value cannot be found.") == WString::npos);

  // Under a key deleted meanwhile the value cannot be sized: 0xBE0002, not "not found".
  Write(u"Gone", uint32_t{1});
  ASSERT_FALSE(hive_->DeleteSubKey(u"Software\\Test"));
  ExpectError(key_->OpenValue(u"Gone", value), RegistryError::kValueSize, u"Software\\Test", u"Gone");
}

TEST_F(RegKeyTest, ReadOnlyKeysCreateNothingButAllowValueChanges) {
  std::unique_ptr<RegKey> read_only;
  ASSERT_FALSE(OpenRegistryKey(HkeyLocalMachine(), u"Software\\Test", read_only, true));
  std::unique_ptr<RegKey> sub;
  ExpectError(read_only->CreateSubKey(u"New", sub), RegistryError::kSubKeyNotFound, u"Software\\Test", u"New");
  std::unique_ptr<RegValue> value;
  ASSERT_FALSE(read_only->CreateValue(u"v", value));
  ASSERT_FALSE(value->Write(uint32_t{3}, false));
  ASSERT_FALSE(read_only->DeleteValue(u"v"));
  ASSERT_FALSE(key_->CreateSubKey(u"Child", sub));
  ASSERT_FALSE(read_only->DeleteSubKey(u"Child"));
}

TEST_F(RegKeyTest, KeysOpenedForReadingChangeNothing) {
  Write(u"v", uint32_t{7});
  std::unique_ptr<RegKey> sub;
  ASSERT_FALSE(key_->CreateSubKey(u"Child\\Grandchild", sub));
  std::unique_ptr<RegKey> reading;
  ASSERT_FALSE(OpenSystemKeyForReading(reading, HkeyLocalMachine(), u"Software\\Test", 3));
  EXPECT_EQ(ReadValue(*reading, u"v"), RegistryData(uint32_t{7}));

  // The key itself, a subkey opened below it and one reached by iteration all refuse changes.
  std::unique_ptr<RegKey> child;
  ASSERT_FALSE(reading->CreateSubKey(u"Child", child));  // an existing subkey opens
  std::unique_ptr<RegKey> listed = reading->SubKeys()->GetKey();
  ASSERT_NE(listed, nullptr);
  for (const RegKey* key : {reading.get(), child.get(), listed.get()}) {
    std::unique_ptr<RegValue> value;
    ASSERT_FALSE(key->CreateValue(u"v", value));
    EXPECT_EQ(value->Write(uint32_t{8}, false).GetCode(), RegistryError::kWriteDword);
    EXPECT_EQ(value->Write(WString(u"x"), false).GetCode(), RegistryError::kWriteString);
    EXPECT_EQ(key->CreateSubKey(u"New", sub).GetCode(), RegistryError::kSubKeyNotFound);
  }
  ExpectError(reading->DeleteValue(u"v"), RegistryError::kDeleteValue, u"Software\\Test", u"v");
  ExpectError(reading->DeleteSubKey(u"Child"), RegistryError::kDeleteSubKey, u"Software\\Test", u"Child");
  EXPECT_EQ(ReadValue(*key_, u"v"), RegistryData(uint32_t{7}));
  ASSERT_FALSE(key_->OpenSubKey(u"Child\\Grandchild", sub));

  uint32_t code = 0;
  EXPECT_FALSE(Windows::Registry(HkeyLocalMachine(), 1, true).CreateKey(u"Software\\Other", 0, nullptr, code));
  EXPECT_EQ(code, Win32::kAccessDenied);
}

TEST_F(RegKeyTest, IteratorsAndNames) {
  std::unique_ptr<RegKey> sub;
  for (const char16_t* name : {u"b", u"a\\deep", u"c"}) ASSERT_FALSE(key_->CreateSubKey(name, sub));
  std::vector<WString> names;
  for (auto it = key_->SubKeys(); it->IsValid(); it->Next()) {
    std::unique_ptr<RegKey> child = it->GetKey();
    ASSERT_NE(child, nullptr);
    WString name;
    ASSERT_FALSE(child->GetName(name));
    names.push_back(name);
    EXPECT_NE(it->Get(), nullptr);
  }
  EXPECT_EQ(names, (std::vector<WString>{u"a", u"b", u"c"}));

  // The key's default value (empty name) is listed last and ends a value iteration there.
  Write(u"first", uint32_t{1});
  Write(u"", uint32_t{2});
  Write(u"third", uint32_t{3});
  names.clear();
  auto values = key_->Values();
  for (; values->IsValid(); values->Next()) {
    WString name;
    ASSERT_FALSE(values->GetValue()->GetName(name));
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<WString>{u"first", u"third"}));
  EXPECT_EQ(values->GetValue(), nullptr);

  const std::shared_ptr<Windows::Registry> registry = std::make_shared<Windows::Registry>(HkeyLocalMachine(), 1);
  WString name;
  ASSERT_FALSE(WinRegKey(registry, u"A\\B\\", false).GetName(name));
  EXPECT_EQ(name, u"B");
  ASSERT_FALSE(WinRegKey(registry, u"", false).GetName(name));
  EXPECT_EQ(name, u"");
  EXPECT_EQ(JoinRegistryPath(u"A\\", u"B"), u"A\\B");
  EXPECT_EQ(JoinRegistryPath(u"", u"B"), u"B");
  EXPECT_EQ(JoinRegistryPath(u"A", u"B"), u"A\\B");
}

TEST_F(RegKeyTest, FreeFunctions) {
  Write(u"v", WString(u"x"));
  bool exists = true;
  ASSERT_FALSE(RegistryValueExists(HkeyLocalMachine(), u"Software\\Missing", u"v", exists));
  EXPECT_FALSE(exists);
  ASSERT_FALSE(RegistryValueExists(HkeyLocalMachine(), u"Software\\Test", u"w", exists));
  EXPECT_FALSE(exists);
  ASSERT_FALSE(RegistryValueExists(HkeyLocalMachine(), u"Software\\Test", u"v", exists));
  EXPECT_TRUE(exists);
  RegistryData data;
  ASSERT_FALSE(ReadRegistryValue(HkeyLocalMachine(), u"software\\test", u"V", data));
  EXPECT_EQ(data, RegistryData(WString(u"x")));
  EXPECT_EQ(ReadRegistryValue(HkeyLocalMachine(), u"Software\\Missing", u"v", data).GetCode(),
            RegistryError::kSubKeyNotFound);
  std::unique_ptr<RegKey> key;
  ASSERT_FALSE(OpenSystemKey(key, HkeyLocalMachine(), u"Software", true, 3));
  EXPECT_EQ(static_cast<WinRegKey*>(key.get())->Path(), u"Software");
  EXPECT_EQ(OpenSystemKey(key, HkeyLocalMachine(), u"Nothing", true, 1).GetCode(), RegistryError::kSubKeyNotFound);
}

TEST_F(RegKeyTest, ForceDeleteAndMissingRegistry) {
  std::unique_ptr<RegKey> sub;
  ASSERT_FALSE(key_->CreateSubKey(u"F\\G\\H", sub));
  ASSERT_FALSE(key_->ForceDeleteSubKey(u"F", 0));
  const Error error = key_->ForceDeleteSubKey(u"F", 0);
  ExpectError(error, RegistryError::kForceDeleteSubKey, u"Software\\Test", u"F");
  EXPECT_EQ(error.GetCause().GetNumberField("code"), HResultFromWin32(Win32::kFileNotFound));

  const WinRegValue orphan(nullptr, u"p", u"n");
  EXPECT_EQ(orphan.Write(uint32_t{1}, false).GetCode(), RegistryError::kNotInitialized);
}

}  // namespace
