// A recipient of dialect 0 that answers as the version-2 store's tuple indexer: predicate and subject
// ids from its own maps (an unknown predicate gets the next id, as the store indexes it on demand),
// native numbers, value keys hashed with the store's "murmur", and text predicates ordered on first
// use. Its maps are filled before use and only read afterwards, so translations may share it.
#ifndef VELRUN_TESTS_DML_SQL_TEST_RECIPIENT_H_
#define VELRUN_TESTS_DML_SQL_TEST_RECIPIENT_H_

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "data/sqlite/murmur.h"
#include "dml/sql/query_recipient.h"
#include "dml/sql/tuple_query.h"

namespace DmlTest {

class IndexerRecipient : public Dml::SqlQueryRecipient {
 public:
  explicit IndexerRecipient(const std::string& prefix = std::string(), bool native = true, bool keys = true)
      : Dml::SqlQueryRecipient(Dml::TableNamesV2(prefix)), native_(native), keys_(keys) {}

  // Ids given before translations start.
  void SetPredicate(const std::string& predicate, int32_t id) { predicates_[predicate] = id; }
  void SetSubject(const Common::Guid& subject, int32_t id) { subjects_[subject] = id; }

  int32_t LookupPredicate(const std::string& predicate) override {
    if (predicate.empty()) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = predicates_.find(predicate);
    if (it != predicates_.end()) return it->second;
    int32_t id = static_cast<int32_t>(1000 + predicates_.size());
    predicates_.emplace(predicate, id);
    return id;
  }
  int32_t LookupSubject(const Common::Guid& subject) override {
    if (subject.IsNull()) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = subjects_.find(subject);
    return it == subjects_.end() ? 0 : it->second;
  }
  bool StoresNativeNumbers() const override { return native_; }
  bool UsesValueKeys() const override { return keys_; }
  uint32_t Hash(const char* bytes, int length) const override {
    return static_cast<uint32_t>(Data::Sqlite::Murmur3Hash(bytes, static_cast<size_t>(length)));
  }
  bool PrepareOrderedPredicate(int value_type, const std::string& predicate) override {
    if (predicate.empty()) return false;
    if (!Dml::Tuples::IsTextType(value_type)) return true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ordered_.insert(predicate);
    }
    return LookupPredicate(predicate) != 0;
  }

  std::set<std::string> Ordered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ordered_;
  }

 private:
  bool native_;
  bool keys_;
  std::mutex mutex_;
  std::map<std::string, int32_t> predicates_;
  std::map<Common::Guid, int32_t> subjects_;
  std::set<std::string> ordered_;
};

}  // namespace DmlTest

#endif  // VELRUN_TESTS_DML_SQL_TEST_RECIPIENT_H_
