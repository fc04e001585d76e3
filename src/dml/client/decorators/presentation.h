// How a view presents changes to a subscription reader: the presentation settings of a request
// (pattern, the core's unit factory, whether full objects are asked for) make, per read, an endpoint
// that turns each Dml::Message into OnCreated, OnUpdated or OnDeleted (their shared forms: the
// message's own units, never copied). The compact endpoint hands over the object's key and a packed
// diff; the raw one ("FullObjectNotifications") the full objects. An exception of the reader (or
// of the key or the diff) is traced at level 4 as 0xFC0022 and the next message is delivered.
#ifndef VELRUN_DML_CLIENT_DECORATORS_PRESENTATION_H_
#define VELRUN_DML_CLIENT_DECORATORS_PRESENTATION_H_

#include <memory>

#include "async/object_queue.h"
#include "dml/message.h"
#include "dml/readers.h"
#include "dml/view_spec.h"
#include "por/unit_factory.h"

namespace Dml {

class PresentationEndpoint : public Async::ObjectConsumer<Message> {
 public:
  // The reader is borrowed; the factory must outlive the endpoint.
  PresentationEndpoint(SubscriptionReader& reader, std::shared_ptr<const Por::View::Unit> pattern,
                       Por::Construction::UnitFactory& factory)
      : reader_(reader), pattern_(std::move(pattern)), factory_(factory) {}

  // Always false.
  bool Consume(const Message& message) override;

 protected:
  virtual void PresentCreated(const Message& message);
  // OnUpdated(key of before, packed diff before -> after).
  virtual void PresentUpdated(const Message& message);
  // OnDeleted(key of before).
  virtual void PresentDeleted(const Message& message);

  SubscriptionReader& GetReader() const { return reader_; }

 private:
  void TraceFailure(const Message& message, const Common::Error* caught) const;

  SubscriptionReader& reader_;
  const std::shared_ptr<const Por::View::Unit> pattern_;
  Por::Construction::UnitFactory& factory_;
};

// OnUpdated(before, after) and OnDeleted(before).
class RawPresentationEndpoint : public PresentationEndpoint {
 public:
  using PresentationEndpoint::PresentationEndpoint;

 protected:
  void PresentUpdated(const Message& message) override;
  void PresentDeleted(const Message& message) override;
};

class PresentationSettings {
 public:
  // Full objects when the options carry "FullObjectNotifications" true.
  PresentationSettings(const ViewSpec& view, Por::Construction::UnitFactory& factory);

  std::unique_ptr<PresentationEndpoint> MakeEndpoint(SubscriptionReader& reader) const;
  bool IsFullObjects() const { return full_objects_; }
  Por::Construction::UnitFactory& GetFactory() const { return *factory_; }

 private:
  std::shared_ptr<const Por::View::Unit> pattern_;
  Por::Construction::UnitFactory* factory_;
  bool full_objects_;
};

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_DECORATORS_PRESENTATION_H_
