// A zip archive (stored and deflated entries) held in any random-access input file, read as a flat,
// read-only directory. The archive may sit at the end of another file: everything before its own
// start is ignored (`base_offset` tells where it starts). Entries are sequential input files that
// check their CRC-32 at the end.
//
// Every length read from the archive (central records, local headers, names, extra fields, data)
// is checked against the bytes actually held; a damaged archive gives 0x4000D "The file is
// corrupted.", never a read outside them. The input file is borrowed: it must outlive the archive,
// and the archive every entry, iterator and identifier taken from it. All of them share the
// input's position, so one thread at a time uses an archive and its entries.
#ifndef VELRUN_FS_ZIP_FILE_H_
#define VELRUN_FS_ZIP_FILE_H_

#include <cstdint>
#include <vector>

#include "fs/file_object.h"

class zip_file : public si_dir {
 public:
  // Reads the end record and the central directory; the archive's error tells whether it worked.
  explicit zip_file(ri_file* input);
  // A new archive object over the same input and a copy of the central directory (and error).
  zip_file(const zip_file& other);

  uint64_t base_offset() const { return base_offset_; }

  si_file* open_file_id(const file_identifier* id, bool share) override;
  si_file* open_file_entry(i_dir::iterator* entry, bool share) override;
  si_file* open_file(const Common::WChar* name, bool share) override;
  i_dir* open_dir_id(const file_identifier* id) override;
  i_dir* open_dir_entry(i_dir::iterator* entry) override;
  // "." gives a copy; names inside the archive are flat, so anything else is not supported.
  i_dir* open_dir(const Common::WChar* name) override;
  // A copy; the path is not advanced.
  i_dir* open_dir_path(const Common::WChar** path) override;
  i_dir::iterator* find_id(const file_identifier* id) override;
  // Names compare without regard to ASCII case, and '\' in the search name matches '/'.
  i_dir::iterator* find(const Common::WChar* name) override;
  i_dir::iterator* list() override;
  i_dir::iterator* self_entry() override;
  int relation(const i_dir* other) const override;
  int compare_ids(const file_identifier* a, const file_identifier* b) const override;

  // Size of the central record at `offset` in the central directory; 0 when it does not fit.
  uint32_t record_size(uint32_t offset) const;
  const uint8_t* central() const { return central_.data(); }
  ri_file* input() const { return input_; }

 private:
  friend class file_in_zip;
  bool read_archive();
  bool find_end_record(uint64_t* position);
  // The record of an identifier taken from this archive object; false for any other.
  bool own_record(const file_identifier* id, uint32_t* offset, uint32_t* count) const;
  si_file* open_record(uint32_t offset);

  ri_file* input_;
  uint64_t base_offset_ = 0;
  uint64_t archive_end_ = 0;  // where the central directory starts in the input
  uint32_t entries_ = 0;
  std::vector<uint8_t> central_;
  bool has_central_ = false;
};

// Identifies one central record of one archive object: its offset in the central directory and
// the number of records from it to the end.
class zip_identifier : public file_identifier {
 public:
  zip_identifier(const zip_file* archive, uint32_t offset, uint32_t count)
      : archive_(archive), offset_(offset), count_(count) {}
  file_identifier* clone() const override;

  const zip_file* archive() const { return archive_; }
  uint32_t offset() const { return offset_; }
  uint32_t count() const { return count_; }

 private:
  const zip_file* archive_;
  uint32_t offset_;
  uint32_t count_;
};

#endif  // VELRUN_FS_ZIP_FILE_H_
