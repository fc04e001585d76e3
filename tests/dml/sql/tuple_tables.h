// Tuple tables for the SQL tests, benchmarks and fuzzing: the tables and indexes of both store
// schemas as the stores create them, and the rows of objects written the way the stores keep them
// (version 1: one text row per value; version 2: subject and predicate ids, every row in NormTuple,
// numbers and text hashes in NumericTuple, texts in StringTuple).
#ifndef VELRUN_TESTS_DML_SQL_TUPLE_TABLES_H_
#define VELRUN_TESTS_DML_SQL_TUPLE_TABLES_H_

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/sqlite/murmur.h"
#include "dml/db/table_names.h"
#include "dml/sql/predicate_paths.h"
#include "dml/sql/tuple_query.h"
#include "dml/sql/v1_double_text.h"
#include "por/flat/value_text.h"

namespace DmlTest {

inline void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error(text + " in " + sql);
  }
}

inline void CreateV1Tables(sqlite3* db, const Dml::TableNamesV1& n) {
  Exec(db, "CREATE TABLE IF NOT EXISTS " + n.tupleTable +
               " ( Subject nvarchar(50), Predicate nvarchar(250), Value nvarchar(250), ValueType tinyint, Type tinyint)");
  Exec(db, "CREATE INDEX IF NOT EXISTS " + n.tupleSpoIndex + " ON " + n.tupleTable +
               "(Subject, Predicate, ValueType, Value)");
  Exec(db, "CREATE INDEX IF NOT EXISTS " + n.tuplePosIndex + " ON " + n.tupleTable +
               "(Predicate, ValueType, Value, Subject)");
}

inline void CreateV2Tables(sqlite3* db, const Dml::TableNamesV2& n) {
  const std::string& p = n.prefix;
  Exec(db, "CREATE TABLE IF NOT EXISTS " + p +
               "NumericTuple(Subject INTEGER, Predicate INTEGER, Value INTEGER, ValueType tinyint);");
  Exec(db, "CREATE INDEX IF NOT EXISTS " + p + "NumericTupleSPO ON " + p + "NumericTuple (Subject, Predicate, ValueType, Value)");
  Exec(db, "CREATE INDEX IF NOT EXISTS " + p + "NumericTuplePOS ON " + p + "NumericTuple (Predicate, ValueType, Value, Subject)");
  Exec(db, "CREATE INDEX IF NOT EXISTS " + p + "NumericTupleOPS ON " + p + "NumericTuple (Value, ValueType, Predicate, Subject)");
  Exec(db, "CREATE TABLE IF NOT EXISTS " + p +
               "StringTuple(Subject INTEGER, Predicate INTEGER, Value nvarchar(250), ValueType tinyint);");
  Exec(db, "CREATE INDEX IF NOT EXISTS " + p + "StringTupleSPO ON " + p + "StringTuple (Subject, Predicate, ValueType, Value)");
  Exec(db, "CREATE INDEX IF NOT EXISTS " + p + "StringTuplePOS ON " + p + "StringTuple (Predicate, ValueType, Value, Subject)");
  Exec(db, "CREATE TABLE IF NOT EXISTS " + p + "NormTuple(Subject INTEGER, Predicate INTEGER, Value nvarchar(250), ValueType tinyint)");
  Exec(db, "CREATE INDEX IF NOT EXISTS " + p + "NormTupleSP ON " + p + "NormTuple(Subject, Predicate)");
  Exec(db, "CREATE INDEX IF NOT EXISTS " + p + "NormTupleP ON " + p + "NormTuple(Predicate)");
}

// One value of an object: a predicate path, a value type code and the value.
struct ValueRow {
  enum Kind { kInteger, kUnsigned, kDouble, kText };
  static ValueRow Int(std::string predicate, int code, int64_t v) { return {std::move(predicate), code, kInteger, v, 0, ""}; }
  static ValueRow Dbl(std::string predicate, double v) { return {std::move(predicate), Dml::Tuples::kDoubleType, kDouble, 0, v, ""}; }
  static ValueRow Text(std::string predicate, int code, std::string v) { return {std::move(predicate), code, kText, 0, 0, std::move(v)}; }

  std::string predicate;
  int code;
  Kind kind;
  int64_t integer;
  double number;
  std::string text;  // UTF-8
};

struct TupleObject {
  Common::Guid guid;
  int32_t subject_id;  // version 2
  std::vector<ValueRow> rows;
};

