// Store file configurations: the tables, indexes and views each schema leaves in a new file (golden
// dumps of sqlite_master), the settings table, the built-in predicates, the PRAGMAs, and schema
// steps that run again or fail.
#include "dml/db/db_configuration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dml/db/open_store_database.h"
#include "dml/db/shared_connection.h"
#include "dml/db/sql_statements.h"
#include "dml/db/store_file_fixtures.h"

namespace DmlTest {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

[[maybe_unused]] const char* const kInfoObjects = R"(Info|table|CREATE TABLE Info(Key TEXT UNIQUE NOT NULL, Value TEXT NOT NULL)
)";

// sqlite_master of a new second-schema file after the main store's schema step, by name.
const char* const kV2Golden = R"(BuiltinIndexedPredicate|table|CREATE TABLE BuiltinIndexedPredicate (Predicate nvarchar(250))
BuiltinPredicate|table|CREATE TABLE BuiltinPredicate (ID INTEGER, Predicate nvarchar(250))
HumanNumericTuple|view|CREATE VIEW HumanNumericTuple AS Select s.Value as Subject, p.Value as Predicate, t.Value as Value, t.ValueType as ValueType FROM NumericTuple t, Subject s, Predicate p WHERE s.id = t.Subject and p.id = t.Predicate
HumanStringTuple|view|CREATE VIEW HumanStringTuple AS Select s.Value as Subject, p.Value as Predicate, t.Value as Value, t.ValueType as ValueType FROM StringTuple t, Subject s, Predicate p WHERE s.id = t.Subject and p.id = t.Predicate
HumanTuple|view|CREATE VIEW HumanTuple AS Select s.Value as Subject, p.Value as Predicate, t.Value as Value, t.ValueType as ValueType FROM NormTuple t, Subject s, Predicate p WHERE s.id = t.Subject and p.id = t.Predicate
IndexedPredicate|table|CREATE TABLE IndexedPredicate (Predicate nvarchar(250) UNIQUE ON CONFLICT IGNORE)
Info|table|CREATE TABLE Info(Key TEXT UNIQUE NOT NULL, Value TEXT NOT NULL)
NormTuple|table|CREATE TABLE NormTuple(Subject INTEGER, Predicate INTEGER, Value nvarchar(250), ValueType tinyint)
NormTupleP|index|CREATE INDEX NormTupleP ON NormTuple(Predicate)
NormTupleSP|index|CREATE INDEX NormTupleSP ON NormTuple(Subject, Predicate)
NumericTuple|table|CREATE TABLE NumericTuple(Subject INTEGER, Predicate INTEGER, Value INTEGER, ValueType tinyint)
NumericTupleOPS|index|CREATE INDEX NumericTupleOPS ON NumericTuple (Value, ValueType, Predicate, Subject)
NumericTuplePOS|index|CREATE INDEX NumericTuplePOS ON NumericTuple (Predicate, ValueType, Value, Subject)
NumericTupleSPO|index|CREATE INDEX NumericTupleSPO ON NumericTuple (Subject, Predicate, ValueType, Value)
OrderedPredicate|table|CREATE TABLE OrderedPredicate (Predicate nvarchar(250) UNIQUE ON CONFLICT IGNORE)
Predicate|table|CREATE TABLE Predicate(id INTEGER PRIMARY KEY, value nvarchar(250))
PredicateIV|index|CREATE INDEX PredicateIV ON Predicate(id, value)
PredicateVI|index|CREATE INDEX PredicateVI ON Predicate(value, id)
StringTuple|table|CREATE TABLE StringTuple(Subject INTEGER, Predicate INTEGER, Value nvarchar(250), ValueType tinyint)
StringTuplePOS|index|CREATE INDEX StringTuplePOS ON StringTuple (Predicate, ValueType, Value, Subject)
StringTupleSPO|index|CREATE INDEX StringTupleSPO ON StringTuple (Subject, Predicate, ValueType, Value)
Subject|table|CREATE TABLE Subject(id INTEGER PRIMARY KEY, value nvarchar(40))
SubjectIV|index|CREATE INDEX SubjectIV ON Subject(id, value)
SubjectVI|index|CREATE INDEX SubjectVI ON Subject(value, id)
sqlite_autoindex_IndexedPredicate_1|index|NULL
sqlite_autoindex_Info_1|index|NULL
sqlite_autoindex_OrderedPredicate_1|index|NULL
)";

