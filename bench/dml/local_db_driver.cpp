// The C++ side of bench/dml/local_db_bench.py: opens a local Dml database on the descriptor given
// (default "in-memory://"), creates 100,000 objects of 10 properties through its object editor in
// operation definitions of 1,000 creates each, then reports by equality on "Index" (1 object) and
// twice on "Group" (1,000 objects; a store file makes the index rows of "Group" in the first one)
// through its post office. Beside it, the floor: the same batches and selects as a plain SQLite C
// API loop (rows of id and JSON body, json_extract).
// A scheme without a path ("sqlite-v2://", "filteredv1://", or "" for a plain first-schema file) runs
// each run on a new file in a temporary folder, and the floor on a file there too (WAL, synchronous =
// NORMAL); the folder is removed at the end.
// Prints "<side> <step> <wall s> <cpu s>" lines, the best of three runs each.
#include <sqlite3.h>
#include <time.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/job_control.h"
#include "bench_timing.h"
#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "dml/server/local_database.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/arrays.h"
#include "por/util/properties.h"
#include "por/util/traits.h"

namespace {

constexpr uint32_t kObjects = 100000;
constexpr uint32_t kBatch = 1000;
constexpr int kRuns = 3;
constexpr int kSteps = 4;
const char* const kStepNames[kSteps] = {"creates", "select1", "select1000", "select1000again"};

using UnitPtr = std::unique_ptr<Por::Construction::Unit>;
Por::Construction::InMemoryUnitFactory& F() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

using VelrunBench::Stopwatch;
using VelrunBench::Times;

Common::Guid IdOf(uint32_t i) {
  Common::Guid id;
  id.data1 = i;
  id.data2 = static_cast<uint16_t>(i * 7919u);
  id.data3 = 0x4000;
  return id;
}

// The object i; the peer and the floor build the same values.
UnitPtr MakeObject(uint32_t i) {
  UnitPtr object = F().CreateComposite();
  UnitPtr id = F().CreateGuid(IdOf(i));
  Por::Util::AddFlagTrait(*id, "PrimaryKey", F());
  Por::Util::AddProperty(*object, "ID", std::move(id), F());
  Por::Util::AddProperty(*object, "Name", F().CreateString(Common::WidenBytes("object " + std::to_string(i))), F());
  Por::Util::AddProperty(*object, "Index", F().CreateDWord(i), F());
  Por::Util::AddProperty(*object, "Size", F().CreateQWord(uint64_t{i} * 4096), F());
  Por::Util::AddProperty(*object, "Ratio", F().CreateDouble(i / 7.0), F());
  Por::Util::AddProperty(*object, "Active", F().CreateBoolean(i % 3 == 0), F());
  Por::Util::AddProperty(*object, "Owner", F().CreateString(Common::WidenBytes("user" + std::to_string(i % 97))), F());
  Por::Util::AddProperty(*object, "Created", F().CreateSQWord(1700000000LL + i), F());
  Por::Util::AddProperty(*object, "State", F().CreateDWord(i % 5), F());
  Por::Util::AddProperty(*object, "Group", F().CreateDWord(i % 100), F());
  return object;
}

UnitPtr Definition(const char16_t* type) {
  UnitPtr definition = F().CreateComposite();
  Por::Util::AddTrait(*definition, "Is", F().CreateString(u"Dml::Operation::Definition"), F());
  Por::Util::AddTrait(*definition, "Is", F().CreateString(type), F());
  return definition;
}

// The batch definitions: creates of objects [first, first + kBatch).
std::vector<Dml::UnitPtr> MakeBatches() {
  std::vector<Dml::UnitPtr> batches;
  for (uint32_t first = 0; first < kObjects; first += kBatch) {
    UnitPtr operations = F().CreateArray();
    for (uint32_t i = first; i < first + kBatch; ++i) {
      UnitPtr create = Definition(u"Dml::Operation::CreateObject");
      Por::Util::AddProperty(*create, "Object", MakeObject(i), F());
      Por::Util::AppendArrayElement(*operations, std::move(create));
    }
    UnitPtr batch = Definition(u"Dml::Operation::BatchOperation");
    Por::Util::AddProperty(*batch, "Operations", std::move(operations), F());
    batches.emplace_back(std::move(batch));
  }
  return batches;
}

Dml::ViewSpec Equal(const char* name, uint32_t value) {
  UnitPtr pattern = F().CreateComposite();
  Por::Util::AddProperty(*pattern, Por::NameRef(std::string(name)), F().CreateDWord(value), F());
  return Dml::ViewSpec(Dml::UnitPtr(std::move(pattern)), nullptr);
}

void Run(std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> call) {
  Async::ActionAdaptor action(std::move(call));
  if (Common::Error error = Async::ExecuteSync(action)) {
    throw std::runtime_error(Common::ToUtf8(Common::Error::ToText(error)));
  }
}

class Counter : public Dml::ReportReader {
 public:
  void OnReport(const Por::View::Unit&) override { ++count; }
  size_t count = 0;
};

// The equality selects: by "Index" (1 object), then twice by "Group" (1,000 objects).
const std::pair<const char*, uint32_t> kSelects[kSteps - 1] = {{"Index", 777}, {"Group", 5}, {"Group", 5}};
const size_t kExpected[kSteps - 1] = {1, kObjects / 100, kObjects / 100};

void Ours(const Common::WString& descriptor, const std::vector<Dml::UnitPtr>& batches, Times best[kSteps]) {
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(descriptor, F());
  {
    const Stopwatch watch;
    for (const Dml::UnitPtr& batch : batches) Run([&](Async::ActionHandler& h) { return db.editor->Register(batch, h); });
    best[0].KeepBest(watch.Elapsed());
  }
  for (int s = 0; s < kSteps - 1; ++s) {
    const Dml::ViewSpec view = Equal(kSelects[s].first, kSelects[s].second);
    Counter counter;
    const Stopwatch watch;
    Run([&](Async::ActionHandler& h) { return db.post_office->Report(view, counter, h); });
    best[1 + s].KeepBest(watch.Elapsed());
    if (counter.count != kExpected[s]) throw std::runtime_error("wrong number of objects selected");
  }
}

void Check(int result, sqlite3* db) {
  if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

std::string JsonBody(uint32_t i, const std::string& id) {
  char body[400];
  std::snprintf(body, sizeof body,
                "{\"ID\": \"%s\", \"Name\": \"object %u\", \"Index\": %u, \"Size\": %llu, \"Ratio\": %.17g, "
                "\"Active\": %s, \"Owner\": \"user%u\", \"Created\": %lld, \"State\": %u, \"Group\": %u}",
                id.c_str(), i, i, static_cast<unsigned long long>(i) * 4096, i / 7.0, i % 3 == 0 ? "true" : "false",
                i % 97, 1700000000LL + i, i % 5, i % 100);
  return body;
}

// `path`: ":memory:", or a new file, written in WAL mode with synchronous = NORMAL.
void Floor(const std::string& path, Times best[kSteps]) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (uint32_t i = 0; i < kObjects; ++i) {
    const std::string id = Common::GuidTemplate::ToString(IdOf(i));
    rows.emplace_back(id, JsonBody(i, id));
  }
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr), db);
  auto exec = [db](const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); };
  if (path != ":memory:") exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
  exec("CREATE TABLE objects(id TEXT PRIMARY KEY, body TEXT)");
  {
    const Stopwatch watch;
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO objects(id, body) VALUES (?, ?)", -1, &insert, nullptr), db);
    for (size_t first = 0; first < rows.size(); first += kBatch) {
      exec("BEGIN");
      for (size_t i = first; i < first + kBatch; ++i) {
        sqlite3_bind_text(insert, 1, rows[i].first.data(), static_cast<int>(rows[i].first.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, rows[i].second.data(), static_cast<int>(rows[i].second.size()), SQLITE_STATIC);
        Check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
      }
      exec("COMMIT");
    }
    sqlite3_finalize(insert);
    best[0].KeepBest(watch.Elapsed());
  }
  for (int s = 0; s < kSteps - 1; ++s) {
    const std::string sql = std::string("SELECT body FROM objects WHERE json_extract(body, '$.") + kSelects[s].first +
                            "') = " + std::to_string(kSelects[s].second);
    const Stopwatch watch;
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr), db);
    size_t found = 0, bytes = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      bytes += static_cast<size_t>(sqlite3_column_bytes(select, 0));
      ++found;
    }
    sqlite3_finalize(select);
    best[1 + s].KeepBest(watch.Elapsed());
    if (found != kExpected[s] || bytes == 0) throw std::runtime_error("floor: wrong number of rows selected");
  }
  sqlite3_close(db);
}

