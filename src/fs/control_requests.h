// Records of the control requests that the POSIX files and directories handle. Each starts with
// its code (fs/file_object.h); out fields are written by the handler.
#ifndef VELRUN_FS_CONTROL_REQUESTS_H_
#define VELRUN_FS_CONTROL_REQUESTS_H_

#include <cstdint>

#include "fs/file_object.h"

class nocache_dir;
class backup_sink_factory;
class backup_source;
class backup_progress;

// WIOC: device I/O control pass-through; the file's own error is not touched.
struct wioc_request : control_request {
  uint32_t control;
  const void* input;
  uint32_t input_size;
  void* output;
  uint32_t output_size;
  uint32_t returned;  // out
  uint32_t win32;     // out: 0 or the failure's code
};

// SPHI: I/O priority hint of the handle.
struct sphi_request : control_request {
  uint32_t hint;
};

// ALCM: allocated ranges of [offset, offset + length). `ranges` receives a block from malloc
// (the caller frees it): a u64 count, then pairs of u64 offset and length.
struct alcm_request : control_request {
  uint64_t offset;
  uint64_t length;
  uint64_t* ranges;  // out
};

// SFTM and STME: milliseconds since 1970, 0 leaves a time as it is.
struct sftm_request : control_request {
  int64_t write_time;
  int64_t creation_time;
  int64_t access_time;
};

struct stme_request : control_request {
  const Common::WChar* name;
  int64_t write_time;
  int64_t creation_time;
  int64_t access_time;
};

// CMPR: set (non-zero) or clear compression.
struct cmpr_request : control_request {
  uint8_t compress;
};

// SDAT: make the file sparse and zero [offset, offset + length).
struct sdat_request : control_request {
  uint64_t offset;
  uint64_t length;
};

// GSEC: physical volume location of the current position.
struct gsec_request : control_request {
  uint64_t volume_sector;  // out
  uint64_t sector_count;   // out
  uint8_t found;           // out
};

// SPWD: connect to the directory's server (of `target` when given).
struct spwd_request : control_request {
  const Common::WChar* user;
  const Common::WChar* password;
  class i_dir* target;
};

// GSYP: the directory's file-system path.
struct gsyp_request : control_request {
  const Common::WChar* path;  // out
};

// NCDR: the directory's nocache_dir part.
struct ncdr_request : control_request {
  nocache_dir* dir;  // out
};

// SSFN: set the short name of an entry.
struct ssfn_request : control_request {
  const Common::WChar* name;
  const Common::WChar* short_name;
};

// PDRN: rename (or delete, with a null target) at the next restart.
struct pdrn_request : control_request {
  const Common::WChar* source;
  const Common::WChar* target;
};

// CRPT: encrypt (non-zero) or decrypt an entry.
struct crpt_request : control_request {
  const Common::WChar* name;
  uint8_t encrypt;
};

// SRSQ: apply a security blob (windows/file_security.h) to an entry; `size` bounds the blob.
struct srsq_request : control_request {
  const Common::WChar* name;
  const uint8_t* blob;
  uint32_t size;
};

// GRSQ (listing iterators): the current entry's security as a new blob, owned by the caller
// (delete[]).
struct grsq_request : control_request {
  uint8_t* blob;  // out
  uint32_t size;  // out
};

// BKUP: back up the entry `name` as typed records through `sinks` (fs/backup.h); the directory's
// outcome is the result.
struct bkup_request : control_request {
  const Common::WChar* name;
  backup_sink_factory* sinks;
  backup_progress* progress;  // or null
  uint32_t flags;
};

// RSTR: restore the entry `name` from the records of `source`.
struct rstr_request : control_request {
  const Common::WChar* name;
  backup_source* source;
  backup_progress* progress;  // or null
  uint32_t flags;
};

// GFST: name of the file system of the directory's volume.
struct gfst_request : control_request {
  Common::WChar name[64];  // out
};

#endif  // VELRUN_FS_CONTROL_REQUESTS_H_
