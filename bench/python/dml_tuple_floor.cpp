// The same-rows floor of bench/python/dml_bench.py: what the second-schema format itself costs. It
// reads the rows a "sqlite-v2://" store wrote for the script's objects (a copy of that file taken
// after the creates) and writes the very same rows again with the plain SQLite C API into a new file
// of the same schema and PRAGMAs (page cache included), one commit per change, as the store does:
// - create: per object its Subject row, NormTuple rows and index rows (NumericTuple, StringTuple);
// - update: per object the one NormTuple row of the changed property (and the time stamp's, when the
//   store keeps one), updated in place, with the index row of each where it is indexed (the store
//   indexes its time stamps: their NumericTuple rows move with every update). The changed value
//   goes up by one; the stamp takes the store's next stamp, one above every stamp written before,
//   so its index entries move to the end of the stamp order as the store's do;
// - delete: per object its rows of the three tuple tables and its Subject row.
// Statements are prepared once. Checkpoints run as the store runs them: a thread of their own with a
// connection of its own, a passive checkpoint after every 1,000 log pages, so the writer never
// copies the log into the file itself (SQLite's automatic checkpoint would, with two fsyncs, on the
// writer's time). Prints one line per step: "<step> <seconds>".
//
//   dml_tuple_floor ROWS_FILE FILE PROPERTY
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

sqlite3* db = nullptr;

void Check(sqlite3* handle, int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(handle));
  std::exit(1);
}

sqlite3_stmt* Prepare(sqlite3* handle, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  Check(handle, sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr), sql.c_str());
  return statement;
}

void Exec(sqlite3* handle, const std::string& sql) {
  Check(handle, sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), sql.c_str());
}

struct Row {
  int predicate;
  std::string value;  // the column's bytes
  bool blob;
  int type;
};

struct Object {
  std::string subject_text;
  std::vector<Row> norm, numeric, ordered;
};

// Rows of one table by subject id, in rowid order.
void ReadRows(sqlite3* source, const char* table, std::vector<Row> Object::*rows, std::map<int, Object>& objects) {
  sqlite3_stmt* select =
      Prepare(source, std::string("SELECT Subject, Predicate, Value, ValueType FROM ") + table + " ORDER BY rowid");
  while (sqlite3_step(select) == SQLITE_ROW) {
    Row row;
    row.predicate = sqlite3_column_int(select, 1);
    row.blob = sqlite3_column_type(select, 2) == SQLITE_BLOB;
    const void* bytes = sqlite3_column_blob(select, 2);
    row.value.assign(static_cast<const char*>(bytes != nullptr ? bytes : ""), sqlite3_column_bytes(select, 2));
    row.type = sqlite3_column_int(select, 3);
    (objects[sqlite3_column_int(select, 0)].*rows).push_back(std::move(row));
  }
  sqlite3_finalize(select);
}

int PredicateId(sqlite3* source, const std::string& text) {
  sqlite3_stmt* select = Prepare(source, "SELECT id FROM Predicate WHERE Value = ?");
  sqlite3_bind_text(select, 1, text.c_str(), -1, SQLITE_TRANSIENT);
  const int id = sqlite3_step(select) == SQLITE_ROW ? sqlite3_column_int(select, 0) : 0;
  sqlite3_finalize(select);
  return id;
}

void Bind(sqlite3_stmt* statement, int subject, const Row& row) {
  sqlite3_bind_int(statement, 1, subject);
  sqlite3_bind_int(statement, 2, row.predicate);
  if (row.blob) {
    sqlite3_bind_blob(statement, 3, row.value.data(), static_cast<int>(row.value.size()), SQLITE_STATIC);
  } else if (row.type >= 1 && row.type <= 9 && !row.value.empty()) {
    sqlite3_bind_int64(statement, 3, std::strtoll(row.value.c_str(), nullptr, 10));
  } else {
    sqlite3_bind_text(statement, 3, row.value.data(), static_cast<int>(row.value.size()), SQLITE_STATIC);
  }
  sqlite3_bind_int(statement, 4, row.type);
}

void Run(sqlite3_stmt* statement) {
  Check(db, sqlite3_step(statement), sqlite3_sql(statement));
  sqlite3_reset(statement);
}

