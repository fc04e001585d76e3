// Delete by pattern: counts the matching objects once, caps the count by the request's limit, then
// registers one DeleteByPattern operation per page of at most 100 objects (in ascending
// "DmlTimeStamp" order unless the request's options say otherwise); the registry carries them out.
// Pages in stamp order read their objects first and start after the largest stamp the page before
// read, so the whole run reads each object about once. Such pages may also go several at a time:
// one read, then one BatchOperation of their DeleteByPattern operations, which a local store
// commits once (on a file, the pages' shared index pages are then written once, not per page), and
// such runs keep a file store's widened page cache from one batch to the next (LongWriteScope).
#ifndef VELRUN_DML_CLIENT_OPERATIONS_DELETE_BY_PATTERN_H_
#define VELRUN_DML_CLIENT_OPERATIONS_DELETE_BY_PATTERN_H_

#include <cstdint>
#include <memory>

#include "async/action.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Dml {

class ProgressCallback : public Common::NonCopyable {
 public:
  virtual ~ProgressCallback() = default;
  virtual void OnProgress(uint32_t deleted_so_far) = 0;
};

namespace DeleteByPattern {

constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
constexpr uint32_t kPageSize = 100;
// Pages of a local database's first registration: 1,000 objects a commit, and up to 10,000 later.
constexpr uint32_t kLocalPagesPerRegistration = 10;
// A run of several pages at once doubles its registrations up to this many times the first.
constexpr uint32_t kRegistrationGrowth = 10;

// What a run needs of its request. Throws 0xFA000A for a "LimitOptions" that is not a DWord.
struct State {
  explicit State(const ViewSpec& request);

  // The request with its limit (when it has one) and, when ascending, the ascending
  // "DmlTimeStamp" sort.
  ViewSpec MakeViewSpec(Por::Construction::UnitFactory& factory) const;

  UnitPtr pattern;
  UnitPtr options;
  uint32_t limit = kNoLimit;
  bool ascending_by_time_stamp = true;
  uint32_t page_size = kPageSize;
  std::shared_ptr<ProgressCallback> progress_callback;
};

// Runs the deletion; `handler` receives its one result (the number deleted is not reported). The
// services are not owned: the caller keeps them, and the returned job, until `handler` has been
// called. Pages registered before a failure stay applied. Pages in stamp order go
// `pages_per_registration` at a time, then more (kRegistrationGrowth); a remote service gets one page
// per request, as it expects.
std::shared_ptr<Async::Job> Run(const ViewSpec& request, PostOffice& office, ObjectRegistry& registry,
                                Por::Construction::UnitFactory& factory, Async::ActionHandler& handler,
                                uint32_t pages_per_registration = 1);

}  // namespace DeleteByPattern
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_OPERATIONS_DELETE_BY_PATTERN_H_
