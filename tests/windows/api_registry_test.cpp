// The Win32 registry stand-ins over the SQLite hive files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/system_messages.h"
#include "support/temp_registry.h"
#include "windows/api_registry.h"

namespace {

using namespace Windows;
using Common::WString;
namespace Win32 = Common::Win32;

class ApiRegistryTest : public velrun_test::TempRegistry {
 protected:
  HKEY Create(const char16_t* path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(Api::RegCreateKeyExW(HkeyLocalMachine(), path, 0, nullptr, 0, access, nullptr, &key, disposition), 0);
    return key;
  }
  LONG Open(const char16_t* path, HKEY& key, REGSAM access = KEY_READ) {
    return Api::RegOpenKeyExW(HkeyLocalMachine(), path, 0, access, &key);
  }
  void SetString(HKEY key, const char16_t* name, const WString& text) {
    ASSERT_EQ(Api::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                                  static_cast<DWORD>(text.size() * 2)),
              0);
  }
  std::vector<WString> SubKeys(HKEY key) {
    std::vector<WString> names;
    for (DWORD i = 0;; ++i) {
      Common::WChar name[256];
      DWORD length = 256;
      const LONG r = Api::RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (r != 0) {
        EXPECT_EQ(r, static_cast<LONG>(Win32::kNoMoreItems));
        break;
      }
      names.emplace_back(name, length);
    }
    return names;
  }
  std::vector<WString> ValueNames(HKEY key) {
    std::vector<WString> names;
    for (DWORD i = 0;; ++i) {
      Common::WChar name[256];
      DWORD length = 256;
      if (Api::RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != 0) break;
      names.emplace_back(name, length);
    }
    return names;
  }
};