// Writes objects into the tables of one schema; prepared statements reused across objects.
class TupleWriter {
 public:
  // Version 1 when `v1`, else version 2, whose predicate ids come from `predicate_ids`, a new one
  // getting the next free id (written back into the map).
  TupleWriter(sqlite3* db, const Dml::TableNames& names, bool v1, std::map<std::string, int32_t>& predicate_ids)
      : db_(db), v1_(v1), ids_(predicate_ids) {
    if (v1_) {
      Prepare(&v1_insert_, "INSERT INTO " + names.namesV1.tupleTable +
                               "(Subject, Predicate, Value, ValueType, Type) VALUES(?, ?, ?, ?, 3)");
    } else {
      const std::string& p = names.prefix;
      Prepare(&norm_, "INSERT INTO " + p + "NormTuple VALUES(?, ?, ?, ?)");
      Prepare(&numeric_, "INSERT INTO " + p + "NumericTuple VALUES(?, ?, ?, ?)");
      Prepare(&string_, "INSERT INTO " + p + "StringTuple VALUES(?, ?, ?, ?)");
    }
  }
  ~TupleWriter() {
    for (sqlite3_stmt* s : {v1_insert_, norm_, numeric_, string_}) sqlite3_finalize(s);
  }

  void Write(const TupleObject& object) {
    std::string subject = Dml::MakeSubjectText(object.guid, "0");
    for (const ValueRow& row : object.rows) {
      std::string text = TextOf(row);
      if (v1_) {
        sqlite3_bind_text(v1_insert_, 1, subject.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(v1_insert_, 2, row.predicate.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(v1_insert_, 3, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(v1_insert_, 4, row.code);
        Step(v1_insert_);
        continue;
      }
      int32_t predicate = PredicateId(row.predicate);
      Insert(norm_, object.subject_id, predicate, row.code, [&](sqlite3_stmt* s) {
        sqlite3_bind_text(s, 3, text.c_str(), -1, SQLITE_TRANSIENT);
      });
      if (Dml::Tuples::IsTextType(row.code)) {
        int64_t key = static_cast<uint32_t>(Data::Sqlite::Murmur3Hash(text.data(), text.size()));
        Insert(numeric_, object.subject_id, predicate, row.code, [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 3, key); });
        Insert(string_, object.subject_id, predicate, row.code, [&](sqlite3_stmt* s) {
          sqlite3_bind_text(s, 3, text.c_str(), -1, SQLITE_TRANSIENT);
        });
      } else {
        Insert(numeric_, object.subject_id, predicate, row.code, [&](sqlite3_stmt* s) {
          sqlite3_bind_text(s, 3, text.c_str(), -1, SQLITE_TRANSIENT);
        });
      }
    }
  }

  int32_t PredicateId(const std::string& predicate) {
    auto it = ids_.find(predicate);
    if (it != ids_.end()) return it->second;
    int32_t id = 1;
    for (const auto& entry : ids_) id = std::max(id, entry.second + 1);
    ids_[predicate] = id;
    return id;
  }

 private:
  std::string TextOf(const ValueRow& row) const {
    char buffer[Por::Flat::kValueTextSize];
    switch (row.kind) {
      case ValueRow::kInteger:
        return std::to_string(row.integer);
      case ValueRow::kUnsigned:
        return std::to_string(static_cast<uint64_t>(row.integer));
      case ValueRow::kDouble:
        return v1_ ? Dml::V1DoubleText(row.number)
                   : std::string(buffer, Por::Flat::FormatDouble(buffer, row.number));
      case ValueRow::kText:
        return row.text;
    }
    return std::string();
  }
  template <class F>
  void Insert(sqlite3_stmt* s, int32_t subject, int32_t predicate, int code, F bind_value) {
    sqlite3_bind_int(s, 1, subject);
    sqlite3_bind_int(s, 2, predicate);
    bind_value(s);
    sqlite3_bind_int(s, 4, code);
    Step(s);
  }
  void Prepare(sqlite3_stmt** s, const std::string& sql) {
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, s, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
  }
  void Step(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  }

  sqlite3* db_;
  bool v1_;
  std::map<std::string, int32_t>& ids_;
  sqlite3_stmt* v1_insert_ = nullptr;
  sqlite3_stmt* norm_ = nullptr;
  sqlite3_stmt* numeric_ = nullptr;
  sqlite3_stmt* string_ = nullptr;
};

}  // namespace DmlTest

#endif  // VELRUN_TESTS_DML_SQL_TUPLE_TABLES_H_
