// Fuzzes the stream-record reader of the restore: any input is a backup stream record, fed in
// pieces of varying size, with or without the record's size known and with a target that fails
// now and then (the failed step is repeated). The reader refuses what it cannot hold before the
// target sees it, and hands every stream exactly the data its header announced.
#include <cstdint>
#include <cstdlib>

#include "common/message_catalogue.h"
#include "fs/backup.h"
#include "fs/backup_records.h"

namespace {

class checking_target : public backup_record_reader::target {
 public:
  explicit checking_target(uint8_t failures) : failures_(failures) {}

  uint32_t begin(uint32_t id, const Common::WString& name, uint64_t size, uint64_t) override {
    if (refuse()) return 5;
    if (open_ || name.size() * 2 > backup_record_reader::max_name_bytes) std::abort();
    const uint64_t kept = id == backup_security_data ? 1 << 20 : id == backup_alternate_data ? 65536 : id == backup_reparse_data ? 16384 : UINT64_MAX;
    if (size > kept) std::abort();
    open_ = true;
    expected_ = size;
    got_ = 0;
    return 0;
  }
  uint32_t data(const uint8_t* bytes, size_t n) override {
    if (!open_ || n == 0) std::abort();
    if (refuse()) return 3;
    volatile uint8_t touch = bytes[0] ^ bytes[n - 1];  // the bytes are inside the input
    (void)touch;
    got_ += n;
    if (got_ > expected_) std::abort();
    return 0;
  }
  uint32_t end() override {
    if (!open_ || got_ != expected_) std::abort();
    if (refuse()) return 112;
    open_ = false;
    return 0;
  }

 private:
  bool refuse() { return (failures_ & (1u << (calls_++ % 8))) != 0 && calls_ % 3 == 0; }

  uint8_t failures_;
  uint32_t calls_ = 0;
  bool open_ = false;
  uint64_t expected_ = 0;
  uint64_t got_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t piece = 1 + data[0] % 64 * (data[0] >= 128 ? 64 : 1);
  checking_target target(data[1]);
  const bool sized = (data[2] & 1) != 0;
  data += 3;
  size -= 3;
  backup_record_reader reader(&target, sized ? size : UINT64_MAX);
  uint32_t code = 0;
  for (size_t at = 0; at < size && code != backup_record_reader::corrupt;) {
    const size_t n = size - at < piece ? size - at : piece;
    size_t used = 0;
    code = reader.feed(data + at, n, &used);
    if (used > n) std::abort();
    at += used;  // a failed step is repeated with the bytes not taken
  }
  if (code != backup_record_reader::corrupt) {
    for (int i = 0; i < 16 && (code = reader.finish()) != 0 && code != backup_record_reader::corrupt; ++i) {
    }
  }
  return 0;
}
