// Dml::KeyValueIndex: the objects of an in-memory store by the value they hold at a few property
// paths, the paths of the keys and plain values that reads look up (FindKeyLookups,
// FindValueLookups). A path is indexed from the first read that looks a value up there; from then
// on every change of the store keeps it in step. A path of element look-ups ("Parents" of items
// that include a key) is indexed apart, with an entry per element of the array there. The entries
// go by a hash of the value alone (Por::Util::HashValue), so an id found is only a candidate: the
// read still tests its pattern on the object. Each path is an IdsByHash: adding, removing or
// asking for one entry, and counting a value's holders, cost a probe whether the value is held by
// one object or by half the store, and a path's first fill is one pass over the objects.
#ifndef VELRUN_DML_DB_KEY_VALUE_INDEX_H_
#define VELRUN_DML_DB_KEY_VALUE_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/guid.h"
#include "common/text.h"
#include "dml/client/options/key_lookups.h"
#include "dml/db/ids_by_hash.h"
#include "por/view.h"

namespace Dml {

class KeyValueIndex {
 public:
  // At most this many paths are indexed; reads by other paths test every object.
  static constexpr size_t kMaxPaths = 8;

  // Never throw: an entry that cannot be added drops every path (each is indexed again by a later
  // read).
  void Add(const Common::Guid& id, const Por::View::Unit& object) noexcept;
  void Remove(const Common::Guid& id, const Por::View::Unit& object) noexcept;
  void Clear() noexcept { paths_.clear(); }
  bool Empty() const { return paths_.empty(); }

  // Indexes the look-up's path, when it is not and room is left, from every object (`for_each` as
  // for FindCandidates); whether it did.
  template <class ForEach>
  bool EnsureIndexed(const KeyLookup& lookup, ForEach&& for_each) {
    if (FindPath(lookup.path, lookup.element) != nullptr || paths_.size() >= kMaxPaths) return false;
    if (!AddPath(lookup.path, lookup.element)) return false;
    Fill(paths_.back(), for_each);
    return true;
  }

  // For a store that fills a path from its own rows (each entry's object may hold only the value
  // at the path): whether the look-up's path is indexed, a new empty path for it (false when no
  // room is left or it cannot be added), an entry added to it, and its candidates (as
  // FindCandidates, for an indexed path).
  bool Indexes(const KeyLookup& lookup) { return FindPath(lookup.path, lookup.element) != nullptr; }
  bool BeginPath(const KeyLookup& lookup) noexcept {
    return paths_.size() < kMaxPaths && AddPath(lookup.path, lookup.element);
  }
  void AddToPath(const KeyLookup& lookup, const Common::Guid& id, const Por::View::Unit& object) noexcept {
    if (PathIndex* index = FindPath(lookup.path, lookup.element)) Change(*index, id, object, true);
  }
  // Moves `from`'s path of the look-up here, when it is not indexed here yet and room is left.
  bool TakePath(KeyValueIndex& from, const KeyLookup& lookup) noexcept {
    PathIndex* source = from.FindPath(lookup.path, lookup.element);
    if (source == nullptr || paths_.size() >= kMaxPaths || Indexes(lookup)) return false;
    try {
      paths_.push_back(std::move(*source));
    } catch (...) {
      return false;
    }
    return true;
  }
  // Leaves out of `ids` those that the indexed paths of `lookups` show lacking the look-up's value
  // (no entry of its hash); a path not indexed leaves out none. Each value is hashed once. `skip`
  // (one of `lookups`, the one that found the candidates) is held by all of them and not asked.
  void KeepPossibleHolders(const std::vector<KeyLookup>& lookups, std::vector<Common::Guid>& ids,
                           const KeyLookup* skip = nullptr);
  // A look-up without a value (FindAlternativeLookups) finds every holder of the path.
  bool FindIndexed(const KeyLookup& lookup, std::vector<Common::Guid>& ids, size_t most = SIZE_MAX) {
    PathIndex* index = FindPath(lookup.path, lookup.element);
    if (index == nullptr || lookup.value != nullptr) return index != nullptr && Collect(*index, *lookup.value, ids, most);
    if (ids.size() > most || index->ids.size() > most - ids.size()) return false;
    ids.reserve(ids.size() + index->ids.size());
    index->ids.ForEachEntry([&ids](const Common::Guid& id) { ids.push_back(id); });
    return true;
  }

  // The candidates of the first look-up whose path is indexed, indexing the first one's path when
  // none is and room is left; `for_each` calls its argument with each (id, object) of the store.
  // False when no look-up can be served, or when it finds more than `most` (`ids` is then empty):
  // the read must find its objects another way. `used`, when given, is set to the look-up asked.
  template <class ForEach>
  bool FindCandidates(const std::vector<KeyLookup>& lookups, ForEach&& for_each, std::vector<Common::Guid>& ids,
                      size_t most = SIZE_MAX, const KeyLookup** used = nullptr) {
    for (const KeyLookup& lookup : lookups) {
      if (PathIndex* index = FindPath(lookup.path, lookup.element)) {
        if (used != nullptr) *used = &lookup;
        return Collect(*index, *lookup.value, ids, most);
      }
    }
    if (lookups.empty() || paths_.size() >= kMaxPaths) return false;
    if (!AddPath(lookups.front().path, lookups.front().element)) return false;
    Fill(paths_.back(), for_each);
    if (paths_.empty()) return false;  // lost while being built
    if (used != nullptr) *used = &lookups.front();
    return Collect(paths_.back(), *lookups.front().value, ids, most);
  }

 private:
  struct PathIndex {
    Common::WString path;
    bool elements;  // an entry per element of an array at the path
    IdsByHash ids;  // HashValue of the unit at the path, and the id
  };

  using Entries = std::vector<std::pair<uint64_t, Common::Guid>>;

  // A new path's entries from every object: one pass that hashes each object's value into a list,
  // then one bulk add. A failure drops every path (`index` with them).
  template <class ForEach>
  void Fill(PathIndex& index, ForEach&& for_each) noexcept {
    try {
      Entries entries;
      for_each([&](const Common::Guid& id, const Por::View::Unit& object) { AppendEntries(index, id, object, entries); });
      index.ids.AddAll(entries);
    } catch (...) {
      paths_.clear();
    }
  }
  // Appends the object's entries of the path: its value's hash, or one per element.
  static void AppendEntries(const PathIndex& index, const Common::Guid& id, const Por::View::Unit& object,
                            Entries& entries);

  PathIndex* FindPath(const Common::WString& path, bool elements);
  bool AddPath(const Common::WString& path, bool elements) noexcept;
  static bool Collect(const PathIndex& index, const Por::View::Unit& value, std::vector<Common::Guid>& ids, size_t most);
  // Adds or removes the object's entry; a failure drops every path (`index` with them).
  void Change(PathIndex& index, const Common::Guid& id, const Por::View::Unit& object, bool add) noexcept;
  void ChangeAll(const Common::Guid& id, const Por::View::Unit& object, bool add) noexcept;

  std::vector<PathIndex> paths_;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_KEY_VALUE_INDEX_H_
