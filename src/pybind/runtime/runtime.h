// The module runtime: the one object per process that the module's entry points share (the
// exception class, the ten scopes, the runtime components), and the per-call holder through which
// entry points reach it.
//
// The runtime is created at import and shut down from Python's exit hooks. Entry points never keep
// a pointer to it: each call builds a RuntimeHolder, which keeps the runtime alive for the call or
// fails once the runtime has been shut down. Holders may be built on any thread.
#ifndef VELRUN_PYBIND_RUNTIME_RUNTIME_H_
#define VELRUN_PYBIND_RUNTIME_RUNTIME_H_

#include <cstdint>
#include <memory>

#include <boost/python/object.hpp>

#include "common/line_tag.h"
#include "common/sync.h"
#include "common/types.h"
#include "pybind/runtime/namespaces.h"
#include "pycommon/runtime_component.h"

namespace Por {
namespace Construction {
class UnitFactory;
}  // namespace Construction
}  // namespace Por

namespace PyBind {

class ExecutionSystem;
class FlatFactory;

class RuntimeObject : public Common::NonCopyable {
 public:
  // velrun.Exception (a new reference).
  virtual boost::python::object GetExceptionClass() = 0;
  // The runtime's own unit factory, for every unit the module makes (borrowed).
  virtual Por::Construction::UnitFactory* GetUnitFactory() = 0;
  virtual NamespaceSelector& GetNamespaceSelector() = 0;
  // The flat factory: flat type table, predicates for scripts, integer unit builders.
  virtual FlatFactory& GetFlatFactory() = 0;
  // The runtime's interrupt event (manual reset). Set by the interrupt translation and at
  // shutdown, never reset: every wait on it ends from then on.
  virtual std::shared_ptr<Common::Event> GetInterruptEvent() = 0;
  // Throws 0x01FA0008 when the component's id is taken.
  virtual void RegisterComponent(const std::shared_ptr<RuntimeComponent>& component) = 0;
  // Throws 0x01FA0007 for an id that is not registered.
  virtual std::shared_ptr<RuntimeComponent> GetComponent(uint32_t id) = 0;
  virtual ExecutionSystem& GetExecutionSystem() = 0;
};

// The per-call handle to the runtime.
class RuntimeHolder final : public RuntimeObject {
 public:
  // Throws 0x01FA0005 "Access violation on disposed object." with `tag` once the runtime has
  // been shut down (or before it exists).
  explicit RuntimeHolder(Common::LineTag tag);

  boost::python::object GetExceptionClass() override { return runtime_->GetExceptionClass(); }
  Por::Construction::UnitFactory* GetUnitFactory() override { return runtime_->GetUnitFactory(); }
  NamespaceSelector& GetNamespaceSelector() override { return runtime_->GetNamespaceSelector(); }
  FlatFactory& GetFlatFactory() override { return runtime_->GetFlatFactory(); }
  std::shared_ptr<Common::Event> GetInterruptEvent() override { return runtime_->GetInterruptEvent(); }
  void RegisterComponent(const std::shared_ptr<RuntimeComponent>& component) override {
    runtime_->RegisterComponent(component);
  }
  std::shared_ptr<RuntimeComponent> GetComponent(uint32_t id) override { return runtime_->GetComponent(id); }
  ExecutionSystem& GetExecutionSystem() override { return runtime_->GetExecutionSystem(); }

 private:
  std::shared_ptr<RuntimeObject> runtime_;
};

// Constructs the runtime (which makes the scopes and velrun.Exception in the current scope) and
// publishes it. Needs the interpreter lock.
void CreateRuntime();
// Shuts the runtime down and empties the runtime cell; later holders fail with 0x01FA0005. The
// runtime object goes when its last holder does. Needs the interpreter lock.
void ShutdownRuntime();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_RUNTIME_H_
