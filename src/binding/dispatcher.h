// The serving side of conversations: Core::ComponentStub builds the routine of one call to its
// component; Core::Dispatcher keeps the stubs by component id. The process-wide dispatcher lives in
// core/ (core/dispatcher_impl.h); a remote job reaches its conversation-handler face through
// Core::GetDispatcherHandler.
#ifndef VELRUN_BINDING_DISPATCHER_H_
#define VELRUN_BINDING_DISPATCHER_H_

#include <cstdint>
#include <memory>

#include "binding/component_info.h"
#include "binding/conversation.h"
#include "binding/routine.h"
#include "common/error.h"

namespace Core {

class ComponentStub {
 public:
  virtual const ComponentInfo& GetInfo() = 0;
  // The routine of method `method_id`, its arguments read from `bytes`; throws Common::Error.
  virtual void Dispatch(std::unique_ptr<Routine>& out, uint32_t method_id, const uint8_t* bytes, uint32_t count,
                        uint64_t version, std::weak_ptr<CompletionHandler> completion) = 0;
  virtual ~ComponentStub() = default;
};

class Dispatcher {
 public:
  // Keyed by the stub's component id; a second stub for an id is dropped. Always succeeds.
  virtual void Register(Common::Error& out, std::unique_ptr<ComponentStub> stub) = 0;
  virtual ~Dispatcher() = default;
};

// The process-wide dispatcher's conversation handler, made on first use (core/dispatcher_impl.cpp).
Communication::ConversationHandler* GetDispatcherHandler();

}  // namespace Core

#endif  // VELRUN_BINDING_DISPATCHER_H_
