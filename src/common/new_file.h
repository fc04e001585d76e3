// A file written in full before it takes its name: made under a fresh hidden name beside the
// target with O_EXCL|O_NOFOLLOW (a link or file planted at that name is never opened, let alone
// written through), renamed over the target once complete, and removed when it goes uncommitted.
#ifndef VELRUN_COMMON_NEW_FILE_H_
#define VELRUN_COMMON_NEW_FILE_H_

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace Common {

class NewFile {
 public:
  // Creates the file (with `mode`) in the folder of `target`; check fd() (error() says why).
  NewFile(const std::string& target, mode_t mode);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }
  // A stream over the descriptor, made on first use; null when it cannot be made.
  std::FILE* stream();
  // Writes all of `data`; 0 or the errno.
  int Write(const void* data, size_t size);
  // Flushes the file to disk, closes it and renames it over the target; 0 or the errno (the new file
  // is then removed and the target left as it was).
  int Commit();

 private:
  std::string target_;
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  std::FILE* stream_ = nullptr;
};

// A fresh name for a new entry: `prefix` followed by 16 random hexadecimal digits.
std::string FreshName(const std::string& prefix);

}  // namespace Common

#endif  // VELRUN_COMMON_NEW_FILE_H_
