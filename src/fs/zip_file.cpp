#include "fs/zip_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "fs/file_errors.h"

namespace {
constexpr uint32_t kFileTag = Common::FileTag("fs/zip_file.cpp");

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kEndSize = 22;
constexpr uint32_t kCentralSize = 46;
constexpr uint32_t kLocalSize = 30;
constexpr uint32_t kInputBuffer = 32768;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Fields of a central record.
struct central_record {
  explicit central_record(const uint8_t* r)
      : method(u16(r + 10)),
        crc(u32(r + 16)),
        compressed(u32(r + 20)),
        uncompressed(u32(r + 24)),
        name_length(u16(r + 28)),
        local_offset(u32(r + 42)),
        name(r + kCentralSize) {}
  uint16_t method;
  uint32_t crc;
  uint32_t compressed;
  uint32_t uncompressed;
  uint16_t name_length;
  uint32_t local_offset;
  const uint8_t* name;
};

Common::WString widen(const uint8_t* bytes, size_t length) {
  Common::WString out(length, 0);
  for (size_t i = 0; i < length; ++i) out[i] = bytes[i];
  return out;
}

Common::WChar upper(Common::WChar c) { return c >= u'a' && c <= u'z' ? static_cast<Common::WChar>(c - 32) : c; }

// The search name's '\' reads as '/'; an entry name holding '\' never matches.
bool zip_names_equal(const Common::WChar* search, const uint8_t* entry, size_t length) {
  size_t i = 0;
  for (; i < length; ++i) {
    Common::WChar s = search[i];
    if (s == 0) return false;
    if (s == u'\\') s = u'/';
    const Common::WChar e = entry[i];
    if (e == u'\\' || upper(s) != upper(e)) return false;
  }
  return search[i] == 0;
}

}  // namespace

// ---- iterator ----

class zip_iterator : public i_dir::iterator {
 public:
  zip_iterator(const zip_file* archive, uint32_t offset, uint32_t count)
      : archive_(archive), offset_(offset), count_(count) {
    load();
  }

  bool next() override {
    if (failed()) return false;
    if (count_ <= 1) return fail(fs_error::make(VELRUN_TAG(1), fs_error::kEndOfFile));
    offset_ += archive_->record_size(offset_);
    --count_;
    return load();
  }
  file_identifier* id() override {
    if (failed()) return nullptr;
    return new (std::nothrow) zip_identifier(archive_, offset_, count_);
  }
  const Common::WChar* name() override { return failed() ? nullptr : name_.c_str(); }
  uint64_t size() override { return failed() ? 0 : central_record(record()).uncompressed; }
  uint64_t allocated_size() override { return failed() ? 0 : central_record(record()).compressed; }
  int kind() override { return kind_file; }

  uint32_t offset() const { return offset_; }

 private:
  const uint8_t* record() const { return archive_->central() + offset_; }
  bool load() {
    if (archive_->record_size(offset_) == 0) return fail(fs_error::make(VELRUN_TAG(2), fs_error::kCorrupted));
    const central_record r(record());
    name_ = widen(r.name, r.name_length);
    return true;
  }

  const zip_file* archive_;
  uint32_t offset_;
  uint32_t count_;
  Common::WString name_;
};

file_identifier* zip_identifier::clone() const { return new (std::nothrow) zip_identifier(archive_, offset_, count_); }

// ---- entry file ----

class file_in_zip : public si_file {
 public:
  file_in_zip(zip_file* archive, uint32_t offset) : archive_(archive), offset_(offset) {
    const central_record r(archive_->central() + offset_);
    local_position_ = archive_->base_offset_ + r.local_offset;
    size_ = r.uncompressed;
    start();
  }
  ~file_in_zip() override { drop_stream(); }

  bool read(void* buffer, uint32_t size, uint32_t* got) override;
  bool rewind() override {
    drop_stream();
    return start();
  }
  uint64_t size() override { return size_; }

 private:
  bool start();
  void drop_stream() {
    if (stream_ != nullptr) {
      inflateEnd(stream_.get());
      stream_.reset();
    }
    input_buffer_.reset();
  }

