// The core records of a core dispatcher as the dispatching objects see them: a collection that finds
// the one core for a request (or the default core) and visits every core, and the consumers of such
// visits.
#ifndef VELRUN_DML_SERVER_CORE_RECORDS_H_
#define VELRUN_DML_SERVER_CORE_RECORDS_H_

#include <functional>
#include <memory>

#include "dml/server/core_matchers.h"
#include "dml/server/core_record.h"

namespace Dml {

class CoreRecordConsumer : public Common::NonCopyable {
 public:
  virtual ~CoreRecordConsumer() = default;
  virtual void OnCoreRecord(const std::shared_ptr<CoreRecord>& record) = 0;
};

class CoreRecordCollection : public Common::NonCopyable {
 public:
  virtual ~CoreRecordCollection() = default;
  // The one record the matcher accepts ("migration-source" cores are never chosen), else the
  // default core. Throws 0xFC0026 when two records match, 0xFC0001 when there is no default core.
  virtual std::shared_ptr<CoreRecord> FindCore(const std::shared_ptr<CoreMatcher>& matcher) = 0;
  // Every record of a snapshot, in id order; an exception of the consumer ends the visit.
  virtual void ForEach(CoreRecordConsumer& consumer) = 0;
};

class CoreRecordAction : public CoreRecordConsumer {
 public:
  explicit CoreRecordAction(std::function<void(const std::shared_ptr<CoreRecord>&)> action)
      : action_(std::move(action)) {}
  void OnCoreRecord(const std::shared_ptr<CoreRecord>& record) override { action_(record); }

 private:
  const std::function<void(const std::shared_ptr<CoreRecord>&)> action_;
};

// Remembers the one record the matcher accepts; a second one throws 0xFC0026.
class CoreRecordFinder : public CoreRecordConsumer {
 public:
  explicit CoreRecordFinder(std::shared_ptr<CoreMatcher> matcher) : matcher_(std::move(matcher)) {}
  void OnCoreRecord(const std::shared_ptr<CoreRecord>& record) override;
  const std::shared_ptr<CoreRecord>& Found() const { return found_; }

 private:
  const std::shared_ptr<CoreMatcher> matcher_;
  std::shared_ptr<CoreRecord> found_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_CORE_RECORDS_H_
