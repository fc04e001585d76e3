// The request faces of Dml: a post office answers view requests (Report, Subscribe), a subscription
// is an open dynamic view, an object registry (the object editor) writes, and a post-office registry
// makes a post office responsible for a zone of objects. Every operation takes its handler last,
// completes it exactly once and returns a job, empty when it completed inside the call. Readers and
// out slots must stay valid until the handler has been called.
#ifndef VELRUN_DML_POST_OFFICE_H_
#define VELRUN_DML_POST_OFFICE_H_

#include <cstdint>
#include <memory>

#include "async/action.h"
#include "dml/readers.h"
#include "dml/view_spec.h"

namespace Dml {

using UnitPtr = std::shared_ptr<const Por::View::Unit>;

class Subscription : public Common::NonCopyable {
 public:
  // Hands the reader every change since the previous read; waits for the next change when there is
  // none. One read at a time.
  virtual std::shared_ptr<Async::Job> Read(SubscriptionReader& reader, Async::ActionHandler& handler) = 0;
};

class PostOffice : public Common::NonCopyable {
 public:
  // Reports the objects that match to `initial`, then puts the subscription into `out` (on
  // success only; on failure `out` keeps what it held).
  virtual std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial,
                                                std::unique_ptr<Subscription>& out,
                                                Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader,
                                             Async::ActionHandler& handler) = 0;
};

// The units are shared and kept until the write has completed.
class ObjectRegistry : public Common::NonCopyable {
 public:
  // Stores a new object, or carries out an operation definition.
  virtual std::shared_ptr<Async::Job> Register(const UnitPtr& object, Async::ActionHandler& handler) = 0;
  // Applies the packed diff `patch` to the object `pattern` names.
  virtual std::shared_ptr<Async::Job> Update(const UnitPtr& pattern, const UnitPtr& patch,
                                             Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> Unregister(const UnitPtr& pattern, Async::ActionHandler& handler) = 0;
};

class PostOfficeRegistry : public Common::NonCopyable {
 public:
  // `office` must stay alive until its Unregister has completed; `id` receives the registration id
  // before the handler is called.
  virtual std::shared_ptr<Async::Job> Register(const ViewSpec& zone, PostOffice& office, uint32_t& id,
                                               Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& handler) = 0;
};

}  // namespace Dml

#endif  // VELRUN_DML_POST_OFFICE_H_
