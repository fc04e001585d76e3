// Dml::IndexMapper: the table of a dispatching registry that maps the registration ids it hands out
// (1, 2, 3, ..., never reused) to the core a registration went to and the id that core gave it.
#ifndef VELRUN_DML_SERVER_INDEX_MAPPER_H_
#define VELRUN_DML_SERVER_INDEX_MAPPER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "common/error.h"

namespace Dml {

class IndexMapper {
 public:
  struct IndexLink {
    uint32_t index = 0;
    // Written by the core's registration; 0 until it has answered.
    uint32_t id_in_core = 0;
  };

  // Takes the next index and records it for the core, with id 0 in the core for now.
  std::shared_ptr<IndexLink> NewIndex(uint32_t core_id);
  // {core id, id in the core}; an index not in the table throws 0xFC002A.
  std::pair<uint32_t, uint32_t> Lookup(uint32_t index) const;
  // Success: records the link's id in the core. Failure: forgets the index and throws 0xFC002A with
  // the failure as its cause.
  void Confirm(const Common::Error& result, const IndexLink& link);
  void Remove(uint32_t index);

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> links_;
  std::atomic<uint32_t> last_index_{0};
};

// 0xFC002A "DML: Cannot determine delegate."
Common::Error MakeCannotDetermineDelegate(Common::LineTag tag);

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_INDEX_MAPPER_H_
