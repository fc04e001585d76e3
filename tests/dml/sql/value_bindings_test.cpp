// Query parameter bindings: placeholders in binding order, and binding by name to a command.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "common/text.h"
#include "data/errors.h"
#include "data/run_sync.h"
#include "data/sqlite/database.h"
#include "dml/sql/value_bindings.h"
#include "fs/temp_dir.h"

namespace {

// Records what Apply hands over.
class Recorder : public Dml::ValueBindingsProcessor {
 public:
  void BindString(int32_t index, const Common::WString& text) override {
    calls.push_back("s" + std::to_string(index) + "=" + Common::ToUtf8(text));
  }
  void BindNumber(int32_t index, int64_t value) override {
    calls.push_back("n" + std::to_string(index) + "=" + std::to_string(value));
  }
  void BindString(const char* name, const Common::WString& text) override {
    calls.push_back(std::string(name) + "=" + Common::ToUtf8(text));
  }
  void BindNumber(const char* name, int64_t value) override {
    calls.push_back(std::string(name) + "=" + std::to_string(value));
  }
  std::vector<std::string> calls;
};

TEST(ValueBindingsTest, PlaceholdersInBindingOrderNumbersAppliedFirst) {
  Dml::SqliteValueBindings bindings;
  Recorder empty;
  bindings.Apply(empty);
  EXPECT_TRUE(empty.calls.empty());
  EXPECT_EQ(bindings.BindNumber(7), u"@n0");
  EXPECT_EQ(bindings.BindString(u"x"), u"@s0");
  EXPECT_EQ(bindings.BindNumber(9), u"@n1");
  Recorder recorder;
  bindings.Apply(recorder);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"@n0=7", "@n1=9", "@s0=x"}));
}

TEST(ValueBindingsTest, NumberTexts) {
  const std::vector<std::pair<Common::WString, int64_t>> cases = {
      {u"-42", -42},
      {u"12abc", 12},
      {u"abc", 0},
      {u"", 0},
      {u"  +5", 5},
      {u"9223372036854775807", INT64_MAX},
      {u"-9223372036854775808", INT64_MIN},
      {u"1\u0131", 1},  // a character above U+00FF ends the number, its low byte is not read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Common::ToUtf8(c.first));
    Dml::SqliteValueBindings bindings;
    EXPECT_EQ(bindings.BindNumberText(c.first), u"@n0");
    ASSERT_EQ(bindings.Numbers().size(), 1u);
    EXPECT_EQ(bindings.Numbers()[0], c.second);
  }
}

// Beyond 64 bits the digits go as text: SQLite's numeric affinity turns them into the REAL it
// stored for the same digits, where a saturated number would find 2^63-1.
TEST(ValueBindingsTest, NumbersBeyondSixtyFourBitsBindTheirDigits) {
  const std::vector<std::pair<Common::WString, Common::WString>> cases = {
      {u"9223372036854775808", u"9223372036854775808"},
      {u" +18446744073709551615x", u"18446744073709551615"},
      {u"-99999999999999999999", u"-99999999999999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Common::ToUtf8(c.first));
    Dml::SqliteValueBindings bindings;
    EXPECT_EQ(bindings.BindNumberText(c.first), u"@s0");
    EXPECT_TRUE(bindings.Numbers().empty());
    ASSERT_EQ(bindings.Strings().size(), 1u);
    EXPECT_EQ(bindings.Strings()[0], c.second);
    EXPECT_EQ(Dml::ReadNumberText(c.first), c.second[0] == u'-' ? INT64_MIN : INT64_MAX);
  }
}

TEST(ValueBindingsTest, TheBinderBindsACommandByName) {
  TempDir dir;
  Data::Sqlite::Database database(Common::FromUtf8(dir.at("b.db")), 1);
  auto connection = database.Open();
  auto command = connection->CreateCommand("SELECT @s0 || ':' || (@n0 + @n1), typeof(@n1)");
  Dml::SqliteValueBindings bindings;
  bindings.BindNumber(7);
  bindings.BindString(u"\u00e9");
  bindings.BindNumberText(u"-42");
  Dml::CommandParametersBinder binder(*command);
  bindings.Apply(binder);
  struct Rows : Data::RecordHandler {
    void OnRecord(const Data::Record& r) override { text = r.String(0) + " " + r.String(1); }
    std::string text;
  } rows;
  ASSERT_TRUE(Data::RunSync([&](Async::ActionHandler& h) { return command->Read(rows, h); }).IsEmpty());
  EXPECT_EQ(rows.text, "\xc3\xa9:-35 integer");

  // By index, and a name the statement lacks.
  binder.BindString(1, u"i");
  binder.BindNumber(2, 1);
  bindings.BindNumber(3);
  try {
    bindings.Apply(binder);
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), Data::kErrorParameterNotFound);
  }
}

}  // namespace