// The same for a store named "X" alone: prefixed names, no views, the auxiliary tables unprefixed.
const char* const kV2GoldenX = R"(BuiltinIndexedPredicate|table|CREATE TABLE BuiltinIndexedPredicate (Predicate nvarchar(250))
BuiltinPredicate|table|CREATE TABLE BuiltinPredicate (ID INTEGER, Predicate nvarchar(250))
Info|table|CREATE TABLE Info(Key TEXT UNIQUE NOT NULL, Value TEXT NOT NULL)
XIndexedPredicate|table|CREATE TABLE XIndexedPredicate (Predicate nvarchar(250) UNIQUE ON CONFLICT IGNORE)
XNormTuple|table|CREATE TABLE XNormTuple(Subject INTEGER, Predicate INTEGER, Value nvarchar(250), ValueType tinyint)
XNormTupleP|index|CREATE INDEX XNormTupleP ON XNormTuple(Predicate)
XNormTupleSP|index|CREATE INDEX XNormTupleSP ON XNormTuple(Subject, Predicate)
XNumericTuple|table|CREATE TABLE XNumericTuple(Subject INTEGER, Predicate INTEGER, Value INTEGER, ValueType tinyint)
XNumericTupleOPS|index|CREATE INDEX XNumericTupleOPS ON XNumericTuple (Value, ValueType, Predicate, Subject)
XNumericTuplePOS|index|CREATE INDEX XNumericTuplePOS ON XNumericTuple (Predicate, ValueType, Value, Subject)
XNumericTupleSPO|index|CREATE INDEX XNumericTupleSPO ON XNumericTuple (Subject, Predicate, ValueType, Value)
XOrderedPredicate|table|CREATE TABLE XOrderedPredicate (Predicate nvarchar(250) UNIQUE ON CONFLICT IGNORE)
XPredicate|table|CREATE TABLE XPredicate(id INTEGER PRIMARY KEY, value nvarchar(250))
XPredicateIV|index|CREATE INDEX XPredicateIV ON XPredicate(id, value)
XPredicateVI|index|CREATE INDEX XPredicateVI ON XPredicate(value, id)
XStringTuple|table|CREATE TABLE XStringTuple(Subject INTEGER, Predicate INTEGER, Value nvarchar(250), ValueType tinyint)
XStringTuplePOS|index|CREATE INDEX XStringTuplePOS ON XStringTuple (Predicate, ValueType, Value, Subject)
XStringTupleSPO|index|CREATE INDEX XStringTupleSPO ON XStringTuple (Subject, Predicate, ValueType, Value)
XSubject|table|CREATE TABLE XSubject(id INTEGER PRIMARY KEY, value nvarchar(40))
XSubjectIV|index|CREATE INDEX XSubjectIV ON XSubject(id, value)
XSubjectVI|index|CREATE INDEX XSubjectVI ON XSubject(value, id)
sqlite_autoindex_Info_1|index|NULL
sqlite_autoindex_XIndexedPredicate_1|index|NULL
sqlite_autoindex_XOrderedPredicate_1|index|NULL
)";

const char* const kV1Golden = R"(BusinessObjectImage|table|CREATE TABLE BusinessObjectImage ( ObjectID uniqueidentifier NOT NULL, ObjectImage image)
BusinessObjects|table|CREATE TABLE BusinessObjects ( Subject nvarchar(50), Predicate nvarchar(250), Value nvarchar(250), ValueType tinyint, Type tinyint)
ImageIndex|index|CREATE INDEX ImageIndex ON BusinessObjectImage(ObjectID)
Info|table|CREATE TABLE Info(Key TEXT UNIQUE NOT NULL, Value TEXT NOT NULL)
TuplePOSIndex|index|CREATE INDEX TuplePOSIndex ON BusinessObjects(Predicate, ValueType, Value, Subject)
TupleSPOIndex|index|CREATE INDEX TupleSPOIndex ON BusinessObjects(Subject, Predicate, ValueType, Value)
sqlite_autoindex_Info_1|index|NULL
)";

