// A temporary directory for one test, removed with everything in it when the test ends.
#ifndef VELRUN_TESTS_FS_TEMP_DIR_H_
#define VELRUN_TESTS_FS_TEMP_DIR_H_

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/text.h"
#include "common/types.h"

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/velrun-fs-XXXXXX";
    if (::mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    // Restore write permission first so that read-only leftovers go too.
    ::nftw(path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::chmod(p, 0700), 0; }, 16,
           FTW_PHYS);
    ::nftw(path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }
  // The directory path as the POSIX directories write it: UTF-16, ending with '/'.
  Common::WString wpath() const { return Common::FromUtf8(path_ + "/"); }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(at(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(at(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string& name) const {
    struct stat st;
    return ::lstat(at(name).c_str(), &st) == 0;
  }

 private:
  std::string path_;
};

#endif  // VELRUN_TESTS_FS_TEMP_DIR_H_
