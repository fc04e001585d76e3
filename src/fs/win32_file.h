// Files of the POSIX directories: a file descriptor behind the read, write, seek and lock
// operations of the layer. Errors name the Windows calls the layer documents ("ReadFile",
// "WriteFile", "SetFilePointer", ...), whatever POSIX call stands in.
#ifndef VELRUN_FS_WIN32_FILE_H_
#define VELRUN_FS_WIN32_FILE_H_

#include <cstdint>

#include "fs/file_object.h"

class win32_file : public rio_file {
 public:
  // Takes the descriptor; the destructor closes it.
  explicit win32_file(int fd) : fd_(fd) {}
  ~win32_file() override;

  bool read(void* buffer, uint32_t size, uint32_t* got) override;
  // Writes in chunks; a failure after part of the data ends with the partial count and the
  // translated error (a full disk, a read-only file or denied access never reads as success).
  bool write(const void* buffer, uint32_t size, uint32_t* put) override;
  bool flush() override;
  uint64_t seek_set(int64_t position) override;
  uint64_t seek_cur(int64_t delta) override;
  uint64_t seek_end(int64_t delta) override;
  bool set_size(uint64_t size) override;
  // Locks belong to this open file (not to the process); advisory on POSIX.
  bool lock_shared(uint64_t offset, uint64_t length, bool wait) override;
  bool lock_exclusive(uint64_t offset, uint64_t length, bool wait) override;
  bool unlock(uint64_t offset, uint64_t length) override;
  // WIOC, ALCM, SFTM, CMPR, SDAT; others as the base.
  void control(control_request* request) override;

  int fd() const { return fd_; }

 protected:
  uint64_t seek(int64_t offset, int whence);
  // `type` is F_RDLCK, F_WRLCK or F_UNLCK.
  bool lock(uint64_t offset, uint64_t length, short type, bool wait, const char* function);

  int fd_;
};

// Unbuffered (O_DIRECT) file: writes whole sectors only. A tail shorter than one sector is not
// written (the caller pads it or writes it otherwise); buffers must be sector-aligned.
class win32_nocache_file : public win32_file {
 public:
  win32_nocache_file(int fd, uint32_t sector_size) : win32_file(fd), sector_size_(sector_size) {}

  bool write(const void* buffer, uint32_t size, uint32_t* put) override;

  uint32_t sector_size() const { return sector_size_; }

 private:
  uint32_t sector_size_;
  uint32_t chunk_limit_ = 0xFFFFFFFF;  // only shrinks
};

#endif  // VELRUN_FS_WIN32_FILE_H_
