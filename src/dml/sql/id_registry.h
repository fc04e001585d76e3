// Dml::IndexedPredicateRegistry: the in-memory copy of a version-2 store's id tables and predicate
// index lists. It maps subject GUIDs and predicates to the integer ids of the tuple tables and
// back, hands out new ids, and says whether a predicate is indexed (its tuples are also kept in the
// numeric or string table) or ordered (kept in the string table for ordering).
//
// Ids are positive; 0 means unknown. New ids continue after the highest id registered so far,
// whether loaded or handed out, so no id is used twice, removed ones included.
//
// Predicates are interned through the dictionary given at construction (a predicate text is the
// flat form's, Por::Flat::RenderedPredicate); the dictionary must outlive the registry.
//
// Not thread-safe: the owning store serialises every use.
#ifndef VELRUN_DML_SQL_ID_REGISTRY_H_
#define VELRUN_DML_SQL_ID_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

#include "common/guid.h"
#include "common/types.h"
#include "data/database.h"
#include "por/flat/predicate_dictionary.h"
#include "por/flat/tuple.h"

namespace Dml {

class IndexedPredicateRegistry : public Common::NonCopyable {
 public:
  explicit IndexedPredicateRegistry(Por::Flat::PredicateDictionary& dictionary);

  // Fills the sets and the id maps from the store's tables; the store provides it.
  virtual void Load(Data::Connection& connection) = 0;

  Por::Flat::PredicateDictionary& Dictionary() const { return dictionary_; }

  // Adds the pair unless the GUID is known (its first id stays); the id then names that GUID.
  void RegisterSubject(int32_t id, const Common::Guid& subject);
  // Interns the text first: a text that is no predicate throws the dictionary's 0xFA0001.
  void RegisterPredicate(int32_t id, const std::string& predicate);
  // The highest id plus one, registered for the subject or predicate.
  int32_t NewSubject(const Common::Guid& subject);
  int32_t NewPredicate(const std::string& predicate);

  // 0 when unknown.
  int32_t FindSubjectId(const Common::Guid& subject) const;
  // The predicate's id (0 when unknown) and whether its text is in the indexed and ordered sets;
  // for a registered predicate the marks are kept with its id until a set changes.
  struct PredicateMarks {
    int32_t id = 0;
    bool indexed = false;
    bool ordered = false;
  };
  PredicateMarks FindPredicate(const Por::Flat::TuplePredicate& predicate) const;
  int32_t FindPredicateId(const Por::Flat::TuplePredicate& predicate) const;
  // The text is looked up without being interned; a text that is no predicate throws 0xFA0001.
  int32_t FindPredicateId(const std::string& predicate) const;
  // Null when unknown.
  const Common::Guid* FindSubjectById(int32_t id) const;
  const Por::Flat::CompliedPredicate* FindPredicateById(int32_t id) const;

  // Forgets a known subject's id and the subject; nothing for an unknown one. Its id is not reused.
  void RemoveSubject(const Common::Guid& subject);
  // Calls `f` with every registered subject, in no particular order.
  template <class F>
  void ForEachSubject(F&& f) const {
    for (const auto& entry : subjects_) f(entry.second);
  }
  size_t SubjectCount() const { return subjects_.size(); }
  // Calls `f` with the id and the predicate of every registered predicate, in no particular order.
  template <class F>
  void ForEachPredicate(F&& f) const {
    for (const auto& entry : predicates_) f(entry.first, *entry.second);
  }

  // Forgets the predicate of a known id (it stays in the dictionary); its id is not reused.
  void RemovePredicate(int32_t id);

  const Por::Flat::CompliedPredicate& InternPredicate(const std::string& predicate);

  bool ContainsIndexed(const std::string& predicate) const { return indexed_.count(predicate) != 0; }
  void AddIndexed(const std::string& predicate) { MarksChanged(indexed_.insert(predicate).second); }
  bool ContainsOrdered(const std::string& predicate) const { return ordered_.count(predicate) != 0; }
  void AddOrdered(const std::string& predicate) { MarksChanged(ordered_.insert(predicate).second); }
  void RemoveIndexed(const std::string& predicate) { MarksChanged(indexed_.erase(predicate) != 0); }
  void RemoveOrdered(const std::string& predicate) { MarksChanged(ordered_.erase(predicate) != 0); }
  // Whether the text of the tuple's predicate is in the indexed or the ordered set.
  bool IsIndexed(const Por::Flat::Tuple& tuple) const;
  bool IsOrdered(const Por::Flat::Tuple& tuple) const;

  int32_t HighestSubjectId() const { return highest_subject_; }
  int32_t HighestPredicateId() const { return highest_predicate_; }

 private:
  struct GuidHash {
    size_t operator()(const Common::Guid& guid) const;
  };
  // A registered predicate's id and its marks as of `marks_version` (0: never looked up).
  struct PredicateEntry {
    explicit PredicateEntry(int32_t predicate_id) : id(predicate_id) {}
    int32_t id;
    mutable uint32_t marks_version = 0;
    mutable bool indexed = false;
    mutable bool ordered = false;
  };
  using PredicateIds = std::unordered_map<const Por::Flat::TuplePredicate*, PredicateEntry,
                                          Por::Flat::PredicateHasher, Por::Flat::PredicateEquality>;

  bool Contains(const std::set<std::string>& set, const Por::Flat::Tuple& tuple) const;
  void MarksChanged(bool changed) { marks_version_ += changed ? 1 : 0; }

  Por::Flat::PredicateDictionary& dictionary_;
  std::set<std::string> indexed_;
  std::set<std::string> ordered_;
  uint32_t marks_version_ = 1;  // counts the changes of the two sets
  int32_t highest_subject_ = 0;
  std::unordered_map<Common::Guid, int32_t, GuidHash> subject_ids_;
  std::unordered_map<int32_t, Common::Guid> subjects_;
  int32_t highest_predicate_ = 0;
  PredicateIds predicate_ids_;
  std::unordered_map<int32_t, const Por::Flat::CompliedPredicate*> predicates_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SQL_ID_REGISTRY_H_
