// The emulated registry: one SQLite file per hive, holding a tree of keys with typed values.
//
// Files live in `VELRUN_REGISTRY_DIR`, else in "velrun/registry" under the XDG config home
// ($XDG_CONFIG_HOME, else ~/.config); the directory is created with mode 0700 when missing. Key and
// value names compare without regard to case (their upper-case forms are indexed) and keep the case
// they were created with. Subkeys enumerate in the order of their upper-case names, values in the
// order they were created: both stay stable while nothing is added or removed.
//
// A `Session` is one short use of a hive file: one transaction, on a connection to the file that is
// kept open between sessions (windows/registry_connections.h) but holds no lock between them.
// Writers take the file's write lock at once and wait up to a busy time-out for other processes, so
// concurrent writers of several processes queue instead of losing updates.
#ifndef VELRUN_WINDOWS_REGISTRY_STORE_H_
#define VELRUN_WINDOWS_REGISTRY_STORE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "windows/registry_connections.h"

struct sqlite3;

namespace Windows {
namespace RegistryStore {

enum class Hive : uint8_t { kClassesRoot, kCurrentUser, kLocalMachine, kUsers };

// Every hive's root key.
constexpr int64_t kRootKey = 1;
// Longest key name (one path component), in characters.
constexpr size_t kMaxKeyNameLength = 255;

// The directory of the hive files; empty when no directory can be named (no variable, no home).
std::string Directory();
std::string HiveFileName(Hive hive);

// Upper-case form under which names are compared.
std::string FoldName(Common::WStringView name);
// The non-empty components of a backslash-separated path.
std::vector<Common::WString> SplitPath(Common::WStringView path);

struct ValueRecord {
  Common::WString name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  uint32_t size = 0;  // bytes, also when the data were not read
};

struct KeyInfo {
  uint32_t subkeys = 0;
  uint32_t max_subkey_length = 0;  // characters
  uint32_t values = 0;
  uint32_t max_value_name_length = 0;  // characters
  uint32_t max_value_length = 0;       // bytes
};

// What a hive held when the stamp was taken: two equal stamps tell that nothing was committed to the
// hive in between, by this process or another. A stamp that could not be taken equals none.
struct ChangeStamp {
  bool known = false;
  std::string path;
  uint64_t connection = 0;  // 0: the hive had no file
  int64_t version = 0;

  bool operator==(const ChangeStamp& other) const {
    return known && other.known && path == other.path && connection == other.connection &&
           version == other.version;
  }
  bool operator!=(const ChangeStamp& other) const { return !(*this == other); }
};

// Reads the hive's stamp: one short reading session, no value read.
ChangeStamp TakeChangeStamp(Hive hive);

// Every operation answers a Win32 code: 0, ERROR_FILE_NOT_FOUND for a missing key or value,
// ERROR_KEY_DELETED when the key an id names is gone, ERROR_NO_MORE_ITEMS past the last element,
// ERROR_BADDB for a file that is not a hive, or the nearest code of a storage failure.
class Session {
 public:
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A writing session creates the directory and the file when missing. A reading session of a hive
  // without a file sees an empty root key; it opens the file read-only, and reads it without the
  // log's index (which it could not create) where the folder may not be written. A folder or file
  // that may not be written or read answers ERROR_ACCESS_DENIED.
  uint32_t Open(Hive hive, bool write);
  // A reading session only for Stamp: a kept connection starts no transaction (the stamp's one
  // statement reads in a transaction of its own).
  uint32_t OpenForStamp(Hive hive);
  // Makes a writing session's changes durable; a session ended without it changes nothing.
  uint32_t Commit();

  uint32_t CheckKey(int64_t id);
  uint32_t FindKey(int64_t parent, const std::vector<Common::WString>& path, int64_t& id);
  // Creates the missing keys along `path`; `created` tells whether the last one is new.
  uint32_t CreateKey(int64_t parent, const std::vector<Common::WString>& path, int64_t& id, bool& created);
  // The key must have no subkeys (ERROR_ACCESS_DENIED otherwise); its values go with it. The root
  // key cannot be deleted.
  uint32_t DeleteKey(int64_t id);
  uint32_t SubKeyAt(int64_t id, uint32_t index, Common::WString& name);
  uint32_t ValueAt(int64_t id, uint32_t index, bool with_data, ValueRecord& value);
  uint32_t GetValue(int64_t id, Common::WStringView name, bool with_data, ValueRecord& value);
  uint32_t SetValue(int64_t id, Common::WStringView name, uint32_t type, const uint8_t* data, size_t size);
  uint32_t DeleteValue(int64_t id, Common::WStringView name);
  uint32_t Info(int64_t id, KeyInfo& info);
  // The stamp of the state this reading session sees.
  ChangeStamp Stamp();

 private:
  uint32_t Open(Hive hive, bool write, bool transaction);
  uint32_t Begin(int flags, const std::string& name);
  uint32_t Start();
  uint32_t Exec(const char* sql);
  uint32_t EnsureSchema(bool write);
  uint32_t Fail(int sqlite_code);
  void Close();

  sqlite3* db_ = nullptr;
  std::string path_;
  bool write_ = false;
  bool empty_ = false;  // reading a hive that has no file yet
  bool in_transaction_ = false;
  // The connection may serve later sessions: it was opened on the file itself and nothing failed.
  bool keep_ = false;
  uint64_t serial_ = 0;
  FileIdentity file_;
};

}  // namespace RegistryStore
}  // namespace Windows

#endif  // VELRUN_WINDOWS_REGISTRY_STORE_H_
