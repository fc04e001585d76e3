// File backup and restore as typed records ("BKUP" and "RSTR" of the POSIX directories).
//
// A backup is a sequence of records, each delivered to a sink the caller makes on demand: the
// entry's attributes (kind 1), its backup stream (kind 2), its times (kind 5). The backup stream is
// a sequence of stream records, each a 20-byte header (stream id, attributes, size, name size, all
// little-endian) with a UTF-16 name and its data: the security blob (windows/file_security.h) as
// security data (3), the content as data (1) or, for a file with holes, one sparse block (9) per
// data range (its data starting with its 8-byte offset), each "user." extended attribute as an
// alternate data stream (4) named ":<name>:$DATA", and a symbolic link's target as reparse data
// (8). Encrypted files do not exist here: kinds 3 and 4 are never produced.
#ifndef VELRUN_FS_BACKUP_H_
#define VELRUN_FS_BACKUP_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/types.h"
#include "fs/file_object.h"

// Record kinds.
enum : int {
  record_attributes = 1,
  record_backup_stream = 2,
  record_encrypted_raw = 3,
  record_plain_content = 4,
  record_times = 5,
};

// Stream ids of a backup stream.
enum : uint32_t {
  backup_data = 1,
  backup_security_data = 3,
  backup_alternate_data = 4,
  backup_reparse_data = 8,
  backup_sparse_block = 9,
};

// "BKUP" flags.
enum : uint32_t {
  backup_no_security = 0x1,
  backup_plain_encrypted = 0x2,
  backup_no_data_streams = 0x4,
  backup_data_only = 0x8,
  backup_follow_links = 0x10,
};

// "RSTR" flags.
enum : uint32_t {
  restore_no_security = 0x1,
  restore_no_times = 0x2,
  restore_keep_attributes = 0x4,  // and links are followed when opening
};

// One chunk of bytes: `size` bytes of data from `offset` in the buffer.
class raw_data {
 public:
  // A buffer of `length` bytes, all of it data; check `buffer` for null (memory ran out).
  explicit raw_data(uint32_t length);
  virtual ~raw_data();
  raw_data(const raw_data&) = delete;
  raw_data& operator=(const raw_data&) = delete;

  std::unique_ptr<uint8_t[]> buffer;
  uint32_t size;
  uint32_t offset = 0;
  uint32_t capacity;
};

class file_backup_raw_data_factory {
 public:
  virtual ~file_backup_raw_data_factory();
  // A new chunk of exactly `length` bytes owned by the caller; null when memory runs out.
  virtual raw_data* create_raw_data(uint32_t length);
};

// The sink of one record. A failing sink sets its (sticky) error.
class file_backup_stream : public virtual file_object, public file_backup_raw_data_factory {
 public:
  // Takes over the chunk and handles its `size` bytes from `offset`.
  virtual void consume(raw_data* chunk) = 0;
};

// Makes the sink of each record of a backup; a failure shows as its error.
class backup_sink_factory : public virtual file_object {
 public:
  virtual file_backup_stream* create_sink(int kind) = 0;
};

// Gives the records of a restore, one readable stream each; null at the end (no error, or
// 0x40002) or on failure (the error says which).
class backup_source : public virtual file_object {
 public:
  virtual i_file* next_stream(int* kind) = 0;
};

// Progress and questions of a backup or restore, called on the caller's thread.
class backup_progress {
 public:
  virtual ~backup_progress();
  virtual void progress(uint64_t total) = 0;
  virtual bool cancelled() = 0;
  // 0 cancel, 1 retry, 2 go on without (what that means depends on the question).
  virtual int decide(const Common::Error& error, const Common::WChar* path) = 0;
};

struct bkup_payload {
  backup_sink_factory* sinks;
  backup_progress* progress;  // or null
  uint32_t flags;
};

struct rstr_payload {
  backup_source* source;
  backup_progress* progress;  // or null
  uint32_t flags;
};

// Backs up the entry `leaf` of the folder `folder` (an O_PATH descriptor, which the call closes);
// `path` is its full path, for errors. Nothing above the folder is looked up again.
Common::Error backup_file(int folder, const std::string& leaf, const Common::WString& path,
                          const bkup_payload& payload);
// Restores the entry `leaf` of the folder `folder` (as for backup_file) from the records of the
// payload's source.
Common::Error restore_file(int folder, const std::string& leaf, const Common::WString& path,
                           const rstr_payload& payload);
// Whether the entry at `path` already has the backup stream `source` holds; consumes `source`.
bool existing_matches(i_file* source, const Common::WString& path);

// For tests: called before each read of a backup stream with its position; a non-zero Win32 code
// fails that read. Answers the previous hook.
using backup_read_hook = uint32_t (*)(uint64_t position);
backup_read_hook set_backup_read_hook(backup_read_hook hook);

#endif  // VELRUN_FS_BACKUP_H_
