// Dml::DataView: a view that a core's data gateway drives, each step once and after the previous
// one completed: Lock takes the core's commit gateway, Collect reads the snapshot from the static
// content reader, Present releases the gateway and hands the caller the snapshot (and, for a
// subscription, the dynamic content reader).
#ifndef VELRUN_DML_DATA_VIEW_H_
#define VELRUN_DML_DATA_VIEW_H_

#include <memory>

#include "async/gateway.h"
#include "dml/content_reader.h"

namespace Dml {

class DataView : public Common::NonCopyable {
 public:
  virtual std::shared_ptr<Async::Job> Lock(Async::Gateway& gateway, Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> Collect(std::unique_ptr<ContentReader> reader,
                                              Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> Present(std::unique_ptr<ContentReader> reader,
                                              Async::ActionHandler& handler) = 0;
};

}  // namespace Dml

#endif  // VELRUN_DML_DATA_VIEW_H_
