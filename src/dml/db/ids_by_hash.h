// Dml::IdsByHash: the (value hash, object id) entries of one indexed path of a KeyValueIndex. Every
// operation costs a probe or two whatever the number of entries or the share of them one hash
// holds: the entries sit densely in one array (a removal moves the last one into the hole), those
// of one hash linked in a list; one open-addressed table (linear probing, deletion by backward
// shift) finds an entry by hash and id, another the list of a hash and its length. A path's first
// fill is one pass of appends into flat arrays, no allocation per entry. Slots are placed by
// hashes seeded once per process, so values that callers choose cannot be lined up into one long
// probe run.
#ifndef VELRUN_DML_DB_IDS_BY_HASH_H_
#define VELRUN_DML_DB_IDS_BY_HASH_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/guid.h"

namespace Dml {

class IdsByHash {
 public:
  size_t size() const { return entries_.size(); }

  // Adds the entry; false when it was there. Throws std::bad_alloc or std::length_error (nothing
  // changed then).
  bool Add(uint64_t hash, const Common::Guid& id);
  // Adds every entry (those already there are left as they are): a path's first fill, with room
  // made once and each entry's slots fetched ahead of it. Throws as Add; entries added before a
  // failure stay.
  void AddAll(const std::vector<std::pair<uint64_t, Common::Guid>>& entries);
  // Removes the entry; false when it was not there. Never allocates.
  bool Remove(uint64_t hash, const Common::Guid& id) noexcept;
  bool Contains(uint64_t hash, const Common::Guid& id) const;
  // How many entries hold `hash`.
  size_t Count(uint64_t hash) const;

  // Calls `visit(id)` for every entry, in no set order.
  template <class Visit>
  void ForEachEntry(Visit&& visit) const {
    for (const Entry& entry : entries_) visit(entry.id);
  }

  // Calls `visit(id)` for each entry of `hash`, newest first.
  template <class Visit>
  void ForEach(uint64_t hash, Visit&& visit) const {
    if (groups_.empty()) return;
    const Group& group = groups_[ProbeGroup(hash)];
    if (group.count == 0) return;
    for (uint32_t at = group.head; at != kNone; at = entries_[at].next) visit(entries_[at].id);
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Entry {
    uint64_t hash;
    Common::Guid id;
    uint32_t prev;  // neighbours in the list of its hash, kNone at either end
    uint32_t next;
  };
  // A slot of the entry table: the entry's position (kNone: free) and the low half of its seeded
  // hash, whose low bits give the home slot.
  struct Member {
    uint32_t position;
    uint32_t tag;
  };
  // A slot of the hash table: the newest entry of the hash and the length of its list (0: free).
  struct Group {
    uint64_t hash;
    uint32_t head;
    uint32_t count;
  };

  static uint32_t MemberTag(uint64_t hash, const Common::Guid& id);
  static uint64_t GroupHome(uint64_t hash);
  // The slot of the entry or group, or the free slot that ends its probe run.
  size_t ProbeMember(uint64_t hash, const Common::Guid& id, uint32_t tag) const;
  size_t ProbeGroup(uint64_t hash) const;
  void EraseMember(size_t slot) noexcept;
  void EraseGroup(size_t slot) noexcept;
  // Room for `entries` entries in all, the tables at most five eighths full.
  void Reserve(size_t entries);
  // Adds the entry into tables with room for it.
  bool Insert(uint64_t hash, const Common::Guid& id, uint32_t tag);

  std::vector<Entry> entries_;
  std::vector<Member> members_;  // a power of two long, or empty
  std::vector<Group> groups_;    // as long as members_
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_IDS_BY_HASH_H_
