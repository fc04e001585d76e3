// SQLite commands and records: how values are stored and read back, column kinds, GUID texts,
// times, and the life of a statement through Execute and Read.
#include <gtest/gtest.h>

#include <cstring>

#include "data/errors.h"
#include "data/sqlite/command.h"
#include "data_fixtures.h"
#include "windows/api_locale.h"

namespace data_test {
namespace {

class SqliteCommandTest : public DatabaseTest {
 protected:
  void SetUp() override {
    database_ = MakeDatabase();
    connection_ = database_->Open();
  }

  std::unique_ptr<Data::Sqlite::Database> database_;
  std::unique_ptr<Data::Connection> connection_;
};

TEST_F(SqliteCommandTest, ValuesKeepTheirStorageClass) {
  Exec(*connection_, "CREATE TABLE v(a, b, c, d, e, f, g, h, i, j, k, l)");
  auto insert = connection_->CreateCommand("INSERT INTO v VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
  ASSERT_EQ(insert->ParameterCount(), 12);
  Common::GuidTemplate guid;
  ASSERT_TRUE(Common::GuidTemplate::Parse(guid, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
  insert->BindInt32(1, -7);
  insert->BindInt64(2, INT64_C(1) << 40);
  insert->BindBool(3, true);
  insert->BindDouble(4, 0.25);
  insert->BindText(5, "a\0b", 3);
  insert->BindWString(6, u"\u00e9\u20ac");
  insert->BindString(7, "plain");
  insert->BindGuid(8, guid);
  insert->BindBlob(9, {});
  insert->BindBlobData(10, "xy", 0);
  insert->BindBlob(11, {1, 0, 2});
  insert->BindNull(12);
  ASSERT_TRUE(RunCommand(*insert).IsEmpty());

  auto select = connection_->CreateCommand("SELECT * FROM v");
  int rows = 0;
  ASSERT_TRUE(ReadRows(*select, [&](const Data::Record& r) {
                ++rows;
                EXPECT_EQ(r.ColumnCount(), 12);
                EXPECT_EQ(r.Int32(0), -7);
                EXPECT_EQ(r.Int64(1), INT64_C(1) << 40);
                EXPECT_EQ(r.Int32(2), 1);
                EXPECT_TRUE(r.Bool(2));
                EXPECT_EQ(r.Double(3), 0.25);
                EXPECT_EQ(r.Blob(4), (std::vector<uint8_t>{'a', 0, 'b'}));
                EXPECT_EQ(r.WString(5), u"\u00e9\u20ac");
                EXPECT_EQ(r.String(6), "plain");
                EXPECT_EQ(r.String(7), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
                EXPECT_EQ(r.Guid(7), guid);
                EXPECT_FALSE(r.IsNull(8));
                EXPECT_FALSE(r.IsNull(9));
                EXPECT_TRUE(r.Blob(9).empty());
                EXPECT_EQ(r.Blob(10), (std::vector<uint8_t>{1, 0, 2}));
                EXPECT_TRUE(r.IsNull(11));
                EXPECT_EQ(r.BlobData(11).first, nullptr);
                EXPECT_EQ(r.BlobData(11).second, 0u);
              }).IsEmpty());
  EXPECT_EQ(rows, 1);
  auto types = Column(*connection_, "SELECT typeof(c) || typeof(e) || typeof(i) || typeof(j) FROM v");
  EXPECT_EQ(types, std::vector<std::string>{"integertextblobblob"});
}

TEST_F(SqliteCommandTest, TypedGettersNeverConvert) {
  auto query = connection_->CreateCommand("SELECT 1, 1.5, 'x', x'00', NULL");
  ASSERT_TRUE(ReadRows(*query, [&](const Data::Record& r) {
                const std::vector<std::function<void()>> wrong = {
                    [&] { r.Double(0); }, [&] { r.String(0); }, [&] { r.Int64(1); }, [&] { r.Int32(2); },
                    [&] { r.String(3); }, [&] { r.Int32(4); }, [&] { r.Double(4); }, [&] { r.String(4); },
                    [&] { r.Time(4); },   [&] { r.Guid(0); }};
                for (const auto& read : wrong) EXPECT_EQ(Thrown(read).GetCode(), Data::kErrorFieldRead);
                // The untyped getters read any class: a number as its text.
                EXPECT_EQ(r.Blob(1), (std::vector<uint8_t>{'1', '.', '5'}));
                EXPECT_EQ(r.ColumnName(2), "'x'");
              }).IsEmpty());
}

TEST_F(SqliteCommandTest, FieldKindFollowsTheValueClassAndTheDeclaredType) {
  Exec(*connection_,
       "CREATE TABLE k(a varchar(20), b CHAR(10), c INTEGER, d bigint, e BIT, f double precision, g GUID, "
       "h uniqueidentifier, i smalldate, j Image, k INT, l TEXT, m BLOB)");
  Exec(*connection_, "INSERT INTO k VALUES('a', 'b', 1.5, 2, 1, 2.5, 'g', 'h', 'i', x'00', 3, 'l', NULL)");
  Exec(*connection_, "INSERT INTO k VALUES('a', 'b', 1, 2, 1, 2.5, 'g', 'h', 'i', x'00', 'x', 'l', x'01')");
  auto query = connection_->CreateCommand("SELECT *, 1 FROM k");
  std::vector<std::vector<Data::FieldKind>> kinds;
  ASSERT_TRUE(ReadRows(*query, [&](const Data::Record& r) {
                kinds.emplace_back();
                for (int column = 0; column < r.ColumnCount(); ++column) kinds.back().push_back(r.FieldKind(column));
              }).IsEmpty());
  using K = Data::FieldKind;
  ASSERT_EQ(kinds.size(), 2u);
  // Row 1: REAL in an INTEGER column, NULL and an expression are Unknown.
  EXPECT_EQ(kinds[0], (std::vector<K>{K::String, K::Unknown, K::Unknown, K::Int64, K::Bool, K::Double, K::Guid,
                                      K::Guid, K::Time, K::Blob, K::Int32, K::String, K::Unknown, K::Unknown}));
  // Row 2: an INTEGER in the INTEGER column; a text in an INT column is Unknown.
  EXPECT_EQ(kinds[1][2], K::Int64);
  EXPECT_EQ(kinds[1][10], K::Unknown);
  EXPECT_EQ(kinds[1][12], K::Blob);
}

TEST_F(SqliteCommandTest, TextsThatCannotComeBackWholeAreRefusedNotCut) {
  auto bind = connection_->CreateCommand("SELECT ?");
  const Common::WString refused[] = {{u'a', 0xD800, u'b'}, {0xDC00}, {u'a', 0xD83D}};
  for (const Common::WString& text : refused) {
    EXPECT_EQ(Thrown([&] { bind->BindWString(1, text); }).GetCode(), Data::kErrorCannotConvert);
  }
  EXPECT_EQ(Thrown([&] { bind->BindString(1, std::string("cut\0here", 8)); }).GetCode(), Data::kErrorCannotConvert);
  // A NUL is bound with the text's length, not taken as its end.
  bind->BindWString(1, Common::WString{u'a', 0, u'b'});
  // A surrogate pair is one character.
  bind->BindWString(1, u"x\U0001F600y");
  ASSERT_TRUE(ReadRows(*bind, [&](const Data::Record& r) {
                EXPECT_EQ(r.WString(0), u"x\U0001F600y");
                EXPECT_EQ(r.String(0), "x\xF0\x9F\x98\x80y");
              }).IsEmpty());
}

TEST(GuidTextTest, DigitsOfEitherCaseAndDashesOnly) {
  const Common::GuidTemplate upper =
      Data::Sqlite::ParseGuidText("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 36);
  EXPECT_EQ(Common::GuidTemplate::ToString(upper), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  EXPECT_EQ(Data::Sqlite::ParseGuidText("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 36), upper);
  for (const char* bad : {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",
                          "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FG", "", "0f1e2d3cx4b5a_6978 8796.a5b4c3d2e1f0",
                          "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0-0", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 ",
                          "0F1E2D3-C4B5A-6978-8796-A5B4C3D2E1F0"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Thrown([&] { Data::Sqlite::ParseGuidText(bad, std::strlen(bad)); }).GetCode(),
              Data::kErrorInvalidGuid);
  }
}

TEST_F(SqliteCommandTest, TimesRoundTripUnderTheThreadLocale) {
  Windows::Api::SetUserLocale(Windows::Api::EnglishLocale());
  const Common::DateTime time({2015, 2, 3, 11, 10, 5, 3, 0}, Common::DateTime::kUtc);
  auto bind = connection_->CreateCommand("SELECT ?, 'not a time', ?");
  bind->BindTime(1, time);
  EXPECT_EQ(Thrown([&] { bind->BindTime(2, Common::DateTime()); }).GetCode(), Data::kErrorCannotConvert);
  ASSERT_TRUE(ReadRows(*bind, [&](const Data::Record& r) {
                const Common::DateTime back = r.Time(0);
                EXPECT_EQ(back.GetYear(), 2015);
                EXPECT_EQ(back.GetMonth(), 2);
                EXPECT_EQ(back.GetDay(), 11);
                EXPECT_EQ(back.GetHour(), 10);
                EXPECT_EQ(back.GetMinute(), 5);
                EXPECT_EQ(back.GetSecond(), 3);
                EXPECT_EQ(Thrown([&] { r.Time(1); }).GetCode(), Data::kErrorFieldRead);
              }).IsEmpty());
  Windows::Api::SetUserLocale(nullptr);
}

TEST_F(SqliteCommandTest, ParametersByNameAndBindingsThatStay) {
  auto command = connection_->CreateCommand("SELECT @n0 + @n1, @s0");
  EXPECT_EQ(command->ParameterIndex("@n1"), 2);
  EXPECT_STREQ(command->ParameterName(3), "@s0");
  EXPECT_EQ(Thrown([&] { command->ParameterName(4); }).GetCode(), Data::kErrorParameterRange);
  Data::NamedParameters(*command).SetInt32("@n0", 40).SetInt64("@n1", 2).SetText("@s0", "abc", 2);
  std::vector<std::string> seen;
  auto collect = [&](const Data::Record& r) { seen.push_back(std::to_string(r.Int64(0)) + r.String(1)); };
  ASSERT_TRUE(ReadRows(*command, collect).IsEmpty());
  ASSERT_TRUE(ReadRows(*command, collect).IsEmpty());
  EXPECT_EQ(command->ClearBindings(), 0);
  ASSERT_TRUE(ReadRows(*command, [&](const Data::Record& r) { seen.push_back(r.IsNull(0) ? "null" : "?"); })
                  .IsEmpty());
  EXPECT_EQ(seen, (std::vector<std::string>{"42ab", "42ab", "null"}));
}

TEST_F(SqliteCommandTest, ExecuteAndReadLeaveTheCommandReady) {
  Exec(*connection_, "CREATE TABLE t(k INTEGER PRIMARY KEY)");
  Exec(*connection_, "INSERT INTO t VALUES(1),(2),(3),(4)");
  auto select = connection_->CreateCommand("SELECT k FROM t ORDER BY k");
  // Execute runs to the first row, delivers nothing and resets.
  Completion done;
  EXPECT_EQ(select->Execute(done), nullptr);
  EXPECT_EQ(done.calls, 1);
  EXPECT_TRUE(done.error.IsEmpty());

  // A handler failing on the third row: two rows stay delivered, the error reaches the handler, and
  // the command runs again at once from its start.
  std::vector<int> keys;
  const Common::Error stop = Common::Error::Create(0x12345, 7);
  const Common::Error error = ReadRows(*select, [&](const Data::Record& r) {
    if (keys.size() == 2) throw stop;
    keys.push_back(r.Int32(0));
  });
  EXPECT_EQ(error.GetCode(), 7u);
  EXPECT_EQ(keys, (std::vector<int>{1, 2}));
  keys.clear();
  ASSERT_TRUE(ReadRows(*select, [&](const Data::Record& r) { keys.push_back(r.Int32(0)); }).IsEmpty());
  EXPECT_EQ(keys, (std::vector<int>{1, 2, 3, 4}));

  // Other exceptions pass through Read unchanged, and leave the command usable too.
  LambdaRecords throwing([](const Data::Record&) { throw std::runtime_error("x"); });
  Completion never;
  EXPECT_THROW(select->Read(throwing, never), std::runtime_error);
  EXPECT_EQ(never.calls, 0);
  EXPECT_EQ(Count(*connection_, "t"), 4);
}

// ChangedRows tells what the last Execute of this command changed, never what another statement did.
TEST_F(SqliteCommandTest, ChangedRowsCountsTheLastExecuteOfTheCommand) {
  Exec(*connection_, "CREATE TABLE t(k INTEGER PRIMARY KEY, v)");
  Exec(*connection_, "INSERT INTO t VALUES(1, 0),(2, 0),(3, 1)");
  auto update = connection_->CreateCommand("UPDATE t SET v = v + 1 WHERE v = @v");
  auto insert = connection_->CreateCommand("INSERT INTO t VALUES(@k, 0)");
  auto select = connection_->CreateCommand("SELECT k FROM t");
  EXPECT_EQ(update->ChangedRows(), 0);
  const auto run = [](Data::Command& command) {
    Completion done;
    command.Execute(done);
    return command.ChangedRows();
  };
  Data::NamedParameters(*update).SetInt32("@v", 0);
  Data::NamedParameters(*insert).SetInt32("@k", 1);
  EXPECT_EQ(run(*update), 2);
  EXPECT_EQ(run(*insert), 0);  // the key is taken: the step fails
  EXPECT_EQ(run(*select), 0);
  EXPECT_EQ(update->ChangedRows(), 2);
  Data::NamedParameters(*update).SetInt32("@v", 9);
  EXPECT_EQ(run(*update), 0);
  Data::NamedParameters(*insert).SetInt32("@k", 4);
  EXPECT_EQ(run(*insert), 1);
}

}  // namespace
}  // namespace data_test