// Passive checkpoints on a thread of their own, asked for by the writer's log hook.
class Checkpointer {
 public:
  explicit Checkpointer(const char* path) {
    Check(handle_, sqlite3_open(path, &handle_), "open checkpointer");
    thread_ = std::thread([this] { Loop(); });
  }
  ~Checkpointer() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    sqlite3_close(handle_);
  }
  // Installed on the writer's connection in place of SQLite's automatic checkpoint.
  static int Hook(void* self, sqlite3*, const char*, int pages) {
    auto* checkpointer = static_cast<Checkpointer*>(self);
    if (pages < checkpointer->queued_at_) checkpointer->queued_at_ = 0;  // the log was restarted
    if (pages - checkpointer->queued_at_ >= 1000) {
      checkpointer->queued_at_ = pages;
      {
        std::lock_guard<std::mutex> hold(checkpointer->lock_);
        checkpointer->due_ = true;
      }
      checkpointer->wake_.notify_one();
    }
    return SQLITE_OK;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return due_ || stop_; });
      if (stop_) return;
      due_ = false;
      hold.unlock();
      sqlite3_wal_checkpoint_v2(handle_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      hold.lock();
    }
  }

  sqlite3* handle_ = nullptr;
  int queued_at_ = 0;  // the writer's
  std::mutex lock_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stop_ = false;
  std::thread thread_;
};