const char* const kFilteredV1Golden = R"(BuiltinIndexedPredicate|table|CREATE TABLE BuiltinIndexedPredicate (Predicate nvarchar(250))
BusinessObjectImage|table|CREATE TABLE BusinessObjectImage ( ObjectID uniqueidentifier NOT NULL, ObjectImage image)
BusinessObjects|table|CREATE TABLE BusinessObjects ( Subject nvarchar(50), Predicate nvarchar(250), Value nvarchar(250), ValueType tinyint, Type tinyint)
ImageIndex|index|CREATE INDEX ImageIndex ON BusinessObjectImage(ObjectID)
IndexedPredicate|table|CREATE TABLE IndexedPredicate (Predicate nvarchar(250) UNIQUE ON CONFLICT IGNORE)
Info|table|CREATE TABLE Info(Key TEXT UNIQUE NOT NULL, Value TEXT NOT NULL)
TuplePOSIndex|index|CREATE INDEX TuplePOSIndex ON BusinessObjects(Predicate, ValueType, Value, Subject)
TupleSPOIndex|index|CREATE INDEX TupleSPOIndex ON BusinessObjects(Subject, Predicate, ValueType, Value)
sqlite_autoindex_IndexedPredicate_1|index|NULL
sqlite_autoindex_Info_1|index|NULL
)";

class StoreFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name = "store.db3") { return dir_.at(name); }

  // Opens the file and creates the schema of store `name` on it.
  std::unique_ptr<Data::Database> OpenWithSchema(const std::shared_ptr<Dml::DbConfiguration>& configuration,
                                                  const std::string& name = std::string(),
                                                  const std::string& file = "store.db3") {
    std::unique_ptr<Data::Database> db = Dml::OpenStoreDatabase(Common::FromUtf8(Path(file)), configuration);
    std::unique_ptr<Data::Connection> connection = db->Open();
    configuration->CreateSchema(*connection, Dml::TableNames(name));
    return db;
  }

  std::vector<std::string> Dump(const std::string& file = "store.db3") {
    RawFile raw(Path(file));
    return raw.Rows("SELECT name, type, sql FROM sqlite_master ORDER BY name");
  }

  TempDir dir_;
};

