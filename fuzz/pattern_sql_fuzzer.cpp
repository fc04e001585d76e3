// Fuzzes the translation of read patterns into SQL. The first byte picks request options (limit,
// offset, counter, sort keys, excluded ids); the rest is a unit byte stream, the pattern. Both
// dialects translate it (with and without a store-name prefix): each translation either fails with
// a pattern error (code 1) or "DML: Tuple query is invalid." (0xFC0014), or yields SQL that
// prepares on tables made as the stores make them and whose every binding names a parameter of the
// statement. SQLite may refuse a statement only for its own size limits.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/message_catalogue.h"
#include "common/text.h"
#include "dml/sql/array_holds.h"
#include "dml/sql/pattern_to_sql.h"
#include "dml/sql/test_recipient.h"
#include "dml/sql/tuple_tables.h"
#include "por/unit_fixtures.h"
#include "por/util/binary_data.h"

namespace {

using namespace Por::Testing;

sqlite3* g_db = nullptr;

UnitPtr Options(uint8_t flags) {
  UnitPtr options = Comp({});
  if (flags & 1) Set(*options, "LimitOptions", DW(flags >> 5));
  if (flags & 2) Set(*options, "OffsetOptions", DW(3));
  if (flags & 4) Set(*options, "Counter", Comp({{"CounterObjectTemplate", Comp({})}}));
  if (flags & 8) {
    UnitPtr leaf = With((flags & 16) ? Str(u"") : SDW(0), "Descending", Nil());
    Set(*options, "SortingOptions", Comp({{"a", std::move(leaf)}}));
  }
  return options;
}

bool IsLimitMessage(const char* message) {
  return std::strstr(message, "at most") != nullptr || std::strstr(message, "too many") != nullptr ||
         std::strstr(message, "too large") != nullptr || std::strstr(message, "too big") != nullptr ||
         std::strstr(message, "too deep") != nullptr;
}

void Check(const Dml::TupleQuerySql& sql) {
  if (sql.text.empty()) return;
  sqlite3_stmt* statement = nullptr;
  std::string text = sql.NarrowText();
  if (sqlite3_prepare_v2(g_db, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    if (!IsLimitMessage(sqlite3_errmsg(g_db))) {
      std::fprintf(stderr, "SQLite refuses the query: %s\n%s\n", sqlite3_errmsg(g_db), text.c_str());
      __builtin_trap();
    }
    return;
  }
  char name[32];
  for (size_t i = 0; i < sql.bindings->Numbers().size(); ++i) {
    std::snprintf(name, sizeof name, "@n%zu", i);
    if (sqlite3_bind_parameter_index(statement, name) == 0) __builtin_trap();
  }
  for (size_t i = 0; i < sql.bindings->Strings().size(); ++i) {
    std::snprintf(name, sizeof name, "@s%zu", i);
    if (sqlite3_bind_parameter_index(statement, name) == 0) __builtin_trap();
  }
  sqlite3_finalize(statement);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  if (sqlite3_open(":memory:", &g_db) != SQLITE_OK) std::abort();
  // As a store file's connection has it: second-schema queries call it for "ValueIncludedInArray".
  if (sqlite3_create_function(g_db, Dml::kArrayHoldsFunction, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                              &Dml::ArrayHoldsFunction, nullptr, nullptr) != SQLITE_OK) {
    std::abort();
  }
  for (const char* prefix : {"", "X"}) {
    Dml::TableNames names(prefix);
    DmlTest::CreateV1Tables(g_db, names.namesV1);
    DmlTest::CreateV2Tables(g_db, names.namesV2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  UnitPtr pattern;
  try {
    pattern = Por::Util::ReadBinaryData(data + 1, size - 1, F());
  } catch (const Common::Error&) {
    return 0;
  }
  if (pattern == nullptr) return 0;
  Dml::ReportSpecification spec(std::shared_ptr<const Por::View::Unit>(std::move(pattern)),
                                std::shared_ptr<const Por::View::Unit>(Options(data[0])), F());
  if (data[0] & 16) {
    auto keys = std::make_shared<Dml::ReportSpecification::KeySet>();
    Common::Guid guid;
    guid.data1 = 7;
    keys->insert(guid);
    keys->insert(Common::Guid());
    spec.AddKeys(keys);
  }
  for (const char* prefix : {"", "X"}) {
    DmlTest::IndexerRecipient v2(prefix);
    Dml::SqlQueryRecipient v1{Dml::TableNamesV1(prefix)};
    for (Dml::SqlQueryRecipient* recipient : {static_cast<Dml::SqlQueryRecipient*>(&v2), &v1}) {
      try {
        Check(Dml::BuildTupleQuerySql(spec, *recipient));
      } catch (const Common::Error& error) {
        if (error.GetCode() != 1 && error.GetCode() != 0xFC0014) __builtin_trap();
      }
    }
  }
  return 0;
}