  zip_file* archive_;
  uint32_t offset_;
  uint64_t local_position_ = 0;
  uint64_t data_position_ = 0;
  std::unique_ptr<z_stream> stream_;
  std::unique_ptr<uint8_t[]> input_buffer_;
  uint32_t crc_ = 0;
  uint32_t compressed_left_ = 0;
  uint32_t uncompressed_left_ = 0;
  uint64_t size_ = 0;
};

bool file_in_zip::start() {
  if (failed()) return false;
  const central_record r(archive_->central() + offset_);
  if (r.method != 0 && r.method != 8) return fail(fs_error::make(VELRUN_TAG(3), fs_error::kNotSupported));
  // A header outside the archive is this entry's damage alone: reading there would leave the
  // archive's shared input failed for every other entry.
  if (local_position_ + kLocalSize > archive_->archive_end_)
    return fail(fs_error::make(VELRUN_TAG(32), fs_error::kCorrupted));
  ri_file* input = archive_->input();
  uint8_t local[kLocalSize];
  input->seek_set(static_cast<int64_t>(local_position_));
  if (!input->read_exact(local, kLocalSize))
    return fail(fs_error::make(VELRUN_TAG(4), fs_error::kRead));
  const bool descriptor = (u16(local + 6) & 8) != 0;
  if (u32(local) != kLocalSignature || u16(local + 8) != r.method ||
      (!descriptor && (u32(local + 14) != r.crc || u32(local + 18) != r.compressed || u32(local + 22) != r.uncompressed)))
    return fail(fs_error::make(VELRUN_TAG(5), fs_error::kCorrupted));
  data_position_ = local_position_ + kLocalSize + u16(local + 26) + u16(local + 28);
  // The data must lie inside the archive, before its central directory.
  if (data_position_ + r.compressed > archive_->archive_end_)
    return fail(fs_error::make(VELRUN_TAG(6), fs_error::kCorrupted));
  if (r.method == 8) {
    input_buffer_.reset(new (std::nothrow) uint8_t[kInputBuffer]);
    stream_.reset(new (std::nothrow) z_stream());
    if (input_buffer_ == nullptr || stream_ == nullptr || inflateInit2(stream_.get(), -15) != Z_OK) {
      stream_.reset();
      input_buffer_.reset();
      return fail(fs_error::make(VELRUN_TAG(7), fs_error::kNoMemory));
    }
  }
  crc_ = 0;
  compressed_left_ = r.compressed;
  uncompressed_left_ = r.uncompressed;
  return true;
}

bool file_in_zip::read(void* buffer, uint32_t size, uint32_t* got) {
  *got = 0;
  if (size == 0 || failed()) return ok();
  const central_record r(archive_->central() + offset_);
  if (uncompressed_left_ == 0) {
    if (static_cast<uint32_t>(crc_) != r.crc) return fail(fs_error::make(VELRUN_TAG(8), fs_error::kCorrupted));
    return true;
  }
  const uint32_t n = std::min(size, uncompressed_left_);
  ri_file* input = archive_->input();
  if (stream_ == nullptr) {
    const uint32_t want = std::min(n, compressed_left_);
    uint32_t count = 0;
    if (want != 0) {
      input->seek_set(static_cast<int64_t>(data_position_));
      input->read(buffer, want, &count);
      if (input->failed()) return fail(fs_error::make(VELRUN_TAG(9), fs_error::kRead));
    }
    data_position_ += count;
    compressed_left_ -= count;
    uncompressed_left_ -= count;
    *got = count;
  } else {
    z_stream* z = stream_.get();
    z->next_out = static_cast<Bytef*>(buffer);
    z->avail_out = n;
    while (z->avail_out != 0) {
      if (z->avail_in == 0 && compressed_left_ != 0) {
        const uint32_t want = std::min(kInputBuffer, compressed_left_);
        uint32_t count = 0;
        input->seek_set(static_cast<int64_t>(data_position_));
        input->read(input_buffer_.get(), want, &count);
        if (input->failed()) fail(fs_error::make(VELRUN_TAG(10), fs_error::kRead));
        data_position_ += count;
        compressed_left_ -= count;
        z->next_in = input_buffer_.get();
        z->avail_in = count;
      }
      if (inflate(z, Z_SYNC_FLUSH) != Z_OK) break;
    }
    *got = n - z->avail_out;
    uncompressed_left_ -= *got;
  }
  if (*got > 0)
    crc_ = static_cast<uint32_t>(crc32(crc_, static_cast<const Bytef*>(buffer), *got));
  else if (ok())
    fail(fs_error::make(VELRUN_TAG(11), fs_error::kCorrupted));
  return ok();
}

