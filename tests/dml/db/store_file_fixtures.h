// Helpers of the store-file tests, beside those of the data-layer tests: a plain SQLite handle on a
// store file, and the statements a SQLite handle runs.
#ifndef VELRUN_TESTS_DML_DB_STORE_FILE_FIXTURES_H_
#define VELRUN_TESTS_DML_DB_STORE_FILE_FIXTURES_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "data/data_fixtures.h"
#include "data/database.h"
#include "fs/temp_dir.h"

namespace DmlTest {

inline std::string ErrorText(const Common::Error& error) { return Common::ToUtf8(Common::Error::ToText(error)); }

using data_test::Begin;
using data_test::Commit;
using data_test::Rollback;
using data_test::Thrown;

// Opens a plain SQLite handle on a file, for looking at what the stores wrote.
class RawFile {
 public:
  explicit RawFile(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
  }
  ~RawFile() { sqlite3_close_v2(db_); }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  sqlite3* handle() { return db_; }
  // Every row of the query, its columns joined by "|", NULL as "NULL".
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
      return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row += (i == 0 ? "" : "|") + std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
  }
  void Exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << (message != nullptr ? message : "?") << " in " << sql;
    }
    sqlite3_free(message);
  }

 private:
  sqlite3* db_ = nullptr;
};

// Records the text of every statement a handle starts.
class StatementLog {
 public:
  explicit StatementLog(sqlite3* handle) : handle_(handle) {
    sqlite3_trace_v2(handle_, SQLITE_TRACE_STMT, &StatementLog::OnTrace, this);
  }
  ~StatementLog() { sqlite3_trace_v2(handle_, 0, nullptr, nullptr); }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  std::vector<std::string> statements;
  // The statements joined by ", ", then cleared.
  std::string Take() {
    std::string out;
    for (const std::string& s : statements) out += (out.empty() ? "" : ", ") + s;
    statements.clear();
    return out;
  }

 private:
  static int OnTrace(unsigned, void* self, void*, void* text) {
    static_cast<StatementLog*>(self)->statements.emplace_back(static_cast<const char*>(text));
    return 0;
  }
  sqlite3* handle_;
};

}  // namespace DmlTest

#endif  // VELRUN_TESTS_DML_DB_STORE_FILE_FIXTURES_H_
