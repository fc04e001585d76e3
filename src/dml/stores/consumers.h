// Consumers for reads that want one result rather than a stream: the sum of the counter objects of
// several counts, and the first object of a read.
#ifndef VELRUN_DML_STORES_CONSUMERS_H_
#define VELRUN_DML_STORES_CONSUMERS_H_

#include <memory>

#include "dml/stores/object_store.h"
#include "por/unit_factory.h"

namespace Dml {

// The first counter object is copied into `result`; each later one adds its "CounterValue" to the
// result's (an unsigned 32-bit sum that wraps), whose "Nil" traits go. Everything else of the first
// object stays. A later object while the result has no "CounterValue" throws 0xFA0016.
class CountObjectsConsumer : public ObjectConsumer {
 public:
  // Both must outlive the consumer.
  CountObjectsConsumer(std::shared_ptr<Por::Construction::Unit>& result, Por::Construction::UnitFactory& factory)
      : result_(result), factory_(factory) {}

  void Consume(const ObjectPtr& object) override;
  void AddCounter(const Por::View::Unit& object);

 private:
  std::shared_ptr<Por::Construction::Unit>& result_;
  Por::Construction::UnitFactory& factory_;
};

// Keeps the first object it is given.
class SingleObjectConsumer : public ObjectConsumer {
 public:
  void Consume(const ObjectPtr& object) override {
    if (object_ == nullptr) object_ = object;
  }
  // Empty when nothing was delivered.
  ObjectPtr GetObject() const { return object_; }

 private:
  ObjectPtr object_;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_CONSUMERS_H_