double ProcessCpu() {
  struct timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <class F>
void Step(const char* name, F body) {
  // Wall time and this process's CPU time (every thread's), the script's counterpart to its own.
  const auto start = std::chrono::steady_clock::now();
  const double start_cpu = ProcessCpu();
  body();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%s %.6f %.6f\n", name, took.count(), ProcessCpu() - start_cpu);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ROWS_FILE FILE PROPERTY\n", argv[0]);
    return 2;
  }
  sqlite3* source = nullptr;
  Check(source, sqlite3_open_v2(argv[1], &source, SQLITE_OPEN_READONLY, nullptr), "open rows");
  std::map<int, Object> objects;
  ReadRows(source, "NormTuple", &Object::norm, objects);
  ReadRows(source, "NumericTuple", &Object::numeric, objects);
  ReadRows(source, "StringTuple", &Object::ordered, objects);
  {
    sqlite3_stmt* subjects = Prepare(source, "SELECT id, Value FROM Subject");
    while (sqlite3_step(subjects) == SQLITE_ROW) {
      auto it = objects.find(sqlite3_column_int(subjects, 0));
      if (it != objects.end()) it->second.subject_text = reinterpret_cast<const char*>(sqlite3_column_text(subjects, 1));
    }
    sqlite3_finalize(subjects);
  }
  const int changed = PredicateId(source, argv[3]);
  const int stamp = PredicateId(source, ".DmlTimeStamp");
  std::vector<std::string> schema;
  {
    // SQLite's own tables (the statistics a store's ANALYZE made) are not created by hand.
    sqlite3_stmt* select = Prepare(source,
                                   "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL"
                                   " AND name NOT LIKE 'sqlite@_%' ESCAPE '@' ORDER BY rowid");
    while (sqlite3_step(select) == SQLITE_ROW) schema.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    sqlite3_finalize(select);
  }

  Check(db, sqlite3_open(argv[2], &db), "open");
  // The store's PRAGMAs, its page cache included: with SQLite's default cache the index pages of
  // 10,000 objects are read back from the file on every commit.
  Exec(db, "PRAGMA page_size = 4096; PRAGMA journal_mode=WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = 1000000;");
  Exec(db, std::string("ATTACH '") + argv[1] + "' AS source");
  Exec(db, "BEGIN");
  for (const std::string& sql : schema) Exec(db, sql);
  {
    // Predicates and settings as the store had them before its first object.
    Exec(db, "INSERT INTO main.Predicate SELECT * FROM source.Predicate");
    Exec(db, "INSERT INTO main.Info SELECT * FROM source.Info");
    Exec(db, "INSERT INTO main.IndexedPredicate SELECT * FROM source.IndexedPredicate");
    Exec(db, "INSERT INTO main.OrderedPredicate SELECT * FROM source.OrderedPredicate");
  }
  Exec(db, "COMMIT");
  Exec(db, "DETACH source");
  sqlite3_close(source);

  Checkpointer checkpointer(argv[2]);
  sqlite3_wal_hook(db, &Checkpointer::Hook, &checkpointer);
  sqlite3_stmt* begin = Prepare(db, "BEGIN IMMEDIATE");
  sqlite3_stmt* commit = Prepare(db, "COMMIT");
  Step("create", [&] {
    sqlite3_stmt* subject = Prepare(db, "INSERT INTO Subject VALUES (?, ?)");
    sqlite3_stmt* norm = Prepare(db, "INSERT INTO NormTuple(Subject, Predicate, Value, ValueType) VALUES(?, ?, ?, ?)");
    sqlite3_stmt* numeric =
        Prepare(db, "INSERT INTO NumericTuple(Subject, Predicate, Value, ValueType) VALUES(?, ?, ?, ?)");
    sqlite3_stmt* ordered =
        Prepare(db, "INSERT INTO StringTuple(Subject, Predicate, Value, ValueType) VALUES(?, ?, ?, ?)");
    for (const auto& [id, object] : objects) {
      Run(begin);
      sqlite3_bind_int(subject, 1, id);
      sqlite3_bind_text(subject, 2, object.subject_text.c_str(), -1, SQLITE_STATIC);
      Run(subject);
      for (const Row& row : object.norm) Bind(norm, id, row), Run(norm);
      for (const Row& row : object.numeric) Bind(numeric, id, row), Run(numeric);
      for (const Row& row : object.ordered) Bind(ordered, id, row), Run(ordered);
      Run(commit);
    }
    for (sqlite3_stmt* s : {subject, norm, numeric, ordered}) sqlite3_finalize(s);
  });
  // The store's next stamp: one above the largest it wrote.
  long long next_stamp = 0;
  for (const auto& entry : objects) {
    for (const Row& row : entry.second.norm) {
      if (row.predicate == stamp) next_stamp = std::max(next_stamp, std::strtoll(row.value.c_str(), nullptr, 10));
    }
  }
  Step("update", [&] {
    sqlite3_stmt* norm = Prepare(db, "UPDATE NormTuple SET Value = ?3, ValueType = ?4 WHERE Subject = ?1 AND Predicate = ?2");
    sqlite3_stmt* numeric =
        Prepare(db, "UPDATE NumericTuple SET Value = ?3, ValueType = ?4 WHERE Subject = ?1 AND Predicate = ?2");
    // The value each row of the object's changed property and stamp takes.
    const auto next_value = [&](const Row& row, long long stamp_value) {
      return std::to_string(row.predicate == stamp ? stamp_value : std::strtoll(row.value.c_str(), nullptr, 10) + 1);
    };
    for (const auto& [id, object] : objects) {
      const long long stamp_value = ++next_stamp;
      Run(begin);
      for (const Row& row : object.norm) {
        if (row.predicate != changed && row.predicate != stamp) continue;
        Row next = row;
        next.value = next_value(row, stamp_value);
        Bind(norm, id, next);
        Run(norm);
      }
      for (const Row& row : object.numeric) {
        if (row.predicate != changed && row.predicate != stamp) continue;
        Row next = row;
        next.value = next_value(row, stamp_value);
        Bind(numeric, id, next);
        Run(numeric);
      }
      Run(commit);
    }
    sqlite3_finalize(norm);
    sqlite3_finalize(numeric);
  });
  Step("delete", [&] {
    std::vector<sqlite3_stmt*> statements;
    for (const char* sql : {"DELETE FROM NormTuple WHERE Subject = ?", "DELETE FROM NumericTuple WHERE Subject = ?",
                            "DELETE FROM StringTuple WHERE Subject = ?", "DELETE FROM Subject WHERE id = ?"})
      statements.push_back(Prepare(db, sql));
    for (const auto& entry : objects) {
      Run(begin);
      for (sqlite3_stmt* s : statements) sqlite3_bind_int(s, 1, entry.first), Run(s);
      Run(commit);
    }
    for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
  });
  sqlite3_finalize(begin);
  sqlite3_finalize(commit);
  sqlite3_wal_hook(db, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}
