#include "windows/registry_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "common/system_messages.h"
#include "common/text.h"

namespace Windows {
namespace RegistryStore {
namespace {

using Common::WString;
using Common::WStringView;
namespace Win32 = Common::Win32;

constexpr int kBusyTimeoutMs = 10000;
// A writing session that leaves the log longer than this folds it into the file and empties it:
// with one short session after another nothing else would, and every commit would get slower.
constexpr off_t kLogLimitBytes = 1 << 20;
constexpr int kSchemaVersion = 1;

constexpr const char* kSchema =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL, fold TEXT NOT NULL);"
    "CREATE UNIQUE INDEX keys_by_parent ON keys(parent, fold);"
    "CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX vals_by_key ON vals(key, fold);"
    "INSERT INTO keys(id, parent, name, fold) VALUES(1, 0, '', '');"
    "PRAGMA user_version = 1;";

// One prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : code_(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr)) {}
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int code() const { return code_; }
  Statement& Bind(int index, int64_t value) {
    Note(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& Bind(int index, const std::string& text) {
    Note(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindBlob(int index, const uint8_t* data, size_t size) {
    // A zero-length blob, never NULL.
    static const uint8_t kNothing = 0;
    Note(sqlite3_bind_blob64(stmt_, index, size != 0 ? data : &kNothing, size, SQLITE_TRANSIENT));
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or a failure code (also one met while preparing or binding).
  int Step() {
    if (code_ != SQLITE_OK) return code_;
    return sqlite3_step(stmt_);
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::vector<uint8_t> Blob(int column) const {
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
  }

 private:
  void Note(int code) {
    if (code_ == SQLITE_OK) code_ = code;
  }

  sqlite3_stmt* stmt_ = nullptr;
  int code_;
};

uint32_t Win32FromSqlite(int code) {
  switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return 0;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Win32::kBusy;
    case SQLITE_NOMEM:
      return Win32::kNotEnoughMemory;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Win32::kAccessDenied;
    case SQLITE_FULL:
      return Win32::kDiskFull;
    case SQLITE_CANTOPEN:
      return Win32::kPathNotFound;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
      return Win32::kBadDb;
    case SQLITE_TOOBIG:
      return Win32::kInvalidParameter;
    default:
      return Win32::kRegistryIoFailed;
  }
}

// Upper-case mapping of single UTF-16 units, independent of the process's C locale.
locale_t CaseLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

Common::WChar UpperUnit(Common::WChar c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? static_cast<Common::WChar>(c - 'a' + 'A') : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const locale_t locale = CaseLocale();
  if (locale == static_cast<locale_t>(0)) return c;
  const wint_t upper = towupper_l(static_cast<wint_t>(c), locale);
  return upper <= 0xFFFF ? static_cast<Common::WChar>(upper) : c;
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash != 0 && !MakeDirectories(path.substr(0, slash))) return false;
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// "file:" URI of a file read as it stands, without locks or the log's index.
std::string ImmutableUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      uri += '%';
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

std::string Directory() {
  const char* dir = std::getenv("VELRUN_REGISTRY_DIR");
  if (dir != nullptr && dir[0] != '\0') return dir;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/velrun/registry";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/velrun/registry";
  return std::string();
}

std::string HiveFileName(Hive hive) {
  switch (hive) {
    case Hive::kClassesRoot:
      return "HKEY_CLASSES_ROOT.db";
    case Hive::kCurrentUser:
      return "HKEY_CURRENT_USER.db";
    case Hive::kLocalMachine:
      return "HKEY_LOCAL_MACHINE.db";
    case Hive::kUsers:
      return "HKEY_USERS.db";
  }
  return "HKEY_UNKNOWN.db";
}

std::string FoldName(WStringView name) {
  WString upper(name);
  for (Common::WChar& c : upper) c = UpperUnit(c);
  return Common::ToUtf8(upper);
}

std::vector<WString> SplitPath(WStringView path) {
  std::vector<WString> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == WStringView::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

Session::~Session() { Close(); }

void Session::Close() {
  if (db_ == nullptr) return;
  if (in_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  in_transaction_ = false;
  sqlite3* db = db_;
  db_ = nullptr;
  if (keep_ && write_) {
    // This connection's own checkpoints change the file: it is still the one on disk when its
    // inode is.
    struct stat st;
    const FileIdentity now = stat(path_.c_str(), &st) == 0 ? FileIdentity::Of(st) : FileIdentity();
    keep_ = now.SameFile(file_);
    file_ = now;
  }
  if (!keep_) {
    sqlite3_close_v2(db);
    return;
  }
  keep_ = false;
  KeepConnection(KeptConnection{db, path_, write_, serial_, file_, getpid()});
}

uint32_t Session::Fail(int sqlite_code) {
  keep_ = false;
  // A file the system refused: its own error says why (an unwritable folder is access denied).
  const int primary = sqlite_code & 0xFF;
  if (db_ != nullptr && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_READONLY)) {
    const int system_error = sqlite3_system_errno(db_);
    if (system_error == EACCES || system_error == EPERM || system_error == EROFS) return Win32::kAccessDenied;
  }
  const uint32_t code = Win32FromSqlite(sqlite_code);
  return code != 0 ? code : Win32::kRegistryIoFailed;
}

uint32_t Session::Exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? 0 : Fail(rc);
}

uint32_t Session::Open(Hive hive, bool write) { return Open(hive, write, true); }

uint32_t Session::OpenForStamp(Hive hive) { return Open(hive, false, false); }

uint32_t Session::Open(Hive hive, bool write, bool transaction) {
  Close();
  empty_ = false;
  keep_ = false;
  const std::string dir = Directory();
  if (dir.empty()) return Win32::kPathNotFound;
  path_ = dir + "/" + HiveFileName(hive);
  write_ = write;
  if (write) {
    if (!MakeDirectories(dir)) return Common::Win32FromErrno(errno);
    // The file, its log and the log's index are made or written in the folder.
    if (access(dir.c_str(), W_OK | X_OK) != 0) return Common::Win32FromErrno(errno);
  }
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT) return Common::Win32FromErrno(errno);
    if (!write) {
      empty_ = true;
      return 0;
    }
  } else {
    KeptConnection kept;
    if (TakeConnection(path_, write, FileIdentity::Of(st), kept)) {
      db_ = kept.db;
      serial_ = kept.serial;
      file_ = kept.file;
      keep_ = true;
      if (!transaction) return 0;
      const uint32_t code = Start();
      if (code != 0) Close();
      return code;
    }
  }
  if (write) return Begin(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, path_);
  // Reading needs no write access to the file. Where the log's index cannot be made (a folder or
  // mount this process may not write), the file is read as it stands on disk, without the index.
  const uint32_t code = Begin(SQLITE_OPEN_READONLY, path_);
  if (code != Win32::kAccessDenied && code != Win32::kPathNotFound) return code;  // busy: no fallback
  Close();
  empty_ = false;
  const uint32_t fallback = Begin(SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, ImmutableUri(path_));
  keep_ = false;  // a file read as it stands would not see later changes
  return fallback == 0 ? 0 : code;
}

uint32_t Session::Begin(int flags, const std::string& name) {
  const int rc = sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const uint32_t code = Fail(rc);
    Close();
    return code;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Write-ahead log kept between sessions and not checkpointed at each close: a commit then costs
  // no flush to disk, and it survives the process; a writer empties the log past a bound.
  int keep = 1;
  sqlite3_file_control(db_, nullptr, SQLITE_FCNTL_PERSIST_WAL, &keep);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (write_) {
    if (const uint32_t code = Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL")) return code;
  }
  // The file the connection opened, for handing it to a later session.
  struct stat st;
  if (stat(path_.c_str(), &st) == 0) {
    file_ = FileIdentity::Of(st);
    serial_ = NextConnectionSerial();
    keep_ = true;
  }
  return Start();
}

uint32_t Session::Start() {
  if (const uint32_t code = Exec(write_ ? "BEGIN IMMEDIATE" : "BEGIN")) return code;
  in_transaction_ = true;
  const uint32_t code = EnsureSchema(write_);
  if (code != 0) keep_ = false;
  return code;
}

uint32_t Session::EnsureSchema(bool write) {
  Statement version(db_, "PRAGMA user_version");
  const int rc = version.Step();
  if (rc != SQLITE_ROW) return Fail(rc);
  const int64_t found = version.Int(0);
  if (found == kSchemaVersion) return 0;
  if (found != 0) return Win32::kBadDb;
  // A new (or empty) file.
  if (!write) {
    empty_ = true;
    return 0;
  }
  return Exec(kSchema);
}

uint32_t Session::Commit() {
  if (db_ == nullptr || !in_transaction_) return 0;
  const uint32_t code = Exec("COMMIT");
  if (code != 0) return code;
  in_transaction_ = false;
  struct stat log;
  if (write_ && stat((path_ + "-wal").c_str(), &log) == 0 && log.st_size > kLogLimitBytes) {
    // Best effort: a reader still in the log makes it wait, then give up until the next commit.
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  return 0;
}

uint32_t Session::CheckKey(int64_t id) {
  if (empty_) return id == kRootKey ? 0 : Win32::kKeyDeleted;
  Statement st(db_, "SELECT 1 FROM keys WHERE id = ?");
  st.Bind(1, id);
  const int rc = st.Step();
  if (rc == SQLITE_ROW) return 0;
  if (rc == SQLITE_DONE) return Win32::kKeyDeleted;
  return Fail(rc);
}

uint32_t Session::FindKey(int64_t parent, const std::vector<WString>& path, int64_t& id) {
  if (const uint32_t code = CheckKey(parent)) return code;
  int64_t current = parent;
  for (const WString& part : path) {
    if (empty_) return Win32::kFileNotFound;
    Statement st(db_, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
    st.Bind(1, current).Bind(2, FoldName(part));
    const int rc = st.Step();
    if (rc == SQLITE_DONE) return Win32::kFileNotFound;
    if (rc != SQLITE_ROW) return Fail(rc);
    current = st.Int(0);
  }
  id = current;
  return 0;
}

uint32_t Session::CreateKey(int64_t parent, const std::vector<WString>& path, int64_t& id, bool& created) {
  created = false;
  if (const uint32_t code = CheckKey(parent)) return code;
  for (const WString& part : path)
    if (part.size() > kMaxKeyNameLength) return Win32::kInvalidParameter;
  int64_t current = parent;
  for (const WString& part : path) {
    const std::string fold = FoldName(part);
    Statement find(db_, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
    find.Bind(1, current).Bind(2, fold);
    int rc = find.Step();
    if (rc == SQLITE_ROW) {
      current = find.Int(0);
      created = false;
      continue;
    }
    if (rc != SQLITE_DONE) return Fail(rc);
    Statement insert(db_, "INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)");
    insert.Bind(1, current).Bind(2, Common::ToUtf8(part)).Bind(3, fold);
    rc = insert.Step();
    if (rc != SQLITE_DONE) return Fail(rc);
    current = sqlite3_last_insert_rowid(db_);
    created = true;
  }
  id = current;
  return 0;
}

uint32_t Session::DeleteKey(int64_t id) {
  if (id == kRootKey) return Win32::kAccessDenied;
  if (const uint32_t code = CheckKey(id)) return code == Win32::kKeyDeleted ? Win32::kFileNotFound : code;
  Statement children(db_, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
  children.Bind(1, id);
  int rc = children.Step();
  if (rc == SQLITE_ROW) return Win32::kAccessDenied;
  if (rc != SQLITE_DONE) return Fail(rc);
  Statement values(db_, "DELETE FROM vals WHERE key = ?");
  values.Bind(1, id);
  rc = values.Step();
  if (rc != SQLITE_DONE) return Fail(rc);
  Statement key(db_, "DELETE FROM keys WHERE id = ?");
  key.Bind(1, id);
  rc = key.Step();
  return rc == SQLITE_DONE ? 0 : Fail(rc);
}

uint32_t Session::SubKeyAt(int64_t id, uint32_t index, WString& name) {
  if (const uint32_t code = CheckKey(id)) return code;
  if (empty_) return Win32::kNoMoreItems;
  Statement st(db_, "SELECT name FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
  st.Bind(1, id).Bind(2, static_cast<int64_t>(index));
  const int rc = st.Step();
  if (rc == SQLITE_DONE) return Win32::kNoMoreItems;
  if (rc != SQLITE_ROW) return Fail(rc);
  name = Common::FromUtf8(st.Text(0));
  return 0;
}

uint32_t Session::ValueAt(int64_t id, uint32_t index, bool with_data, ValueRecord& value) {
  if (const uint32_t code = CheckKey(id)) return code;
  if (empty_) return Win32::kNoMoreItems;
  // Creation order, but the default value (empty name) last: enumerations that stop at an empty
  // name then still see every named value.
  Statement st(db_, with_data ? "SELECT name, type, length(data), data FROM vals WHERE key = ?"
                                " ORDER BY name = '', rowid LIMIT 1 OFFSET ?"
                              : "SELECT name, type, length(data) FROM vals WHERE key = ?"
                                " ORDER BY name = '', rowid LIMIT 1 OFFSET ?");
  st.Bind(1, id).Bind(2, static_cast<int64_t>(index));
  const int rc = st.Step();
  if (rc == SQLITE_DONE) return Win32::kNoMoreItems;
  if (rc != SQLITE_ROW) return Fail(rc);
  value.name = Common::FromUtf8(st.Text(0));
  value.type = static_cast<uint32_t>(st.Int(1));
  value.size = static_cast<uint32_t>(st.Int(2));
  value.data = with_data ? st.Blob(3) : std::vector<uint8_t>();
  return 0;
}

uint32_t Session::GetValue(int64_t id, WStringView name, bool with_data, ValueRecord& value) {
  if (const uint32_t code = CheckKey(id)) return code;
  if (empty_) return Win32::kFileNotFound;
  Statement st(db_, with_data ? "SELECT name, type, length(data), data FROM vals WHERE key = ? AND fold = ?"
                              : "SELECT name, type, length(data) FROM vals WHERE key = ? AND fold = ?");
  st.Bind(1, id).Bind(2, FoldName(name));
  const int rc = st.Step();
  if (rc == SQLITE_DONE) return Win32::kFileNotFound;
  if (rc != SQLITE_ROW) return Fail(rc);
  value.name = Common::FromUtf8(st.Text(0));
  value.type = static_cast<uint32_t>(st.Int(1));
  value.size = static_cast<uint32_t>(st.Int(2));
  value.data = with_data ? st.Blob(3) : std::vector<uint8_t>();
  return 0;
}

uint32_t Session::SetValue(int64_t id, WStringView name, uint32_t type, const uint8_t* data, size_t size) {
  if (const uint32_t code = CheckKey(id)) return code;
  // The name keeps the case it was first written with; the position in the enumeration stays.
  Statement st(db_,
               "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)"
               " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  st.Bind(1, id).Bind(2, Common::ToUtf8(name)).Bind(3, FoldName(name)).Bind(4, static_cast<int64_t>(type));
  st.BindBlob(5, data, size);
  const int rc = st.Step();
  return rc == SQLITE_DONE ? 0 : Fail(rc);
}

uint32_t Session::DeleteValue(int64_t id, WStringView name) {
  if (const uint32_t code = CheckKey(id)) return code;
  if (empty_) return Win32::kFileNotFound;
  Statement st(db_, "DELETE FROM vals WHERE key = ? AND fold = ?");
  st.Bind(1, id).Bind(2, FoldName(name));
  const int rc = st.Step();
  if (rc != SQLITE_DONE) return Fail(rc);
  return sqlite3_changes(db_) == 0 ? Win32::kFileNotFound : 0;
}

uint32_t Session::Info(int64_t id, KeyInfo& info) {
  info = KeyInfo();
  if (const uint32_t code = CheckKey(id)) return code;
  if (empty_) return 0;
  Statement keys(db_, "SELECT name FROM keys WHERE parent = ?");
  keys.Bind(1, id);
  int rc;
  while ((rc = keys.Step()) == SQLITE_ROW) {
    ++info.subkeys;
    const size_t length = Common::FromUtf8(keys.Text(0)).size();
    if (length > info.max_subkey_length) info.max_subkey_length = static_cast<uint32_t>(length);
  }
  if (rc != SQLITE_DONE) return Fail(rc);
  Statement values(db_, "SELECT name, length(data) FROM vals WHERE key = ?");
  values.Bind(1, id);
  while ((rc = values.Step()) == SQLITE_ROW) {
    ++info.values;
    const size_t length = Common::FromUtf8(values.Text(0)).size();
    if (length > info.max_value_name_length) info.max_value_name_length = static_cast<uint32_t>(length);
    const uint32_t size = static_cast<uint32_t>(values.Int(1));
    if (size > info.max_value_length) info.max_value_length = size;
  }
  return rc == SQLITE_DONE ? 0 : Fail(rc);
}

ChangeStamp Session::Stamp() {
  ChangeStamp stamp;
  stamp.path = path_;
  if (db_ == nullptr) {
    stamp.known = empty_;  // no file yet
    return stamp;
  }
  if (!keep_) return stamp;  // a file read as it stands
  Statement version(db_, "PRAGMA data_version");
  const int rc = version.Step();
  if (rc != SQLITE_ROW) {
    Fail(rc);  // the connection is not kept
    return stamp;
  }
  stamp.known = true;
  stamp.connection = serial_;
  stamp.version = version.Int(0);
  return stamp;
}

ChangeStamp TakeChangeStamp(Hive hive) {
  Session session;
  if (session.OpenForStamp(hive) != 0) return ChangeStamp();
  return session.Stamp();
}

}  // namespace RegistryStore
}  // namespace Windows