TEST_F(StoreFileTest, NewFilesMatchTheirGoldenDumps) {
  struct Case {
    const char* name;
    std::shared_ptr<Dml::DbConfiguration> configuration;
    const char* store;
    const char* golden;
  } cases[] = {
      {"v2", std::make_shared<Dml::SqliteConfiguration>(), "", kV2Golden},
      {"v2 store X", std::make_shared<Dml::SqliteConfiguration>(), "X", kV2GoldenX},
      {"large v2", std::make_shared<Dml::LargeSqliteDbConfiguration>(), "", kV2Golden},
      {"v1", std::make_shared<Dml::SqliteV1Configuration>(), "", kV1Golden},
      {"filtered v1", std::make_shared<Dml::FilteredSqliteV1Configuration>(), "", kFilteredV1Golden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".db3";
    OpenWithSchema(c.configuration, c.store, file);
    EXPECT_EQ(Dump(file), Lines(c.golden));
    // Opening alone makes the settings table only.
    const std::string bare = std::string(c.name) + "-bare.db3";
    Dml::OpenStoreDatabase(Common::FromUtf8(Path(bare)), c.configuration);
    RawFile raw(Path(bare));
    EXPECT_EQ(raw.Rows("SELECT name FROM sqlite_master WHERE name = 'Info'").size(), 1u);
  }
}

TEST_F(StoreFileTest, SettingsAndBuiltinPredicatesOfANewV2File) {
  OpenWithSchema(std::make_shared<Dml::SqliteConfiguration>());
  RawFile raw(Path());
  EXPECT_EQ(raw.Rows("SELECT Key, Value, typeof(Value) FROM Info ORDER BY Key"),
            (std::vector<std::string>{"double_index_applied:|1|text", "personal_filter_applied|0|text",
                                      "version|20000|text"}));
  const std::vector<std::string> predicates = raw.Rows("SELECT id, value FROM Predicate ORDER BY id");
  ASSERT_EQ(predicates.size(), 41u);
  EXPECT_EQ(predicates[0], "1|^Is");
  EXPECT_EQ(predicates[1], "2|^Source");
  EXPECT_EQ(predicates[23], "24|.Environment.TraceTag-F2DDF02B-8A9C-407D-856E-B9C2B5AAA044");
  EXPECT_EQ(predicates[33], "34|.Origin.ParentActivity");
  EXPECT_EQ(predicates[39], "40|.AgentID");
  EXPECT_EQ(predicates[40], "41|.Origin.ParentActivity");
  // Each text once.
  EXPECT_EQ(raw.Rows("SELECT COUNT(*), COUNT(DISTINCT Predicate) FROM IndexedPredicate"),
            std::vector<std::string>{"40|40"});
  EXPECT_EQ(raw.Rows("SELECT COUNT(*) FROM IndexedPredicate WHERE Predicate IN (SELECT value FROM Predicate)"),
            std::vector<std::string>{"40"});
}

TEST_F(StoreFileTest, SchemaStepsRunAgainChangeNothing) {
  auto configuration = std::make_shared<Dml::SqliteConfiguration>();
  std::unique_ptr<Data::Database> db = OpenWithSchema(configuration);
  const std::vector<std::string> before = Dump();
  std::unique_ptr<Data::Connection> connection = db->Open();
  Dml::ExecuteSql(*connection, "INSERT INTO IndexedPredicate VALUES('.Mine')");
  configuration->CreateSchema(*connection, Dml::TableNames());
  EXPECT_EQ(Dump(), before);
  RawFile raw(Path());
  EXPECT_EQ(raw.Rows("SELECT COUNT(*) FROM Predicate"), std::vector<std::string>{"41"});
  EXPECT_EQ(raw.Rows("SELECT COUNT(*) FROM IndexedPredicate"), std::vector<std::string>{"41"});

  // A Predicate table that holds anything is left alone.
  Dml::ExecuteSql(*connection, "DELETE FROM Predicate WHERE id > 1");
  Dml::ExecuteSql(*connection, "INSERT INTO Predicate VALUES(100, '.Custom')");
  configuration->CreateSchema(*connection, Dml::TableNames());
  EXPECT_EQ(raw.Rows("SELECT id, value FROM Predicate ORDER BY id"),
            (std::vector<std::string>{"1|^Is", "100|.Custom"}));
}

TEST_F(StoreFileTest, OpeningACurrentFileWritesNothing) {
  struct Case {
    const char* name;
    std::shared_ptr<Dml::DbConfiguration> configuration;
  } cases[] = {
      {"v2", std::make_shared<Dml::SqliteConfiguration>()},
      {"large v2", std::make_shared<Dml::LargeSqliteDbConfiguration>()},
      {"v1", std::make_shared<Dml::SqliteV1Configuration>()},
      {"filtered v1", std::make_shared<Dml::FilteredSqliteV1Configuration>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".db3";
    OpenWithSchema(c.configuration, "", file);
    OpenWithSchema(c.configuration, "X", file);
    // data_version moves with every commit of another connection.
    RawFile observer(Path(file));
    const std::vector<std::string> before = observer.Rows("PRAGMA data_version");
    OpenWithSchema(c.configuration, "", file);
    OpenWithSchema(c.configuration, "X", file);
    EXPECT_EQ(observer.Rows("PRAGMA data_version"), before);
  }
}

TEST_F(StoreFileTest, OpenersOfOneFirstSchemaFileAtOnceAllOpenIt) {
  auto configuration = std::make_shared<Dml::FilteredSqliteV1Configuration>();
  for (int round = 0; round < 5; ++round) {
    const std::string file = "filtered" + std::to_string(round) + ".db3";
    std::vector<std::thread> openers;
    std::vector<Common::Error> errors(4);
    for (Common::Error& error : errors) {
      openers.emplace_back([&] { error = Thrown([&] { OpenWithSchema(configuration, "", file); }); });
    }
    for (std::thread& opener : openers) opener.join();
    for (const Common::Error& error : errors) EXPECT_TRUE(error.IsEmpty()) << ErrorText(error);
    EXPECT_EQ(Dump(file), Lines(kFilteredV1Golden));
  }
}

TEST_F(StoreFileTest, AnOpenerPreparingAFileWaitsForAnotherWriter) {
  auto configuration = std::make_shared<Dml::FilteredSqliteV1Configuration>();
  OpenWithSchema(configuration, "", "busy.db3");
  RawFile writer(Path("busy.db3"));
  writer.Exec("BEGIN IMMEDIATE; INSERT INTO Info VALUES('held', '1')");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    writer.Exec("COMMIT");
  });
  // A new store name needs tables: made once the writer is done.
  const Common::Error error = Thrown([&] { OpenWithSchema(configuration, "Y", "busy.db3"); });
  release.join();
  EXPECT_TRUE(error.IsEmpty()) << ErrorText(error);
  EXPECT_EQ(RawFile(Path("busy.db3")).Rows("SELECT name FROM sqlite_master WHERE name = 'YBusinessObjects'").size(), 1u);
}

