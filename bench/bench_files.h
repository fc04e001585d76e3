// What the SQLite benchmarks share: database files and folders of one run, removed when done, and
// the check of a plain SQLite call.
#ifndef VELRUN_BENCH_BENCH_FILES_H_
#define VELRUN_BENCH_BENCH_FILES_H_

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace VelrunBench {

inline void RemoveFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal", "-lock"}) std::remove((path + suffix).c_str());
}

// A database file of this run in $TMPDIR (else /tmp), gone with its side files when the object goes.
class BenchFile {
 public:
  explicit BenchFile(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && dir[0] == '/' ? dir : "/tmp") + "/velrun-bench-" +
            std::to_string(::getpid()) + "-" + name;
    RemoveFiles(path_);
  }
  ~BenchFile() { RemoveFiles(path_); }
  BenchFile(const BenchFile&) = delete;
  BenchFile& operator=(const BenchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A folder of this run in $TMPDIR (else /tmp), removed with everything in it when the object goes.
class BenchDirectory {
 public:
  BenchDirectory() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && dir[0] == '/' ? dir : "/tmp") + "/velrun-bench-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("cannot make a folder in " + pattern);
    path_ = pattern;
  }
  ~BenchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchDirectory(const BenchDirectory&) = delete;
  BenchDirectory& operator=(const BenchDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void Check(int result, sqlite3* db) {
  if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW)
    throw std::runtime_error(sqlite3_errmsg(db));
}

}  // namespace VelrunBench

#endif  // VELRUN_BENCH_BENCH_FILES_H_