// ---- archive ----

zip_file::zip_file(ri_file* input) : input_(input) { read_archive(); }

zip_file::zip_file(const zip_file& other)
    : file_object(),
      input_(other.input_),
      base_offset_(other.base_offset_),
      archive_end_(other.archive_end_),
      entries_(other.entries_),
      central_(other.central_),
      has_central_(other.has_central_) {
  set_outcome(other.error());
}

bool zip_file::find_end_record(uint64_t* position) {
  const uint64_t s = input_->size();
  if (input_->failed()) {
    set_outcome(fs_error::make(VELRUN_TAG(12), fs_error::kRead));
    return false;
  }
  const uint64_t top = s > 18 ? s - 18 : 0;
  const uint64_t limit = top > 0 ? std::min<uint64_t>(top - 1, 65517) : 0;
  if (limit <= 4) {
    set_outcome(fs_error::make(VELRUN_TAG(13), fs_error::kCorrupted));
    return false;
  }
  uint8_t buffer[1024];
  uint64_t offset = 4;
  for (;;) {
    offset = std::min<uint64_t>(offset + 1020, limit);
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(offset, 1024));
    input_->seek_set(static_cast<int64_t>(top - offset));
    if (!input_->read_exact(buffer, length)) {
      set_outcome(fs_error::make(VELRUN_TAG(14), fs_error::kRead));
      return false;
    }
    for (int64_t hit = static_cast<int64_t>(length) - 4; hit >= 0; --hit) {
      if (u32(buffer + hit) == kEndSignature) {
        *position = top - offset + static_cast<uint64_t>(hit);
        return true;
      }
    }
    if (offset == limit) {
      set_outcome(fs_error::make(VELRUN_TAG(15), fs_error::kCorrupted));
      return false;
    }
  }
}

bool zip_file::read_archive() {
  uint64_t end = 0;
  if (!find_end_record(&end)) return false;
  uint8_t record[kEndSize];
  input_->seek_set(static_cast<int64_t>(end));
  if (!input_->read_exact(record, kEndSize)) {
    set_outcome(fs_error::make(VELRUN_TAG(16), fs_error::kRead));
    return false;
  }
  const uint16_t disk = u16(record + 4);
  const uint16_t central_disk = u16(record + 6);
  const uint16_t here = u16(record + 8);
  const uint16_t total = u16(record + 10);
  const uint32_t central_size = u32(record + 12);
  const uint32_t central_offset = u32(record + 16);
  if (here != total || total == 0 || disk != 0 || central_disk != 0 ||
      end < static_cast<uint64_t>(central_size) + central_offset) {
    set_outcome(fs_error::make(VELRUN_TAG(17), fs_error::kCorrupted));
    return false;
  }
  base_offset_ = end - central_size - central_offset;
  archive_end_ = end - central_size;
  entries_ = total;
  try {
    central_.assign(central_size, 0);
  } catch (const std::bad_alloc&) {
    set_outcome(fs_error::make(VELRUN_TAG(18), fs_error::kNoMemory));
    return false;
  }
  input_->seek_set(static_cast<int64_t>(archive_end_));
  if (central_size != 0 && !input_->read_exact(central_.data(), central_size)) {
    central_.clear();
    set_outcome(fs_error::make(VELRUN_TAG(19), fs_error::kRead));
    return false;
  }
  has_central_ = true;
  clear_error();
  return true;
}

uint32_t zip_file::record_size(uint32_t offset) const {
  const size_t held = central_.size();
  if (offset > held || held - offset < kCentralSize) return 0;
  const uint8_t* r = central_.data() + offset;
  const size_t size = size_t{kCentralSize} + u16(r + 28) + u16(r + 30) + u16(r + 32);
  return size <= held - offset ? static_cast<uint32_t>(size) : 0;
}

bool zip_file::own_record(const file_identifier* id, uint32_t* offset, uint32_t* count) const {
  auto* zid = dynamic_cast<const zip_identifier*>(id);
  if (zid == nullptr || zid->archive() != this || zid->count() == 0 || zid->count() > entries_ ||
      record_size(zid->offset()) == 0)
    return false;
  *offset = zid->offset();
  *count = zid->count();
  return true;
}