TEST_F(StoreFileTest, ReopeningAsLargeKeepsTheVersion) {
  OpenWithSchema(std::make_shared<Dml::SqliteConfiguration>());
  OpenWithSchema(std::make_shared<Dml::LargeSqliteDbConfiguration>());
  RawFile raw(Path());
  EXPECT_EQ(raw.Rows("SELECT Value FROM Info WHERE Key = 'version'"), std::vector<std::string>{"20000"});
}

TEST_F(StoreFileTest, ConnectionsCarryTheirConfigurationsPragmasAndFunctions) {
  struct Case {
    const char* name;
    std::shared_ptr<Dml::DbConfiguration> configuration;
    const char* synchronous;
    const char* cache_size;
    bool murmur;
  } cases[] = {
      {"v1", std::make_shared<Dml::SqliteV1Configuration>(), "2", "-2000", false},
      {"v2", std::make_shared<Dml::SqliteConfiguration>(), "1", "-2000", true},
      {"large v2", std::make_shared<Dml::LargeSqliteDbConfiguration>(), "1", "1000000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Data::Database> db = OpenWithSchema(c.configuration, "", std::string(c.name) + ".db3");
    std::unique_ptr<Data::Connection> connection = db->Open();
    auto one = [&](const std::string& sql) {
      const std::shared_ptr<Dml::StringSet> values = Dml::QueryStrings(*connection, "SELECT CAST((" + sql + ") AS TEXT)");
      return values->empty() ? std::string() : Common::ToUtf8(*values->begin());
    };
    EXPECT_EQ(one("SELECT journal_mode FROM pragma_journal_mode"), "wal");
    EXPECT_EQ(one("SELECT page_size FROM pragma_page_size"), "4096");
    EXPECT_EQ(one("SELECT synchronous FROM pragma_synchronous"), c.synchronous);
    EXPECT_EQ(one("SELECT cache_size FROM pragma_cache_size"), c.cache_size);
    EXPECT_TRUE(Dml::QueryExists(*connection, "SELECT 1 WHERE 'a' NOT LIKE 'A'"));  // case-sensitive LIKE
    if (c.murmur) {
      EXPECT_EQ(one("SELECT murmur('abc')"), "2859854335");
    } else {
      EXPECT_FALSE(Thrown([&] { connection->CreateCommand("SELECT murmur('abc')"); }).IsEmpty());
    }
  }
}

TEST_F(StoreFileTest, AFailingSchemaStepRollsBackItsTransaction) {
  auto configuration = std::make_shared<Dml::SqliteConfiguration>();
  std::unique_ptr<Data::Database> db = Dml::OpenStoreDatabase(Common::FromUtf8(Path()), configuration);
  std::unique_ptr<Data::Connection> connection = db->Open();
  // "XPredicate" is taken by an index, so the eighth statement fails.
  Dml::ExecuteSql(*connection, "CREATE TABLE other(a)");
  Dml::ExecuteSql(*connection, "CREATE INDEX XPredicate ON other(a)");
  EXPECT_FALSE(Thrown([&] { configuration->CreateSchema(*connection, Dml::TableNames("X")); }).IsEmpty());
  EXPECT_FALSE(Dml::QueryExists(*connection, "SELECT 1 FROM sqlite_master WHERE name = 'XNumericTuple'"));
  auto* shared = static_cast<Dml::SharedConnectionDatabase&>(*db).Shared();
  EXPECT_EQ(shared->Depth(), 0);
  ASSERT_TRUE(Begin(*connection).IsEmpty());
  ASSERT_TRUE(Commit(*connection).IsEmpty());
}

TEST_F(StoreFileTest, LoadIndexedPredicatesOfAFilteredFile) {
  std::unique_ptr<Data::Database> db = OpenWithSchema(std::make_shared<Dml::FilteredSqliteV1Configuration>());
  const std::shared_ptr<Dml::StringSet> predicates = Dml::LoadIndexedPredicates(*db);
  EXPECT_EQ(predicates->size(), 40u);
  EXPECT_EQ(predicates->count(u".Origin.ParentActivity"), 1u);
}

}  // namespace
}  // namespace DmlTest
