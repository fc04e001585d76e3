// A SQLite VFS for tests that plays a full disk or a failing commit: a shim over the default VFS
// whose writes and syncs fail on demand. While an instance lives it is SQLite's default VFS, so
// every connection opened meanwhile goes through it; one instance at a time.
//
//   FaultyVfs vfs;
//   vfs.FailWrites(FaultyVfs::kMainDb);        // the next write to a main database file fails
//   ... COMMIT now fails with SQLITE_FULL ...
//   vfs.Heal();
#ifndef VELRUN_TESTS_SUPPORT_FAULTY_VFS_H_
#define VELRUN_TESTS_SUPPORT_FAULTY_VFS_H_

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace velrun_test {

class FaultyVfs {
 public:
  // Kinds of files, as SQLite opens them; combine with |.
  static constexpr int kMainDb = SQLITE_OPEN_MAIN_DB;
  static constexpr int kJournal = SQLITE_OPEN_MAIN_JOURNAL;
  static constexpr int kWal = SQLITE_OPEN_WAL;
  static constexpr int kAny = kMainDb | kJournal | kWal | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL |
                              SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_TRANSIENT_DB;

  FaultyVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    std::memset(&vfs_, 0, sizeof(vfs_));
    vfs_ = *real_;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.zName = "velrun-faulty";
    vfs_.pAppData = this;
    vfs_.xOpen = &Open;
    vfs_.pNext = nullptr;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FaultyVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  FaultyVfs(const FaultyVfs&) = delete;
  FaultyVfs& operator=(const FaultyVfs&) = delete;

  // Writes to files of `kinds` fail with `code` once `budget` more bytes went to such files (0: the
  // next write fails), until Heal. SQLITE_FULL plays a full disk.
  void FailWrites(int kinds, int64_t budget = 0, int code = SQLITE_FULL) {
    write_code_ = code;
    write_budget_ = budget;
    write_kinds_ = kinds;
  }
  // Syncs of files of `kinds` fail with `code` until Heal.
  void FailSyncs(int kinds, int code = SQLITE_IOERR_FSYNC) {
    sync_code_ = code;
    sync_kinds_ = kinds;
  }
  void Heal() {
    write_kinds_ = 0;
    sync_kinds_ = 0;
  }
  // How many calls were made to fail.
  int Failures() const { return failures_; }

 private:
  struct File {
    sqlite3_file base;
    FaultyVfs* owner;
    int kind;
    sqlite3_file* real;  // lies right behind this struct
  };

  static FaultyVfs& Owner(sqlite3_file* file) { return *reinterpret_cast<File*>(file)->owner; }
  static sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }
  static int KindOf(sqlite3_file* file) { return reinterpret_cast<File*>(file)->kind; }

  static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* self = static_cast<FaultyVfs*>(vfs->pAppData);
    auto* shim = reinterpret_cast<File*>(file);
    shim->owner = self;
    shim->kind = flags & kAny;
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    shim->base.pMethods = nullptr;
    const int result = self->real_->xOpen(self->real_, name, shim->real, flags, out_flags);
    if (shim->real->pMethods == nullptr) return result;
    self->InitMethods(shim->real->pMethods);
    shim->base.pMethods = &self->methods_;
    return result;
  }

  void InitMethods(const sqlite3_io_methods* real) {
    if (methods_.iVersion != 0) return;
    methods_ = *real;
    methods_.xClose = [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); };
    methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return Real(f)->pMethods->xRead(Real(f), b, n, o);
    };
    methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      FaultyVfs& self = Owner(f);
      if ((KindOf(f) & self.write_kinds_) != 0) {
        if (self.write_budget_ < n) {
          ++self.failures_;
          return self.write_code_.load();
        }
        self.write_budget_ -= n;
      }
      return Real(f)->pMethods->xWrite(Real(f), b, n, o);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return Real(f)->pMethods->xTruncate(Real(f), s); };
    methods_.xSync = [](sqlite3_file* f, int flags) {
      FaultyVfs& self = Owner(f);
      if ((KindOf(f) & self.sync_kinds_) != 0) {
        ++self.failures_;
        return self.sync_code_.load();
      }
      return Real(f)->pMethods->xSync(Real(f), flags);
    };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return Real(f)->pMethods->xFileSize(Real(f), s); };
    methods_.xLock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
    methods_.xUnlock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* r) {
      return Real(f)->pMethods->xCheckReservedLock(Real(f), r);
    };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* a) {
      return Real(f)->pMethods->xFileControl(Real(f), op, a);
    };
    methods_.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
    };
    if (real->iVersion >= 2) {
      methods_.xShmMap = [](sqlite3_file* f, int p, int s, int e, void volatile** m) {
        return Real(f)->pMethods->xShmMap(Real(f), p, s, e, m);
      };
      methods_.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
        return Real(f)->pMethods->xShmLock(Real(f), o, n, fl);
      };
      methods_.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
      methods_.xShmUnmap = [](sqlite3_file* f, int d) { return Real(f)->pMethods->xShmUnmap(Real(f), d); };
    }
    if (real->iVersion >= 3) {
      methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
        return Real(f)->pMethods->xFetch(Real(f), o, n, p);
      };
      methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
        return Real(f)->pMethods->xUnfetch(Real(f), o, p);
      };
    }
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_;
  sqlite3_io_methods methods_{};
  std::atomic<int> write_kinds_{0};
  std::atomic<int64_t> write_budget_{0};
  std::atomic<int> write_code_{SQLITE_FULL};
  std::atomic<int> sync_kinds_{0};
  std::atomic<int> sync_code_{SQLITE_IOERR_FSYNC};
  std::atomic<int> failures_{0};
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_FAULTY_VFS_H_
