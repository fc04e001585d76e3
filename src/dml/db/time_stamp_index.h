// Dml::TimeStampIndex: the ids of an in-memory store's objects in the order an ascending sort by
// "DmlTimeStamp" alone gives them: objects without the stamp first, in id order, then by stamp,
// ties in id order. A read sorted so walks it from the start and stops at its page instead of
// testing and sorting every object. A stamp that is not a plain SQWord (another type, or traits)
// orders in ways the index does not follow: while the store holds one, the index is not usable.
#ifndef VELRUN_DML_DB_TIME_STAMP_INDEX_H_
#define VELRUN_DML_DB_TIME_STAMP_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>

#include "common/guid.h"
#include "por/view.h"

namespace Dml {

class TimeStampIndex {
 public:
  // Never throw: an entry that cannot be added leaves the index unusable until Rebuild.
  void Add(const Common::Guid& id, const Por::View::Unit& object) noexcept;
  void Remove(const Common::Guid& id, const Por::View::Unit& object) noexcept;
  // Remove(id, before) then Add(id, after), moving the entry when both carry a plain stamp.
  void Replace(const Common::Guid& id, const Por::View::Unit& before, const Por::View::Unit& after) noexcept;
  void Clear() noexcept;

  bool IsUsable() const { return !lost_ && odd_ == 0; }
  bool IsLost() const { return lost_; }
  // Starts over from `for_each`, which calls its argument with each (id, object) of the store.
  template <class ForEach>
  void Rebuild(ForEach&& for_each) noexcept {
    Clear();
    for_each([this](const Common::Guid& id, const Por::View::Unit& object) { Add(id, object); });
  }

  // A pattern whose top-level "DmlTimeStamp" carries one trait, "Greater" over an SQWord, admits
  // only objects stamped after that value: true with the value in `stamp`.
  static bool FindLowerBound(const Por::View::Unit& pattern, int64_t& stamp);

  // Calls `visit(id)` in the index's order until it returns false; with `after`, only for the
  // objects stamped after `*after`.
  template <class Visit>
  void Walk(const int64_t* after, Visit&& visit) const {
    auto from = stamped_.begin();
    if (after != nullptr) {
      if (*after == INT64_MAX) return;
      from = stamped_.lower_bound({*after + 1, Common::Guid()});
    } else {
      for (const Common::Guid& id : unstamped_) {
        if (!visit(id)) return;
      }
    }
    for (auto entry = from; entry != stamped_.end(); ++entry) {
      if (!visit(entry->second)) return;
    }
  }

 private:
  enum class Kind { kNone, kStamp, kOdd };
  static Kind Read(const Por::View::Unit& object, int64_t& stamp);
  void Change(const Common::Guid& id, const Por::View::Unit& object, bool add) noexcept;

  std::set<Common::Guid> unstamped_;
  std::set<std::pair<int64_t, Common::Guid>> stamped_;
  size_t odd_ = 0;  // objects whose stamp the index cannot order
  bool lost_ = false;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_TIME_STAMP_INDEX_H_
