// Dml::CommonTriggerProcessor: runs a commit's triggers in waves. The first wave offers the
// committed changes; each later wave offers exactly what the triggers of the previous one wrote
// (recorded per object by a tracing transaction over the committing one); a tenth wave that still
// writes fails the commit with 0xFC0019. The messages of one wave reach the triggers one after
// another, since their writes and reads share one store transaction.
#ifndef VELRUN_DML_SERVER_TRIGGER_WAVES_H_
#define VELRUN_DML_SERVER_TRIGGER_WAVES_H_

#include <memory>

#include "dml/triggers.h"
#include "por/unit_factory.h"

namespace Dml {

class CommonTriggerProcessor : public TriggerProcessor {
 public:
  static constexpr uint32_t kMaxWaves = 10;

  // Both borrowed.
  CommonTriggerProcessor(TriggerCollection& collection, Por::Construction::UnitFactory& factory)
      : collection_(collection), factory_(factory) {}
  std::shared_ptr<Async::Job> ProcessModifications(Async::SyncObjectReader<Message>& changes,
                                                   ObjectStoreTransaction& transaction,
                                                   Async::ActionHandler& handler) override;

 private:
  TriggerCollection& collection_;
  Por::Construction::UnitFactory& factory_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_TRIGGER_WAVES_H_
