#include "fs/file_object.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fs/file_errors.h"

namespace {
constexpr uint32_t kFileTag = Common::FileTag("fs/file_object.cpp");
}  // namespace

// ---- file_object ----

file_object::~file_object() = default;

void file_object::control(control_request*) {
  if (error_.IsEmpty()) error_ = fs_error::make(VELRUN_TAG(1), fs_error::kNotSupported);
}

bool file_object::fail(const Common::Error& error) {
  if (error_.IsEmpty()) error_ = error;
  return false;
}

// ---- files ----

bool i_file::read_exact(void* buffer, uint32_t size) {
  uint32_t got = 0;
  read(buffer, size, &got);
  if (failed()) return false;
  if (got < size) return fail(fs_error::make(VELRUN_TAG(2), fs_error::kEndOfFile));
  return true;
}

bool o_file::flush() { return ok(); }

bool raccess_file::unlock(uint64_t, uint64_t) {
  file_object::control(nullptr);
  return false;
}

bool raccess_file::rewind() {
  seek_set(0);
  return ok();
}

uint64_t raccess_file::size() {
  const uint64_t here = seek_cur(0);
  const uint64_t end = seek_end(0);
  seek_set(static_cast<int64_t>(here));
  return end;
}

bool ri_file::lock_shared(uint64_t, uint64_t, bool) {
  file_object::control(nullptr);
  return false;
}

bool ro_file::lock_exclusive(uint64_t, uint64_t, bool) {
  file_object::control(nullptr);
  return false;
}

// ---- directories ----

void i_dir::control(control_request*) { set_not_supported(VELRUN_TAG(3)); }

void i_dir::set_not_supported(Common::LineTag tag) { set_outcome(fs_error::make(tag, fs_error::kNotSupported)); }

i_dir* i_dir::open_self() { return nullptr; }

i_dir* i_dir::open_special(int) {
  set_not_supported(VELRUN_TAG(4));
  return nullptr;
}

const Common::WChar* i_dir::path() const { return nullptr; }

int i_dir::drive_kind() { return kind_unknown_drive; }

bool i_dir::disk_space(uint64_t* total, uint64_t* free, uint64_t* available) {
  *total = *free = *available = 0;
  set_not_supported(VELRUN_TAG(5));
  return false;
}

bool i_dir::volume_label(Common::WChar* buffer, uint32_t size) {
  if (size != 0) buffer[0] = 0;
  set_not_supported(VELRUN_TAG(6));
  return false;
}

bool i_dir::is_separator(Common::WChar c) const { return c == u'/' || c == u'\\'; }

Common::WChar i_dir::separator() const { return u'\\'; }

bool i_dir::is_file_system() const { return false; }

bool i_dir::watch(change_handler*) {
  set_not_supported(VELRUN_TAG(7));
  return false;
}

void i_dir::rearm_watch() {}

i_dir::resolved i_dir::resolve(const file_identifier* id) {
  i_dir* self = open_dir(u".");
  if (self == nullptr) return {nullptr, nullptr};
  file_identifier* clone = nullptr;
  if (id != nullptr) {
    clone = id->clone();
    if (clone == nullptr) {
      delete self;
      set_outcome(fs_error::make(VELRUN_TAG(8), fs_error::kNoMemory));
      return {nullptr, nullptr};
    }
  }
  return {self, clone};
}

void* i_dir::id_data(const file_identifier*, bool) { return nullptr; }

i_dir::resolved i_dir::from_id_data(const void*) { return {nullptr, nullptr}; }

void* i_dir::native_folder() { return nullptr; }

bool o_dir::create_hard_link(const Common::WChar*, const Common::WChar*) {
  set_outcome(fs_error::make(VELRUN_TAG(9), fs_error::kNotSupported));
  return false;
}

bool o_dir::create_junction(const Common::WChar*, const Common::WChar*, const void*, uint32_t) {
  set_outcome(fs_error::make(VELRUN_TAG(10), fs_error::kNotSupported));
  return false;
}

bool o_dir::set_security(const Common::WChar*, const security_source*) {
  set_outcome(fs_error::make(VELRUN_TAG(11), fs_error::kNotSupported));
  return false;
}

bool o_dir::set_attributes(const Common::WChar*, uint32_t) {
  set_outcome(fs_error::make(VELRUN_TAG(12), fs_error::kNotSupported));
  return false;
}

