// Events for scripts: EventBase (waitable), Event (made, set and cleared by a script),
// EventSentinel (a read-only view of a system event), the common scope's wait over several of
// them, and the interrupt functions.
#ifndef VELRUN_PYBIND_RUNTIME_EVENTS_H_
#define VELRUN_PYBIND_RUNTIME_EVENTS_H_

#include <memory>

#include <boost/python/object.hpp>

#include "common/sync.h"
#include "pybind/runtime/namespaces.h"

namespace PyBind {

struct EventBase {
  std::shared_ptr<Common::Event> event;
};
struct EventObject : EventBase {};
struct EventSentinel : EventBase {};

// A new EventSentinel over `event`.
boost::python::object MakeEventSentinel(const std::shared_ptr<Common::Event>& event);

// Defines EventBase, Event, EventSentinel, wait, send_interrupt, translate_interrupt and
// interrupt_sentinel in the common scope.
void RegisterEvents(ScopeClass<ScopeCommon>& common);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_EVENTS_H_
