// Reads the stream records of a backup stream (fs/backup.h) fed in pieces of any size, and hands
// each stream's name and data to a target. Lengths come from outside: a name longer than the
// platform allows, a stream larger than its kind can be, or one running past the end of the record
// is refused as corrupt before anything is kept for it.
#ifndef VELRUN_FS_BACKUP_RECORDS_H_
#define VELRUN_FS_BACKUP_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/types.h"

class backup_record_reader {
 public:
  // ERROR_FILE_CORRUPT: the stream is damaged.
  static constexpr uint32_t corrupt = 1392;
  // Largest name (UTF-16 bytes): ":" + an attribute name of 255 bytes + ":$DATA".
  static constexpr uint32_t max_name_bytes = 2 * (1 + 255 + 6);

  class target {
   public:
    virtual ~target();
    // A stream begins: its id, name, data size (a sparse block's without its offset) and a sparse
    // block's offset. Each answers 0 or a Win32 code.
    virtual uint32_t begin(uint32_t id, const Common::WString& name, uint64_t size, uint64_t offset) = 0;
    virtual uint32_t data(const uint8_t* bytes, size_t n) = 0;
    virtual uint32_t end() = 0;
  };

  // `limit`: the size of the whole record, when known.
  explicit backup_record_reader(target* t, uint64_t limit = UINT64_MAX) : target_(t), limit_(limit) {}

  // Takes bytes; *used tells how many. Answers 0 (all taken), `corrupt`, or the target's code: then
  // feeding the bytes not taken again repeats the step that failed.
  uint32_t feed(const uint8_t* bytes, size_t n, size_t* used);
  // The record ended: 0, `corrupt` when a stream is unfinished, or the code of a repeated end.
  uint32_t finish();

 private:
  enum class state { header, name, offset, begin, data, end };

  target* target_;
  uint64_t limit_;
  uint64_t seen_ = 0;  // bytes of the record taken so far
  state state_ = state::header;
  std::string pending_;  // header, name or offset bytes gathered so far
  uint32_t id_ = 0;
  uint64_t size_ = 0;
  uint32_t name_size_ = 0;
  uint64_t left_ = 0;  // data bytes still to come
  uint64_t offset_ = 0;
  Common::WString name_;
};

#endif  // VELRUN_FS_BACKUP_RECORDS_H_