TEST_F(ApiRegistryTest, CreatesMissingParentsAndOpensWithoutRegardToCase) {
  DWORD disposition = 0;
  HKEY key = Create(u"Software\\Vendor\\Product", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(Api::RegCloseKey(key), 0);
  key = Create(u"SOFTWARE\\vendor\\PRODUCT\\", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  Api::RegCloseKey(key);

  HKEY parent = nullptr;
  ASSERT_EQ(Open(u"software\\VENDOR", parent), 0);
  EXPECT_EQ(SubKeys(parent), std::vector<WString>{u"Product"});  // the case it was created with
  Api::RegCloseKey(parent);

  HKEY missing = nullptr;
  EXPECT_EQ(Open(u"Software\\Other", missing), static_cast<LONG>(Win32::kFileNotFound));
}

TEST_F(ApiRegistryTest, SubkeysEnumerateByNameAndValuesInCreationOrder) {
  HKEY key = Create(u"Order");
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma"}) {
    HKEY sub = nullptr;
    ASSERT_EQ(Api::RegCreateKeyExW(key, name, 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), 0);
    Api::RegCloseKey(sub);
  }
  EXPECT_EQ(SubKeys(key), (std::vector<WString>{u"Alpha", u"beta", u"gamma"}));

  SetString(key, u"zeta", u"1");
  SetString(key, u"Alpha", u"2");
  SetString(key, u"ZETA", u"3");  // overwrites in place, keeps its position and first spelling
  EXPECT_EQ(ValueNames(key), (std::vector<WString>{u"zeta", u"Alpha"}));
  // The default value comes last, wherever it was created.
  SetString(key, u"", u"4");
  SetString(key, u"omega", u"5");
  EXPECT_EQ(ValueNames(key), (std::vector<WString>{u"zeta", u"Alpha", u"omega", u""}));
  Api::RegCloseKey(key);
}

TEST_F(ApiRegistryTest, QueryReportsSizeTypeAndShortBuffers) {
  HKEY key = Create(u"Values");
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(Api::RegSetValueExW(key, u"blob", 0, REG_BINARY, bytes, 5), 0);
  ASSERT_EQ(Api::RegSetValueExW(key, u"empty", 0, REG_BINARY, nullptr, 0), 0);

  DWORD type = 0;
  DWORD size = 0;
  ASSERT_EQ(Api::RegQueryValueExW(key, u"BLOB", nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 5u);

  uint8_t buffer[8] = {};
  size = 4;
  EXPECT_EQ(Api::RegQueryValueExW(key, u"blob", nullptr, nullptr, buffer, &size), static_cast<LONG>(Win32::kMoreData));
  EXPECT_EQ(size, 5u);
  size = sizeof(buffer);
  ASSERT_EQ(Api::RegQueryValueExW(key, u"blob", nullptr, nullptr, buffer, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::memcmp(buffer, bytes, 5), 0);

  size = sizeof(buffer);
  ASSERT_EQ(Api::RegQueryValueExW(key, u"empty", nullptr, nullptr, buffer, &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Api::RegQueryValueExW(key, u"none", nullptr, nullptr, nullptr, &size), static_cast<LONG>(Win32::kFileNotFound));
  EXPECT_EQ(Api::RegDeleteValueW(key, u"none"), static_cast<LONG>(Win32::kFileNotFound));
  EXPECT_EQ(Api::RegDeleteValueW(key, u"Blob"), 0);
  EXPECT_EQ(Api::RegQueryValueExW(key, u"blob", nullptr, nullptr, nullptr, &size), static_cast<LONG>(Win32::kFileNotFound));
  Api::RegCloseKey(key);
}

TEST_F(ApiRegistryTest, HandlesAndAccessRights) {
  HKEY key = Create(u"Rights");
  Api::RegCloseKey(key);
  EXPECT_EQ(Api::RegCloseKey(key), static_cast<LONG>(Win32::kInvalidHandle));
  DWORD size = 0;
  EXPECT_EQ(Api::RegQueryValueExW(key, u"x", nullptr, nullptr, nullptr, &size), static_cast<LONG>(Win32::kInvalidHandle));

  HKEY read = nullptr;
  ASSERT_EQ(Open(u"Rights", read, KEY_READ), 0);
  const DWORD value = 7;
  EXPECT_EQ(Api::RegSetValueExW(read, u"x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
            static_cast<LONG>(Win32::kAccessDenied));
  // Nor does it create or delete subkeys.
  HKEY child = nullptr;
  EXPECT_EQ(Api::RegCreateKeyExW(read, u"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            static_cast<LONG>(Win32::kAccessDenied));
  Api::RegCloseKey(Create(u"Rights\\Kept"));
  EXPECT_EQ(Api::RegDeleteKeyW(read, u"Kept"), static_cast<LONG>(Win32::kAccessDenied));
  HKEY writable = nullptr;
  ASSERT_EQ(Open(u"Rights", writable, KEY_WRITE), 0);
  EXPECT_EQ(Api::RegDeleteKeyW(writable, u"Kept"), 0);
  Api::RegCloseKey(writable);
  Api::RegCloseKey(read);

  HKEY enumerate = nullptr;
  ASSERT_EQ(Open(u"Rights", enumerate, KEY_ENUMERATE_SUB_KEYS), 0);
  EXPECT_EQ(Api::RegQueryValueExW(enumerate, u"x", nullptr, nullptr, nullptr, &size),
            static_cast<LONG>(Win32::kAccessDenied));
  Api::RegCloseKey(enumerate);
}

TEST_F(ApiRegistryTest, DeletingKeys) {
  HKEY key = Create(u"Tree\\Child");
  Api::RegCloseKey(key);
  HKEY tree = nullptr;
  ASSERT_EQ(Open(u"Tree", tree), 0);
  // A key with subkeys stays; a handle to a deleted key answers ERROR_KEY_DELETED.
  EXPECT_EQ(Api::RegDeleteKeyW(HkeyLocalMachine(), u"Tree"), static_cast<LONG>(Win32::kAccessDenied));
  EXPECT_EQ(Api::RegDeleteKeyExW(HkeyLocalMachine(), u"tree\\child", KEY_WOW64_32KEY, 0), 0);
  EXPECT_EQ(Api::RegDeleteKeyW(HkeyLocalMachine(), u"Tree\\Child"), static_cast<LONG>(Win32::kFileNotFound));
  EXPECT_EQ(Api::RegDeleteKeyW(HkeyLocalMachine(), u"Tree"), 0);
  DWORD size = 0;
  EXPECT_EQ(Api::RegQueryValueExW(tree, u"x", nullptr, nullptr, nullptr, &size), static_cast<LONG>(Win32::kKeyDeleted));
  // Recreating the key does not revive the old handle.
  Api::RegCloseKey(Create(u"Tree"));
  EXPECT_EQ(Api::RegQueryValueExW(tree, u"x", nullptr, nullptr, nullptr, &size), static_cast<LONG>(Win32::kKeyDeleted));
  Api::RegCloseKey(tree);
  EXPECT_EQ(Api::RegDeleteKeyW(HkeyLocalMachine(), u""), static_cast<LONG>(Win32::kAccessDenied));
}

TEST_F(ApiRegistryTest, ReadingAHiveWithoutFileCreatesNothing) {
  HKEY key = nullptr;
  EXPECT_EQ(Api::RegOpenKeyExW(HkeyCurrentUser(), u"Software", 0, KEY_READ, &key), static_cast<LONG>(Win32::kFileNotFound));
  ASSERT_EQ(Api::RegOpenKeyExW(HkeyCurrentUser(), nullptr, 0, KEY_READ, &key), 0);
  EXPECT_TRUE(SubKeys(key).empty());
  Api::RegCloseKey(key);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(ApiRegistryTest, HivesAreSeparateAndViewsShared) {
  HKEY key = nullptr;
  ASSERT_EQ(Api::RegCreateKeyExW(HkeyCurrentUser(), u"Only\\Here", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                                 nullptr, &key, nullptr),
            0);
  Api::RegCloseKey(key);
  EXPECT_EQ(Open(u"Only", key), static_cast<LONG>(Win32::kFileNotFound));
  ASSERT_EQ(Api::RegOpenKeyExW(HkeyCurrentUser(), u"Only\\Here", 0, KEY_READ | KEY_WOW64_64KEY, &key), 0);
  Api::RegCloseKey(key);
  EXPECT_EQ(Api::RegOpenKeyExW(PredefinedKey(0x80000005u), u"", 0, KEY_READ, &key),
            static_cast<LONG>(Win32::kInvalidHandle));
}

TEST_F(ApiRegistryTest, DamagedHiveFileGivesBadDb) {
  std::ofstream(dir_ + "/HKEY_LOCAL_MACHINE.db") << "this is not a database, but it is long enough to be read as one"
                                                    "...............................................................";
  HKEY key = nullptr;
  EXPECT_EQ(Open(u"Anything", key), static_cast<LONG>(Win32::kBadDb));
  EXPECT_EQ(Api::RegCreateKeyExW(HkeyLocalMachine(), u"Anything", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            static_cast<LONG>(Win32::kBadDb));
}

TEST_F(ApiRegistryTest, AnsiTwinsConvertStringData) {
  HKEY key = nullptr;
  ASSERT_EQ(Api::RegCreateKeyExA(HkeyLocalMachine(), "Ansi\\K\xc3\xa9y", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                 nullptr),
            0);
  const char text[] = "caf\xc3\xa9";  // UTF-8, with its NUL
  ASSERT_EQ(Api::RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)), 0);
  Common::WChar wide[8] = {};
  DWORD size = sizeof(wide);
  ASSERT_EQ(Api::RegQueryValueExW(key, u"name", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size), 0);
  EXPECT_EQ(WString(wide, size / 2), WString(u"caf\u00e9", 5));  // stored as UTF-16 with its NUL
  char back[16] = {};
  size = sizeof(back);
  ASSERT_EQ(Api::RegQueryValueExA(key, "NAME", nullptr, nullptr, reinterpret_cast<BYTE*>(back), &size), 0);
  EXPECT_EQ(size, sizeof(text));
  EXPECT_STREQ(back, text);
  Api::RegCloseKey(key);
  ASSERT_EQ(Api::RegOpenKeyExW(HkeyLocalMachine(), u"ANSI\\K\u00c9Y", 0, KEY_READ, &key), 0);  // É folds like é
  Api::RegCloseKey(key);
}

// Two processes writing the same key at once: every value of both arrives.
TEST_F(ApiRegistryTest, ConcurrentWritersOfTwoProcessesLoseNothing) {
  constexpr int kPerProcess = 150;
  Api::RegCloseKey(Create(u"Shared"));
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      int failures = 0;
      for (int i = 0; i < kPerProcess; ++i) {
        HKEY key = nullptr;
        if (Api::RegOpenKeyExW(HkeyLocalMachine(), u"Shared", 0, KEY_SET_VALUE, &key) != 0) {
          ++failures;
          continue;
        }
        const WString name = Common::WidenBytes("p" + std::to_string(c) + "-" + std::to_string(i));
        const DWORD value = static_cast<DWORD>(i);
        failures += Api::RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != 0;
        Api::RegCloseKey(key);
      }
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(Open(u"Shared", key), 0);
  DWORD values = 0;
  ASSERT_EQ(Api::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                                  nullptr, nullptr),
            0);
  EXPECT_EQ(values, 2u * kPerProcess);
  Api::RegCloseKey(key);
}

// Connections stay open between calls: what they read must still be the file on disk, whoever
// replaced or rewrote it, and a child of fork must not use its parent's connections.
TEST_F(ApiRegistryTest, KeptConnectionsFollowTheFileOnDisk) {
  const auto write = [](DWORD value) {
    HKEY key = nullptr;
    if (Api::RegCreateKeyExW(HkeyLocalMachine(), u"Kept", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
      return false;
    const bool done = Api::RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) == 0;
    Api::RegCloseKey(key);
    return done;
  };
  const auto read = [this]() -> LONG {
    HKEY key = nullptr;
    if (const LONG code = Open(u"Kept", key)) return -code;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LONG code = Api::RegQueryValueExW(key, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    Api::RegCloseKey(key);
    return code != 0 ? -code : static_cast<LONG>(value);
  };
  ASSERT_TRUE(write(1));
  ASSERT_EQ(read(), 1);

  // A child writes and reads through connections of its own; the parent sees what it wrote.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(read() == 1 && write(2) && read() == 2 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read(), 2);
  ASSERT_TRUE(write(3));
  EXPECT_EQ(read(), 3);

  // The folder removed and made again: a new, empty hive.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directory(dir_);
  EXPECT_EQ(read(), -static_cast<LONG>(Win32::kFileNotFound));
  ASSERT_TRUE(write(4));
  EXPECT_EQ(read(), 4);

  // The file rewritten in place by something other than the registry.
  for (const char* name : {"/HKEY_LOCAL_MACHINE.db-wal", "/HKEY_LOCAL_MACHINE.db-shm"})
    std::filesystem::remove(dir_ + name);
  const std::string file = dir_ + "/HKEY_LOCAL_MACHINE.db";
  std::ofstream(file, std::ios::in | std::ios::out) << std::string(std::filesystem::file_size(file) + 512, 'x');
  EXPECT_EQ(read(), -static_cast<LONG>(Win32::kBadDb));
}

// Threads of one process share the kept connections: each write is read back, and none is lost.
TEST_F(ApiRegistryTest, ThreadsShareTheKeptConnections) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 40;
  Api::RegCloseKey(Create(u"Threads"));
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kPerThread; ++i) {
        HKEY key = nullptr;
        if (Api::RegOpenKeyExW(HkeyLocalMachine(), u"Threads", 0, KEY_ALL_ACCESS, &key) != 0) {
          ++failures[t];
          continue;
        }
        const WString name = Common::WidenBytes("t" + std::to_string(t) + "-" + std::to_string(i));
        const DWORD value = static_cast<DWORD>(i);
        DWORD back = 0;
        DWORD size = sizeof(back);
        if (Api::RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != 0 ||
            Api::RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&back), &size) != 0 ||
            back != value)
          ++failures[t];
        Api::HiveChangeStamp(HkeyLocalMachine());
        Api::RegCloseKey(key);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  HKEY key = nullptr;
  ASSERT_EQ(Open(u"Threads", key), 0);
  EXPECT_EQ(ValueNames(key).size(), static_cast<size_t>(kThreads * kPerThread));
  Api::RegCloseKey(key);
}

// A change stamp moves with every commit to its hive, by this process or another, and only then.
TEST_F(ApiRegistryTest, ChangeStampMovesWithEveryCommit) {
  const RegistryStore::ChangeStamp missing = Api::HiveChangeStamp(HkeyLocalMachine());
  EXPECT_TRUE(missing.known);
  EXPECT_EQ(missing, Api::HiveChangeStamp(HkeyLocalMachine()));

  HKEY key = Create(u"Stamped");
  const RegistryStore::ChangeStamp created = Api::HiveChangeStamp(HkeyLocalMachine());
  EXPECT_NE(created, missing);
  EXPECT_EQ(created, Api::HiveChangeStamp(HkeyLocalMachine()));
  HKEY read_only = nullptr;
  ASSERT_EQ(Open(u"Stamped", read_only), 0);  // reading changes nothing
  Api::RegCloseKey(read_only);
  EXPECT_EQ(created, Api::HiveChangeStamp(HkeyLocalMachine()));
  EXPECT_EQ(Api::HiveChangeStamp(HkeyCurrentUser()), Api::HiveChangeStamp(HkeyCurrentUser()));

  SetString(key, u"here", u"1");
  const RegistryStore::ChangeStamp written = Api::HiveChangeStamp(HkeyLocalMachine());
  EXPECT_NE(written, created);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const WString text = u"2";
    _exit(Api::RegSetValueExW(key, u"there", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()), 2) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(Api::HiveChangeStamp(HkeyLocalMachine()), written);
  Api::RegCloseKey(key);

  // Only the predefined roots have one.
  EXPECT_FALSE(Api::HiveChangeStamp(PredefinedKey(0x80000005u)).known);
}

// One short writing session after another: the log does not grow without bound.
TEST_F(ApiRegistryTest, ManyWritesKeepTheLogSmall) {
  HKEY key = Create(u"Log");
  const std::vector<uint8_t> data(1000, 0x5A);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(Api::RegSetValueExW(key, u"v", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())), 0);
  }
  Api::RegCloseKey(key);
  const std::string log = dir_ + "/HKEY_LOCAL_MACHINE.db-wal";
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_LT(std::filesystem::file_size(log), 4u << 20);
}

// Runs `check` in a child process that may not write the registry folder (as user "nobody" when
// this test runs as root, which writes everywhere); the child's exit code: what `check` returned.
template <typename F>
int AsUserWithoutWriteAccess(const std::string& dir, F check) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    } else if (chmod(dir.c_str(), 0555) != 0) {
      _exit(101);
    }
    _exit(check());
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (geteuid() != 0) chmod(dir.c_str(), 0755);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

// A hive in a folder this process may only read: it is read without its log files (which cannot
// be made there), and writes are refused as access denied.
TEST_F(ApiRegistryTest, AHiveInAReadOnlyFolder) {
  HKEY key = Create(u"Shared");
  SetString(key, u"name", u"value");
  Api::RegCloseKey(key);
  {  // Folds the log into the file and removes it, as a closing session of another tool would.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/HKEY_LOCAL_MACHINE.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  std::filesystem::remove(dir_ + "/HKEY_LOCAL_MACHINE.db-wal");
  std::filesystem::remove(dir_ + "/HKEY_LOCAL_MACHINE.db-shm");
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir_ + "/HKEY_LOCAL_MACHINE.db").c_str(), 0644), 0);
  EXPECT_EQ(AsUserWithoutWriteAccess(dir_, [] {
    HKEY shared = nullptr;
    const LONG opened = Api::RegOpenKeyExW(HkeyLocalMachine(), u"Shared", 0, KEY_ALL_ACCESS, &shared);
    if (opened != 0) return 10 + static_cast<int>(opened % 10);
    Common::WChar text[16] = {};
    DWORD size = sizeof(text);
    if (Api::RegQueryValueExW(shared, u"name", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) != 0 ||
        WString(text) != u"value")
      return 20;
    const DWORD value = 1;
    const LONG set = Api::RegSetValueExW(shared, u"other", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    if (set != static_cast<LONG>(Win32::kAccessDenied)) return 30 + static_cast<int>(set % 10);
    HKEY created = nullptr;
    const LONG create =
        Api::RegCreateKeyExW(HkeyCurrentUser(), u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr);
    if (create != static_cast<LONG>(Win32::kAccessDenied)) return 40 + static_cast<int>(create % 10);
    return 0;
  }), 0);
}

}  // namespace
