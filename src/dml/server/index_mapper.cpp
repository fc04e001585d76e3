#include "dml/server/index_mapper.h"

#include "dml/dml_error.h"

namespace Dml {
namespace {
constexpr uint32_t kFileTag = Common::FileTag("dml/server/index_mapper.cpp");
}  // namespace

Common::Error MakeCannotDetermineDelegate(Common::LineTag tag) {
  return MakeError(tag, ErrorCode::kCannotDetermineDelegate, Common::Msg::DmlCannotDetermineDelegate);
}

std::shared_ptr<IndexMapper::IndexLink> IndexMapper::NewIndex(uint32_t core_id) {
  auto link = std::make_shared<IndexLink>();
  link->index = last_index_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::lock_guard<std::mutex> lock(mutex_);
  links_[link->index] = {core_id, 0};
  return link;
}

std::pair<uint32_t, uint32_t> IndexMapper::Lookup(uint32_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = links_.find(index);
  if (found == links_.end()) throw MakeCannotDetermineDelegate(VELRUN_TAG(1));
  return found->second;
}

void IndexMapper::Confirm(const Common::Error& result, const IndexLink& link) {
  if (result.IsEmpty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = links_.find(link.index);
    if (found != links_.end()) found->second.second = link.id_in_core;
    return;
  }
  Remove(link.index);
  Common::Error error = MakeCannotDetermineDelegate(VELRUN_TAG(2));
  error.SetCause(result);
  throw error;
}

void IndexMapper::Remove(uint32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  links_.erase(index);
}

}  // namespace Dml
