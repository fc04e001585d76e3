// The parts backup and restore share: the run's context with its progress counting and error kind,
// and `NTBackupStream`, the backup stream of one open entry read as a file.
#ifndef VELRUN_FS_BACKUP_STREAM_H_
#define VELRUN_FS_BACKUP_STREAM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/types.h"
#include "fs/backup.h"
#include "fs/file_object.h"

namespace fs_error {
constexpr uint32_t kBackup = 0x40019;
}  // namespace fs_error

class ChunkNTBackupStreamCallback {
 public:
  virtual ~ChunkNTBackupStreamCallback();
  // False: stop (cancelled).
  virtual bool on_chunk(uint64_t bytes) = 0;
};

// One backup or restore run.
class BackupContext : public ChunkNTBackupStreamCallback {
 public:
  BackupContext(backup_progress* progress, Common::WString path, bool backing_up)
      : progress_(progress), path_(std::move(path)), backing_up_(backing_up) {}

  bool on_chunk(uint64_t bytes) override;
  // For content that goes through a callback of the system: half counted before the question.
  bool on_chunk_half(uint64_t bytes);
  bool cancelled() const { return progress_ != nullptr && progress_->cancelled(); }
  void report() const {
    if (progress_ != nullptr) progress_->progress(total_);
  }
  void add(uint64_t bytes) { total_ += bytes; }
  // 0 without a progress interface.
  int decide(const Common::Error& error) const { return progress_ != nullptr ? progress_->decide(error, path_.c_str()) : 0; }

  // The backup error kind: 0x40019 (backing up) or 0x4001A (restoring), no text, fields "Path" and
  // "Hints", with `cause`.
  Common::Error error(Common::LineTag tag, const Common::Error& cause, uint64_t hints = 1) const;

  backup_progress* progress() const { return progress_; }
  const Common::WString& path() const { return path_; }
  uint64_t total() const { return total_; }

 private:
  backup_progress* progress_;
  Common::WString path_;
  bool backing_up_;
  uint64_t total_ = 0;
};

// The backup stream of one open entry (a descriptor the caller keeps open), made when first read.
// Reads move forward; `seek_cur` skips; the other positioning answers 0x4000E.
class NTBackupStream : public ri_file {
 public:
  // `fd` is the entry (an O_PATH descriptor for a symbolic link); `path` its full path.
  NTBackupStream(int fd, std::string path, bool process_security, const BackupContext* context);
  ~NTBackupStream() override;

  bool read(void* buffer, uint32_t size, uint32_t* got) override;
  uint64_t seek_cur(int64_t delta) override;
  bool rewind() override;
  uint64_t size() override;
  uint64_t seek_set(int64_t position) override;
  uint64_t seek_end(int64_t delta) override;

  uint64_t position() const { return position_; }

 private:
  struct segment {
    std::string bytes;     // literal bytes, or
    uint64_t offset = 0;   // a range of the file
    uint64_t length = 0;
    bool from_file = false;
  };
  // Builds the stream's records; 0 or a Win32 code.
  uint32_t build();
  void add_record(uint32_t id, const Common::WString& name, const std::string& data);
  bool fail_call(Common::LineTag tag, const char* function, uint32_t win32);

  int fd_;
  std::string path_;
  bool process_security_;
  const BackupContext* context_;
  bool built_ = false;
  std::vector<segment> segments_;
  size_t segment_ = 0;       // the segment holding the position
  uint64_t segment_at_ = 0;  // the stream position where it starts
  uint64_t position_ = 0;
};

// Follows the links at `*leaf` in the folder `*folder` (a descriptor the caller owns, replaced by
// the folder where the final entry lies when a link leads elsewhere), a relative target against the
// folder its link is in, at most 40: `*leaf` becomes the final entry's name ("." when a target names
// a directory by a path ending in "/", "." or ".."). 0 or the errno (ELOOP past 40 links).
int follow_links_at(int* folder, std::string* leaf);

// Little-endian helpers of the stream layout.
inline void put_u32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
inline void put_u64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
inline uint32_t get_u32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t get_u64(const uint8_t* p) { return get_u32(p) | static_cast<uint64_t>(get_u32(p + 4)) << 32; }

#endif  // VELRUN_FS_BACKUP_STREAM_H_