// A new folder for the files of one benchmark run, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velrun-local-db-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string at(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) {
    std::fprintf(stderr, "cannot load the message catalogue\n");
    return 1;
  }
  const std::string descriptor = argc > 1 ? argv[1] : "in-memory://";
  // An empty descriptor is a plain first-schema file: a path without a scheme.
  const bool on_files = descriptor.empty() || (descriptor != "in-memory://" && descriptor.size() > 3 &&
                                               descriptor.compare(descriptor.size() - 3, 3, "://") == 0);
  try {
    const std::vector<Dml::UnitPtr> batches = MakeBatches();
    Times ours[kSteps], floor[kSteps];
    for (int run = 0; run < kRuns; ++run) {
      if (on_files) {
        const ScratchFolder folder;
        Ours(Common::FromUtf8(descriptor + folder.at("store.db3")), batches, ours);
        Floor(folder.at("floor.db3"), floor);
      } else {
        Ours(Common::FromUtf8(descriptor), batches, ours);
        Floor(":memory:", floor);
      }
    }
    for (int s = 0; s < kSteps; ++s) std::printf("ours %s %.6f %.6f\n", kStepNames[s], ours[s].wall, ours[s].cpu);
    for (int s = 0; s < kSteps; ++s) std::printf("floor %s %.6f %.6f\n", kStepNames[s], floor[s].wall, floor[s].cpu);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "local_db_driver: %s\n", error.what());
    return 1;
  }
  return 0;
}
