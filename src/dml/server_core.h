// Dml::ServerCore: what serves Dml requests locally (one core, or the dispatcher over all cores):
// it makes the faces callers use. Dml::ServiceAccessor: a set of such faces kept together.
#ifndef VELRUN_DML_SERVER_CORE_H_
#define VELRUN_DML_SERVER_CORE_H_

#include <cstdint>
#include <memory>

#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Dml {

class Trigger;

namespace Monitoring {
class DmlObserverRegistry;
}  // namespace Monitoring

// Registers triggers that run inside the commits of the objects their view specification selects.
class TriggerRegistry : public Common::NonCopyable {
 public:
  virtual std::shared_ptr<Async::Job> Register(const ViewSpec& view, std::shared_ptr<Trigger> trigger, uint32_t& id,
                                               Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& handler) = 0;
};

class ServerCore : public Common::NonCopyable {
 public:
  virtual std::unique_ptr<ObjectRegistry> CreateObjectEditor() = 0;
  virtual std::unique_ptr<PostOffice> CreatePostOffice() = 0;
  virtual std::unique_ptr<PostOfficeRegistry> CreatePostOfficeRegistry() = 0;
  virtual std::unique_ptr<TriggerRegistry> CreateTriggerRegistry() = 0;
  // Not owned by the caller.
  virtual Monitoring::DmlObserverRegistry* GetDmlActivityMonitor() = 0;
  virtual void Shutdown() = 0;
};

// The pointers are not owned by the caller and live as long as the accessor.
class ServiceAccessor : public Common::NonCopyable {
 public:
  virtual Por::Construction::UnitFactory& GetUnitFactory() = 0;
  virtual PostOffice* GetPostOffice() = 0;
  virtual ObjectRegistry* GetObjectRegistry() = 0;
  virtual PostOfficeRegistry* GetPostOfficeRegistry() = 0;
  virtual TriggerRegistry* GetTriggerRegistry() = 0;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_CORE_H_
