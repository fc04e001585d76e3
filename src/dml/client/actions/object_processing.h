// Read-then-act: reports the objects that match a view, hands each to a processor's Found, one
// after another, and calls its NotFound once when the report delivered nothing.
#ifndef VELRUN_DML_CLIENT_ACTIONS_OBJECT_PROCESSING_H_
#define VELRUN_DML_CLIENT_ACTIONS_OBJECT_PROCESSING_H_

#include <memory>

#include "async/action.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Dml {

class ObjectProcessor : public Common::NonCopyable {
 public:
  virtual ~ObjectProcessor() = default;
  virtual std::shared_ptr<Async::Job> Found(const UnitPtr& object, Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> NotFound(Async::ActionHandler& handler) = 0;
};

namespace ObjectProcessing {

// The caller keeps the returned job alive until `handler` has been called; `office` and `factory`
// must outlive it.
std::shared_ptr<Async::Job> ProcessObjects(const ViewSpec& view, PostOffice& office,
                                           std::shared_ptr<ObjectProcessor> processor,
                                           Por::Construction::UnitFactory& factory, Async::ActionHandler& handler);
// Over the one object whose key is `key`.
std::shared_ptr<Async::Job> ProcessObjectByKey(const Por::View::Unit& key, PostOffice& office,
                                               std::shared_ptr<ObjectProcessor> processor,
                                               Por::Construction::UnitFactory& factory, Async::ActionHandler& handler);

}  // namespace ObjectProcessing
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_ACTIONS_OBJECT_PROCESSING_H_