si_file* zip_file::open_record(uint32_t offset) {
  auto* file = new (std::nothrow) file_in_zip(this, offset);
  if (file == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(20), fs_error::kNoMemory));
    return nullptr;
  }
  clear_error();  // an entry with an error of its own is returned too
  return file;
}

si_file* zip_file::open_file_id(const file_identifier* id, bool) {
  uint32_t offset, count;
  if (!own_record(id, &offset, &count)) {
    set_outcome(fs_error::make(VELRUN_TAG(21), fs_error::kOpen));
    return nullptr;
  }
  return open_record(offset);
}

si_file* zip_file::open_file_entry(i_dir::iterator* entry, bool) {
  auto* it = dynamic_cast<zip_iterator*>(entry);
  if (it == nullptr || it->failed() || it->name() == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(22), fs_error::kOpen));
    return nullptr;
  }
  std::unique_ptr<file_identifier> id(it->id());
  return open_file_id(id.get(), false);
}

si_file* zip_file::open_file(const Common::WChar* name, bool share) {
  std::unique_ptr<i_dir::iterator> it(find(name));
  if (it == nullptr) return nullptr;
  return open_file_entry(it.get(), share);
}

i_dir* zip_file::open_dir_id(const file_identifier*) {
  set_not_supported(VELRUN_TAG(23));
  return nullptr;
}

i_dir* zip_file::open_dir_entry(i_dir::iterator*) {
  set_not_supported(VELRUN_TAG(24));
  return nullptr;
}

i_dir* zip_file::open_dir(const Common::WChar* name) {
  if (name == nullptr || Common::WStringView(name) != u".") {
    set_not_supported(VELRUN_TAG(25));
    return nullptr;
  }
  return open_dir_path(&name);
}

i_dir* zip_file::open_dir_path(const Common::WChar**) {
  auto* copy = new (std::nothrow) zip_file(*this);
  if (copy == nullptr) set_outcome(fs_error::make(VELRUN_TAG(26), fs_error::kNoMemory));
  return copy;
}

i_dir::iterator* zip_file::find_id(const file_identifier* id) {
  uint32_t offset, count;
  if (!own_record(id, &offset, &count)) {
    set_outcome(fs_error::make(VELRUN_TAG(27), fs_error::kNotFound));
    return nullptr;
  }
  auto* it = new (std::nothrow) zip_iterator(this, offset, count);
  if (it == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(28), fs_error::kNoMemory));
    return nullptr;
  }
  clear_error();
  return it;
}

i_dir::iterator* zip_file::find(const Common::WChar* name) {
  std::unique_ptr<i_dir::iterator> it(list());
  if (it == nullptr) return nullptr;
  for (;;) {
    if (it->failed()) {
      set_outcome(it->error());
      return nullptr;
    }
    auto* z = static_cast<zip_iterator*>(it.get());
    const central_record r(central_.data() + z->offset());
    if (name != nullptr && zip_names_equal(name, r.name, r.name_length)) break;
    it->next();
  }
  clear_error();
  return it.release();
}

i_dir::iterator* zip_file::list() {
  if (!has_central_) {
    set_outcome(fs_error::make(VELRUN_TAG(29), fs_error::kCorrupted));
    return nullptr;
  }
  auto* it = new (std::nothrow) zip_iterator(this, 0, entries_);
  if (it == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(30), fs_error::kNoMemory));
    return nullptr;
  }
  if (it->failed()) {  // the first record does not fit
    set_outcome(it->error());
    delete it;
    return nullptr;
  }
  clear_error();
  return it;
}

i_dir::iterator* zip_file::self_entry() {
  set_not_supported(VELRUN_TAG(31));
  return nullptr;
}

int zip_file::relation(const i_dir* other) const { return other == this ? 0 : 2; }

int zip_file::compare_ids(const file_identifier* a, const file_identifier* b) const {
  auto* x = dynamic_cast<const zip_identifier*>(a);
  auto* y = dynamic_cast<const zip_identifier*>(b);
  if (x == nullptr || y == nullptr) return 1;
  return x->archive() == y->archive() && x->offset() == y->offset() && x->count() == y->count() ? 0 : 1;
}