ro_file* rio_dir::create_file(const Common::WChar* name, bool share, const security_source* security) {
  return create_io(name, share, security);
}

ro_dir* rio_dir::open_dir_output(const Common::WChar* name) {
  i_dir* dir = open_dir(name);
  if (dir == nullptr) return nullptr;
  if (auto* out = dynamic_cast<ro_dir*>(dir)) return out;
  delete dir;
  set_not_supported(VELRUN_TAG(13));
  return nullptr;
}

ro_dir* rio_dir::open_dir_path_output(const Common::WChar** path) {
  i_dir* dir = open_dir_path(path);
  if (dir == nullptr) return nullptr;
  if (auto* out = dynamic_cast<ro_dir*>(dir)) return out;
  delete dir;
  set_not_supported(VELRUN_TAG(14));
  return nullptr;
}

i_dir* rio_dir::open_self() { return open_dir(u"."); }

// ---- iterators ----

const Common::WChar* i_dir::iterator::short_name() { return nullptr; }
const Common::WChar* i_dir::iterator::display_name() { return name(); }
uint64_t i_dir::iterator::allocated_size() { return size(); }
int64_t i_dir::iterator::write_time() { return 0; }
int64_t i_dir::iterator::creation_time() { return 0; }
int64_t i_dir::iterator::access_time() { return 0; }
uint32_t i_dir::iterator::attributes() { return 0xFFFFFFFF; }
bool i_dir::iterator::is_hidden() { return false; }
const Common::WChar* i_dir::iterator::owner() { return nullptr; }
uint32_t i_dir::iterator::link_count() { return 1; }
int i_dir::iterator::expand_hint() { return 1; }
uint64_t i_dir::iterator::file_index() { return 0; }
const Common::WChar* i_dir::iterator::link_target() { return nullptr; }

// ---- identifiers ----

file_identifier::~file_identifier() = default;

// One heap block: this header, then the name (NUL-terminated) and the extra bytes.
struct the_identifier::block {
  std::atomic<uint32_t> refs;
  uint32_t extra_size;
  const Common::WChar* name;
  const uint8_t* extra;
};

namespace {
// Shared by every identifier without a name and extra bytes; its count only grows.
the_identifier::block g_empty_block{{1}, 0, u"", nullptr};
}  // namespace

the_identifier* the_identifier::create(const Common::WChar* name, const void* extra, uint32_t extra_size) {
  size_t length = 0;
  if (name != nullptr)
    while (name[length] != 0) ++length;
  block* b = &g_empty_block;
  if (length != 0 || extra_size != 0) {
    const size_t name_bytes = (length + 1) * sizeof(Common::WChar);
    void* memory = std::malloc(sizeof(block) + name_bytes + extra_size);
    if (memory == nullptr) return nullptr;
    auto* text = reinterpret_cast<Common::WChar*>(static_cast<block*>(memory) + 1);
    if (length != 0) std::memcpy(text, name, length * sizeof(Common::WChar));
    text[length] = 0;
    uint8_t* bytes = nullptr;
    if (extra_size != 0) {
      bytes = reinterpret_cast<uint8_t*>(text) + name_bytes;
      std::memcpy(bytes, extra, extra_size);
    }
    b = new (memory) block{{1}, extra_size, text, bytes};
  } else {
    b->refs.fetch_add(1, std::memory_order_relaxed);
  }
  the_identifier* id = new (std::nothrow) the_identifier(b);
  if (id == nullptr && b != &g_empty_block) {
    b->~block();
    std::free(b);
  }
  return id;
}

the_identifier::~the_identifier() {
  if (block_ == &g_empty_block) return;
  if (block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->~block();
    std::free(block_);
  }
}

file_identifier* the_identifier::clone() const {
  block_->refs.fetch_add(1, std::memory_order_relaxed);
  the_identifier* id = new (std::nothrow) the_identifier(block_);
  if (id == nullptr && block_ != &g_empty_block) block_->refs.fetch_sub(1, std::memory_order_relaxed);
  return id;
}

const Common::WChar* the_identifier::name() const { return block_->name; }
const uint8_t* the_identifier::extra() const { return block_->extra; }
uint32_t the_identifier::extra_size() const { return block_->extra_size; }
