// Dml::CachingRules: what the write-back caching store keeps in memory and what it does with a
// record when its transaction commits. Dml::StaticCachingRules answers the same for every object but
// the cacheable test, which matches the object against a pattern.
#ifndef VELRUN_DML_STORES_CACHING_RULES_H_
#define VELRUN_DML_STORES_CACHING_RULES_H_

#include <cstdint>
#include <memory>

#include "dml/stores/object_store.h"

namespace Dml {

class CachingRules : public Common::NonCopyable {
 public:
  virtual ~CachingRules() = default;
  // The capacity of the store cache's bounded part.
  virtual uint32_t GetLimitedCapacity() const = 0;
  // Whether the caching store handles the object in its caches.
  virtual bool IsCacheable(const Por::View::Unit& object) const = 0;
  // Whether a changed record of the object is written to the store below at commit.
  virtual bool IsWrittenBack(const Por::View::Unit& object) const = 0;
  // Whether the record leaves the store cache's unbounded part after the commit (for its bounded
  // part).
  virtual bool IsReleasedAfterCommit(const Por::View::Unit& object) const = 0;
};

class StaticCachingRules : public CachingRules {
 public:
  enum Flags : uint32_t {
    kWrittenBack = 1,
    kReleasedAfterCommit = 2,
  };

  // Other bits of `flags` are ignored. An empty pattern pointer throws 0xFC0034 "Invalid argument.".
  StaticCachingRules(uint32_t capacity, ObjectPtr pattern, uint32_t flags);

  uint32_t GetLimitedCapacity() const override { return capacity_; }
  bool IsCacheable(const Por::View::Unit& object) const override;
  bool IsWrittenBack(const Por::View::Unit&) const override { return written_back_; }
  bool IsReleasedAfterCommit(const Por::View::Unit&) const override { return released_after_commit_; }

 private:
  const uint32_t capacity_;
  const ObjectPtr pattern_;
  const bool written_back_;
  const bool released_after_commit_;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_CACHING_RULES_H_
