// Secret values of first-schema files: the walk that leaves marked units out, and the one-time
// clean-up of the rows older versions wrote.
#include "dml/db/obscured_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dml/db/db_configuration.h"
#include "dml/db/open_store_database.h"
#include "dml/db/shared_connection.h"
#include "dml/db/sql_statements.h"
#include "dml/db/store_file_fixtures.h"
#include "por/unit_fixtures.h"

namespace DmlTest {
namespace {

using namespace Por::Testing;

// Walk events as short texts: B, E, P:name, T:name, C, A, s:text, nil.
class Recorder final : public Por::Util::NullUnitWalker {
 public:
  std::string text;
  void BeginUnit() override { Add("B"); }
  void EndUnit() override { Add("E"); }
  void OnProperty(const Por::NameRef& n) override { Add("P:" + n.ToString()); }
  void OnTrait(const Por::NameRef& n) override { Add("T:" + n.ToString()); }
  void OnNil() override { Add("nil"); }
  void OnString(const Common::WString& v) override { Add("s:" + Common::ToUtf8(v)); }
  void OnComposite() override { Add("C"); }
  void OnArray() override { Add("A"); }

 private:
  void Add(const std::string& event) { text += (text.empty() ? "" : " ") + event; }
};

std::string WalkText(const Por::View::Unit& unit) {
  Recorder recorder;
  Dml::WalkWithoutObscured(unit, recorder);
  return recorder.text;
}

TEST(WalkWithoutObscured, LeavesOutMarkedUnitsWithTheirNamesAndSubtrees) {
  UnitPtr object = Comp({
      {"Name", Str(u"n")},
      {"Password", With(Str(u"secret"), "Obscured", Nil())},
      {"Creds", With(Comp({{"User", Str(u"u")}, {"Key", Str(u"k")}}), "Obscured", Nil())},
      {"Inner", Comp({{"Pin", With(Str(u"1234"), "Obscured", Nil())}, {"Shown", Str(u"s")}})},
      {"Note", With(Str(u"x"), "obscured", Nil())},
  });
  EXPECT_EQ(WalkText(*object),
            "B C P:Inner B C P:Shown B s:s E E P:Name B s:n E P:Note B s:x T:obscured B nil E E E");
  EXPECT_EQ(WalkText(*With(Comp({{"a", Str(u"v")}}), "Obscured", Nil())), "");
}

TEST(WalkWithoutObscured, ArraysKeepTheirElementsAndLoseMarkedOnes) {
  UnitPtr object = Comp({{"List", With(Arr({Str(u"a"), With(Str(u"hidden"), "Obscured", Nil()),
                                            Comp({{"x", Str(u"b")}, {"y", With(Nil(), "Obscured", Nil())}})}),
                                       "Kind", With(Str(u"k"), "Obscured", Nil()))}});
  EXPECT_EQ(WalkText(*object), "B C P:List B A B s:a E B C P:x B s:b E E E E");
}

// A first-schema file as older versions left it: tuples of secret values and their marks.
class ObscuredCleanupTest : public ::testing::Test {
 protected:
  ObscuredCleanupTest() {
    RawFile raw(Path());
    raw.Exec("CREATE TABLE BusinessObjects ( Subject nvarchar(50), Predicate nvarchar(250), Value nvarchar(250), "
             "ValueType tinyint, Type tinyint)");
    raw.Exec("CREATE TABLE Info(Key TEXT UNIQUE NOT NULL, Value TEXT NOT NULL)");
    raw.Exec("INSERT INTO Info VALUES('version', '10000'), ('personal_filter_applied', '0')");
    const char* rows[][2] = {
        {"S1", ".Name"},           {"S1", ".Password"},        {"S1", ".Password^Obscured"},
        {"S1", ".Creds"},          {"S1", ".Creds.User"},      {"S1", ".Creds.Key"},
        {"S1", ".Creds^Obscured"}, {"S1", ".Creds^Is"},        {"S1", ".Creds.Deep^Is"},
        {"S1", ".Credsx"},         {"S1", ".Creds..x"},        {"S1", ".Note"},
        {"S1", ".Note^obscured"},  {"S1", ".P_ss"},            {"S1", ".P_ss^Obscured"},
        {"S1", ".Pass"},           {"S1", ".T^x^^Obscured"},   {"S1", ".T^x^.p"},
        {"S2", ".Password"},       {"S2", ".Creds.User"},      {"S3", ".A"},
        {"S3", "^Obscured"},       {"S3", "..B"},
    };
    for (const auto& row : rows) {
      raw.Exec(std::string("INSERT INTO BusinessObjects VALUES('") + row[0] + "', '" + row[1] + "', 'v', 12, 2)");
    }
  }

  std::string Path() { return dir_.at("old.db3"); }
  std::vector<std::string> Rows() {
    RawFile raw(Path());
    return raw.Rows("SELECT Subject, Predicate FROM BusinessObjects ORDER BY Subject, Predicate");
  }
  std::string FilterApplied() {
    RawFile raw(Path());
    return raw.Rows("SELECT Value FROM Info WHERE Key = 'personal_filter_applied'").at(0);
  }

  TempDir dir_;
  std::shared_ptr<Dml::DbConfiguration> configuration_ = std::make_shared<Dml::SqliteV1Configuration>();
};

TEST_F(ObscuredCleanupTest, RemovesExactlyTheMarkedRowsAndTheirChildrenOnce) {
  std::unique_ptr<Data::Database> db = Dml::OpenStoreDatabase(Common::FromUtf8(Path()), configuration_);
  std::unique_ptr<Data::Connection> connection = db->Open();
  configuration_->CreateSchema(*connection, Dml::TableNames());
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        "S1|.Creds..x", "S1|.Credsx", "S1|.Name", "S1|.Note", "S1|.Note^obscured", "S1|.Pass",
                        "S1|.T^x^.p",
                        // Unmarked values of the same names in another object stay.
                        "S2|.Creds.User", "S2|.Password",
                    }));
  EXPECT_EQ(FilterApplied(), "1");

  // Once per file: marks written now are left to the filter of the writers.
  Dml::ExecuteSql(*connection, "INSERT INTO BusinessObjects VALUES('S4', '.K^Obscured', '', 0, 2)");
  StatementLog log(connection->NativeHandle());
  configuration_->CreateSchema(*connection, Dml::TableNames());
  for (const std::string& statement : log.statements) EXPECT_EQ(statement.find("DELETE"), std::string::npos);
  EXPECT_EQ(Rows().size(), 10u);
}

TEST_F(ObscuredCleanupTest, AFailedDeleteLeavesTheMarkerForTheNextStore) {
  {
    RawFile raw(Path());
    raw.Exec("CREATE TRIGGER refuse BEFORE DELETE ON BusinessObjects BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  std::unique_ptr<Data::Database> db = Dml::OpenStoreDatabase(Common::FromUtf8(Path()), configuration_);
  std::unique_ptr<Data::Connection> connection = db->Open();
  EXPECT_FALSE(Thrown([&] { configuration_->CreateSchema(*connection, Dml::TableNames()); }).IsEmpty());
  EXPECT_EQ(FilterApplied(), "0");
  EXPECT_EQ(Rows().size(), 23u);

  Dml::ExecuteSql(*connection, "DROP TRIGGER refuse");
  configuration_->CreateSchema(*connection, Dml::TableNames());
  EXPECT_EQ(FilterApplied(), "1");
  EXPECT_EQ(Rows().size(), 9u);
}

}  // namespace
}  // namespace DmlTest
