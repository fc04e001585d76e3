// A source that answers report requests only (such as the view of a transaction in progress).
#ifndef VELRUN_DML_INFORMATION_DESK_H_
#define VELRUN_DML_INFORMATION_DESK_H_

#include <memory>

#include "async/action.h"
#include "dml/readers.h"
#include "dml/view_spec.h"

namespace Dml {

class InformationDesk : public Common::NonCopyable {
 public:
  virtual std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader,
                                             Async::ActionHandler& handler) = 0;
};

}  // namespace Dml

#endif  // VELRUN_DML_INFORMATION_DESK_H_
