// Every failure of the SQLite data layer, as the caller meets it: the chain of codes and the texts.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>

#include "data/delegating.h"
#include "data/errors.h"
#include "data_fixtures.h"

namespace data_test {
namespace {

struct ErrorCase {
  const char* name;
  std::function<Common::Error(Data::Connection&, const std::string& path)> fail;
  std::vector<uint32_t> codes;   // top first
  std::vector<const char*> top;  // fragments of the top record's text
};

class ErrorTableTest : public DatabaseTest {};

TEST_F(ErrorTableTest, EveryFailureGivesItsCodeChain) {
  const std::vector<ErrorCase> cases = {
      {"unopenable path",
       [](Data::Connection&, const std::string& path) {
         Data::Sqlite::Database missing(Common::FromUtf8(path + ".d/no/such.db"), 1);
         return Thrown([&] { missing.Open(); });
       },
       {Data::kErrorCannotOpen},
       {"Cannot open database '", "/no/such.db'. Error code: 14."}},
      {"syntax error",
       [](Data::Connection& c, const std::string&) { return Thrown([&] { c.CreateCommand("SELEC 1"); }); },
       {Data::kErrorCannotPrepare, SQLITE_ERROR},
       {"Statement 'SELEC 1' cannot be prepared. Error code: 1."}},
      {"text without a statement",
       [](Data::Connection& c, const std::string&) { return Thrown([&] { c.CreateCommand(" -- nothing\n"); }); },
       {Data::kErrorCannotPrepare},
       {"Error code: 0."}},
      {"unique violation reaches the handler",
       [](Data::Connection& c, const std::string&) {
         Exec(c, "CREATE TABLE t(k INTEGER UNIQUE)");
         Exec(c, "INSERT INTO t VALUES(1)");
         auto insert = c.CreateCommand("INSERT INTO t VALUES(1)");
         Completion done;
         EXPECT_EQ(insert->Execute(done), nullptr);
         EXPECT_EQ(done.calls, 1);
         return done.error;
       },
       {Data::kErrorCannotExecute, Data::kErrorUsingDatabase, SQLITE_CONSTRAINT_UNIQUE},
       {"Statement 'INSERT INTO t VALUES(1)' cannot be executed. Error code: 19."}},
      {"closed connection",
       [](Data::Connection& c, const std::string&) {
         c.Close();
         return Thrown([&] { c.CreateCommand("SELECT 1"); });
       },
       {Data::kErrorConnectionClosed},
       {"Connection is already closed."}},
      {"script on a closed connection",
       [](Data::Connection& c, const std::string&) {
         c.Close();
         return Thrown([&] { c.ExecuteScript("SELECT 1;"); });
       },
       {Data::kErrorConnectionClosed},
       {}},
      {"parameter index 0",
       [](Data::Connection& c, const std::string&) {
         return Thrown([&] { c.CreateCommand("SELECT ?")->BindInt32(0, 1); });
       },
       {Data::kErrorParameterRange},
       {"Index '0' of parameters is out of range."}},
      {"parameter index above the count",
       [](Data::Connection& c, const std::string&) {
         return Thrown([&] { c.CreateCommand("SELECT ?")->BindText(2, "x", 1); });
       },
       {Data::kErrorParameterRange},
       {"Index '2'"}},
      {"unknown parameter name",
       [](Data::Connection& c, const std::string&) {
         return Thrown([&] { c.CreateCommand("SELECT @a")->ParameterIndex("@b"); });
       },
       {Data::kErrorParameterNotFound},
       {"Parameter '@b' cannot be found."}},
      {"unknown column name",
       [](Data::Connection& c, const std::string&) {
         auto query = c.CreateCommand("SELECT 1 AS Name");
         return ReadRows(*query, [](const Data::Record& r) { r.ColumnIndex("name"); });
       },
       {Data::kErrorColumnNotFound},
       {"Column 'name' cannot be found."}},
      {"column index out of range",
       [](Data::Connection& c, const std::string&) {
         auto query = c.CreateCommand("SELECT 1");
         return ReadRows(*query, [](const Data::Record& r) { r.IsNull(1); });
       },
       {Data::kErrorColumnRange},
       {"Column index '1' is out of range."}},
      {"NULL read by Int32",
       [](Data::Connection& c, const std::string&) {
         auto query = c.CreateCommand("SELECT NULL");
         return ReadRows(*query, [](const Data::Record& r) { r.Int32(0); });
       },
       {Data::kErrorFieldRead},
       {"Field with index '0' cannot be properly read."}},
      {"invalid UTF-8",
       [](Data::Connection& c, const std::string&) {
         auto query = c.CreateCommand("SELECT CAST(x'41ff42' AS TEXT)");
         return ReadRows(*query, [](const Data::Record& r) { r.WString(0); });
       },
       {Data::kErrorInvalidConversion},
       {"Invalid conversion."}},
      {"GUID in braces",
       [](Data::Connection& c, const std::string&) {
         auto query = c.CreateCommand("SELECT '{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}'");
         return ReadRows(*query, [](const Data::Record& r) { r.Guid(0); });
       },
       {Data::kErrorInvalidGuid},
       {"Invalid guid format"}},
      {"undefined command",
       [](Data::Connection& c, const std::string&) { return Thrown([&] { c.Commands().Command("Nope"); }); },
       {Data::kErrorNotFound},
       {"Command definition 'Nope' not found."}},
      {"set never used",
       [](Data::Connection& c, const std::string&) { return Thrown([&] { c.Commands().Set("extra"); }); },
       {Data::kErrorNotFound},
       {"Set 'extra' not found."}},
      {"script on a decorated connection",
       [](Data::Connection& c, const std::string&) {
         Data::DelegatingConnection decorated(c);
         return Thrown([&] { decorated.ExecuteScript("SELECT 1;"); });
       },
       {Data::kErrorNotFound},
       {"Data::Connection::ExecuteScript is not implemented"}},
  };
  for (const ErrorCase& test : cases) {
    SCOPED_TRACE(test.name);
    auto database = MakeDatabase(std::string(test.name) + ".db");
    std::unique_ptr<Data::Connection> connection = database->Open();
    const Common::Error error = test.fail(*connection, Path(test.name));
    EXPECT_EQ(Codes(error), test.codes) << Common::ToUtf8(Common::Error::ToText(error));
    for (const char* fragment : test.top) EXPECT_NE(Text(error).find(fragment), std::string::npos) << Text(error);
  }
}

TEST_F(ErrorTableTest, StepFailureNamesTheFileAndSqliteMessage) {
  auto database = MakeDatabase();
  auto connection = database->Open();
  Exec(*connection, "CREATE TABLE t(k INTEGER UNIQUE)");
  Exec(*connection, "INSERT INTO t VALUES(1)");
  const Common::Error error = RunCommand(*connection->CreateCommand("INSERT INTO t VALUES(1)"));
  EXPECT_EQ(Text(error.GetCause()), "An error occured while using database '" + Path() + "'.");
  EXPECT_FALSE(Text(error.GetCause().GetCause()).empty());
  // The connection stays usable after a failed statement.
  Exec(*connection, "INSERT INTO t VALUES(2)");
  EXPECT_EQ(Count(*connection, "t"), 2);
}

TEST_F(ErrorTableTest, LookupFailuresCarryTheirTraceLevel) {
  auto database = MakeDatabase();
  auto connection = database->Open();
  Data::DelegatingConnection decorated(*connection);
  EXPECT_EQ(Thrown([&] { connection->Commands().Command("x"); }).GetNumberField("TraceLevel"), 1u);
  EXPECT_EQ(Thrown([&] { decorated.ExecuteScript(""); }).GetNumberField("TraceLevel"), 4u);
}

}  // namespace
}  // namespace data_test
