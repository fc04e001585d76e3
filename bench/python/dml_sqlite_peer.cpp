// The floor of bench/python/dml_bench.py: the same Dml-like work as a plain SQLite C API loop over
// a file of JSON rows (id, body), in WAL mode with synchronous=NORMAL like a second-schema store,
// each change committed on its own. Prints one line per step: "<step> <seconds>".
//
//   dml_sqlite_peer FILE COUNT SELECTS
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

sqlite3* db = nullptr;

void Check(int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

sqlite3_stmt* Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), sql);
  return statement;
}

std::string Guid(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-4000-8000-000000000000", i, (i * 7919) & 0xFFFF);
  return text;
}

// The JSON text of object i, the fields of the Python script's objects.
std::string Body(int i) {
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"ID\": \"%s\", \"Name\": \"object %d\", \"Index\": %d, \"Size\": %lld, \"Ratio\": %.17g, "
                "\"Active\": %s, \"Owner\": \"user%d\", \"Created\": %d, \"State\": %d, \"Group\": %d}",
                Guid(i).c_str(), i, i, i * 4096LL, i / 7.0, i % 3 == 0 ? "true" : "false", i % 97, 1700000000 + i, i % 5,
                i % 100);
  return text;
}

template <class F>
void Step(const char* name, F body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%s %.6f\n", name, took.count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE COUNT SELECTS\n", argv[0]);
    return 2;
  }
  const int count = std::atoi(argv[2]);
  const int selects = std::atoi(argv[3]);
  Check(sqlite3_open(argv[1], &db), "open");
  Check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                         "CREATE TABLE objects(id TEXT PRIMARY KEY, body TEXT)",
                     nullptr, nullptr, nullptr),
        "schema");
  Step("create", [&] {
    sqlite3_stmt* insert = Prepare("INSERT INTO objects(id, body) VALUES (?, ?)");
    for (int i = 0; i < count; ++i) {
      const std::string id = Guid(i), body = Body(i);
      sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, body.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(insert), "insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  });
  Step("select", [&] {
    sqlite3_stmt* select = Prepare("SELECT body FROM objects WHERE json_extract(body, '$.Group') = ?");
    size_t bytes = 0;
    for (int s = 0; s < selects; ++s) {
      sqlite3_bind_int(select, 1, s % 100);
      while (sqlite3_step(select) == SQLITE_ROW) bytes += sqlite3_column_bytes(select, 0);
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    if (bytes == 0) std::exit(1);
  });
  Step("update", [&] {
    sqlite3_stmt* update = Prepare("UPDATE objects SET body = json_set(body, '$.Size', ?) WHERE id = ?");
    for (int i = 0; i < count; ++i) {
      const std::string id = Guid(i);
      sqlite3_bind_int64(update, 1, i * 4096LL + 1);
      sqlite3_bind_text(update, 2, id.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(update), "update");
      sqlite3_reset(update);
    }
    sqlite3_finalize(update);
  });
  Step("delete", [&] {
    sqlite3_stmt* remove = Prepare("DELETE FROM objects WHERE id = ?");
    for (int i = 0; i < count; ++i) {
      const std::string id = Guid(i);
      sqlite3_bind_text(remove, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(remove), "delete");
      sqlite3_reset(remove);
    }
    sqlite3_finalize(remove);
  });
  sqlite3_close(db);
  return 0;
}
