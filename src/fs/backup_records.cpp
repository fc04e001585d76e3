#include "fs/backup_records.h"

#include <algorithm>

#include "fs/backup.h"
#include "fs/backup_stream.h"

namespace {

// The largest data each kept stream kind can have here.
uint64_t size_limit(uint32_t id) {
  switch (id) {
    case backup_security_data: return 1 << 20;
    case backup_alternate_data: return 65536;  // an extended attribute's value
    case backup_reparse_data: return 16384;
    default: return UINT64_MAX;
  }
}

}  // namespace

backup_record_reader::target::~target() = default;

uint32_t backup_record_reader::feed(const uint8_t* bytes, size_t n, size_t* used) {
  size_t at = 0;
  *used = 0;
  for (;;) {
    switch (state_) {
      case state::header: {
        if (at == n) {
          *used = n;
          return 0;
        }
        const size_t take = std::min<size_t>(20 - pending_.size(), n - at);
        pending_.append(reinterpret_cast<const char*>(bytes + at), take);
        at += take;
        seen_ += take;
        if (pending_.size() < 20) break;
        const auto* h = reinterpret_cast<const uint8_t*>(pending_.data());
        id_ = get_u32(h);
        size_ = get_u64(h + 8);
        name_size_ = get_u32(h + 16);
        pending_.clear();
        if (name_size_ > max_name_bytes || name_size_ % 2 != 0) return *used = at, corrupt;
        if (id_ == backup_sparse_block && size_ < 8) return *used = at, corrupt;
        if (size_ > size_limit(id_)) return *used = at, corrupt;
        if (limit_ != UINT64_MAX &&
            (seen_ > limit_ || name_size_ > limit_ - seen_ || size_ > limit_ - seen_ - name_size_))
          return *used = at, corrupt;
        state_ = state::name;
        break;
      }
      case state::name:
      case state::offset: {
        const size_t want = state_ == state::name ? name_size_ : 8;
        if (pending_.size() < want) {
          if (at == n) {
            *used = n;
            return 0;
          }
          const size_t take = std::min<size_t>(want - pending_.size(), n - at);
          pending_.append(reinterpret_cast<const char*>(bytes + at), take);
          at += take;
          seen_ += take;
          if (pending_.size() < want) break;
        }
        if (state_ == state::name) {
          name_.clear();
          for (size_t i = 0; i + 1 < pending_.size(); i += 2)
            name_.push_back(static_cast<Common::WChar>(static_cast<uint8_t>(pending_[i]) |
                                                       static_cast<uint8_t>(pending_[i + 1]) << 8));
          pending_.clear();
          offset_ = 0;
          state_ = id_ == backup_sparse_block ? state::offset : state::begin;
        } else {
          offset_ = get_u64(reinterpret_cast<const uint8_t*>(pending_.data()));
          pending_.clear();
          state_ = state::begin;
        }
        break;
      }
      case state::begin: {
        const uint64_t size = id_ == backup_sparse_block ? size_ - 8 : size_;
        if (const uint32_t code = target_->begin(id_, name_, size, offset_)) return *used = at, code;
        left_ = size;
        state_ = left_ == 0 ? state::end : state::data;
        break;
      }
      case state::data: {
        if (at == n) {
          *used = n;
          return 0;
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(left_, n - at));
        if (const uint32_t code = target_->data(bytes + at, take)) return *used = at, code;
        at += take;
        seen_ += take;
        left_ -= take;
        if (left_ == 0) state_ = state::end;
        break;
      }
      case state::end:
        if (const uint32_t code = target_->end()) return *used = at, code;
        state_ = state::header;
        break;
    }
  }
}

uint32_t backup_record_reader::finish() {
  if (state_ == state::end) {
    if (const uint32_t code = target_->end()) return code;
    state_ = state::header;
  }
  if (state_ == state::begin) return corrupt;
  return state_ == state::header && pending_.empty() ? 0 : corrupt;
}
