#include "dml/db/ids_by_hash.h"

#include <algorithm>
#include <stdexcept>

#include "dml/db/seeded_hash.h"

namespace Dml {

uint32_t IdsByHash::MemberTag(uint64_t hash, const Common::Guid& id) {
  return static_cast<uint32_t>(SeededIdHash(id, MixBits(hash)));
}

uint64_t IdsByHash::GroupHome(uint64_t hash) { return MixBits(hash ^ HashSeed()); }

size_t IdsByHash::ProbeMember(uint64_t hash, const Common::Guid& id, uint32_t tag) const {
  const size_t mask = members_.size() - 1;
  for (size_t slot = tag & mask;; slot = (slot + 1) & mask) {
    const Member& probed = members_[slot];
    if (probed.position == kNone) return slot;
    if (probed.tag == tag) {
      const Entry& entry = entries_[probed.position];
      if (entry.hash == hash && entry.id == id) return slot;
    }
  }
}

size_t IdsByHash::ProbeGroup(uint64_t hash) const {
  const size_t mask = groups_.size() - 1;
  for (size_t slot = GroupHome(hash) & mask;; slot = (slot + 1) & mask) {
    const Group& probed = groups_[slot];
    if (probed.count == 0 || probed.hash == hash) return slot;
  }
}

bool IdsByHash::Contains(uint64_t hash, const Common::Guid& id) const {
  return !members_.empty() && members_[ProbeMember(hash, id, MemberTag(hash, id))].position != kNone;
}

size_t IdsByHash::Count(uint64_t hash) const { return groups_.empty() ? 0 : groups_[ProbeGroup(hash)].count; }

bool IdsByHash::Add(uint64_t hash, const Common::Guid& id) {
  Reserve(entries_.size() + 1);
  return Insert(hash, id, MemberTag(hash, id));
}

void IdsByHash::AddAll(const std::vector<std::pair<uint64_t, Common::Guid>>& entries) {
  // Far enough ahead that a slot's fetch from memory is done when the entry gets there.
  constexpr size_t kAhead = 12;
  Reserve(entries_.size() + entries.size());
  const size_t mask = members_.size() - 1;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + kAhead < entries.size()) {
      const auto& ahead = entries[i + kAhead];
      __builtin_prefetch(&members_[MemberTag(ahead.first, ahead.second) & mask]);
      __builtin_prefetch(&groups_[GroupHome(ahead.first) & mask]);
    }
    Insert(entries[i].first, entries[i].second, MemberTag(entries[i].first, entries[i].second));
  }
}

bool IdsByHash::Insert(uint64_t hash, const Common::Guid& id, uint32_t tag) {
  const size_t slot = ProbeMember(hash, id, tag);
  if (members_[slot].position != kNone) return false;
  // Nothing refers to the new entry until it is in place: a failed append changes nothing.
  const uint32_t position = static_cast<uint32_t>(entries_.size());
  entries_.push_back(Entry{hash, id, kNone, kNone});
  members_[slot] = Member{position, tag};
  Group& group = groups_[ProbeGroup(hash)];
  if (group.count == 0) {
    group = Group{hash, position, 1};
  } else {
    entries_[position].next = group.head;
    entries_[group.head].prev = position;
    group.head = position;
    ++group.count;
  }
  return true;
}

bool IdsByHash::Remove(uint64_t hash, const Common::Guid& id) noexcept {
  if (members_.empty()) return false;
  const size_t slot = ProbeMember(hash, id, MemberTag(hash, id));
  const uint32_t position = members_[slot].position;
  if (position == kNone) return false;
  const Entry removed = entries_[position];
  const size_t group_slot = ProbeGroup(hash);
  Group& group = groups_[group_slot];
  if (removed.prev != kNone) {
    entries_[removed.prev].next = removed.next;
  } else {
    group.head = removed.next;
  }
  if (removed.next != kNone) entries_[removed.next].prev = removed.prev;
  if (--group.count == 0) EraseGroup(group_slot);
  EraseMember(slot);
  // The last entry moves into the hole: its slot, its neighbours and its list's head follow it.
  const uint32_t last = static_cast<uint32_t>(entries_.size() - 1);
  if (position != last) {
    const Entry& moved = entries_[last];
    const size_t mask = members_.size() - 1;
    size_t at = MemberTag(moved.hash, moved.id) & mask;
    while (members_[at].position != last) at = (at + 1) & mask;
    members_[at].position = position;
    if (moved.prev != kNone) {
      entries_[moved.prev].next = position;
    } else {
      groups_[ProbeGroup(moved.hash)].head = position;
    }
    if (moved.next != kNone) entries_[moved.next].prev = position;
    entries_[position] = moved;
  }
  entries_.pop_back();
  return true;
}

// The slot is free now; slots after it whose probe run passes it move back, so that every run
// stays unbroken.
void IdsByHash::EraseMember(size_t slot) noexcept {
  const size_t mask = members_.size() - 1;
  size_t hole = slot;
  for (size_t next = (hole + 1) & mask; members_[next].position != kNone; next = (next + 1) & mask) {
    const size_t home = members_[next].tag & mask;
    // The slot may fill the hole when its home does not lie cyclically in (hole, next].
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    members_[hole] = members_[next];
    hole = next;
  }
  members_[hole].position = kNone;
}

void IdsByHash::EraseGroup(size_t slot) noexcept {
  const size_t mask = groups_.size() - 1;
  size_t hole = slot;
  for (size_t next = (hole + 1) & mask; groups_[next].count != 0; next = (next + 1) & mask) {
    const size_t home = GroupHome(groups_[next].hash) & mask;
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    groups_[hole] = groups_[next];
    hole = next;
  }
  groups_[hole].count = 0;
}

// Both tables are at most five eighths full (there are never more hashes than entries), so probe
// runs stay short. Built apart and swapped in: a failure leaves the old ones.
void IdsByHash::Reserve(size_t entries) {
  if (entries * 8 <= members_.size() * 5) return;
  if (entries >= kNone - 1) throw std::length_error("too many index entries");
  size_t size = std::max<size_t>(members_.size() * 2, 16);
  while (entries * 8 > size * 5) size *= 2;
  std::vector<Member> members(size, Member{kNone, 0});
  std::vector<Group> groups(size, Group{0, kNone, 0});
  entries_.reserve(size * 5 / 8);
  const size_t mask = size - 1;
  for (const Member& member : members_) {
    if (member.position == kNone) continue;
    size_t slot = member.tag & mask;
    while (members[slot].position != kNone) slot = (slot + 1) & mask;
    members[slot] = member;
  }
  for (const Group& group : groups_) {
    if (group.count == 0) continue;
    size_t slot = GroupHome(group.hash) & mask;
    while (groups[slot].count != 0) slot = (slot + 1) & mask;
    groups[slot] = group;
  }
  members_.swap(members);
  groups_.swap(groups);
}

}  // namespace Dml
