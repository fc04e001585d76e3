#include "pybind/runtime/events.h"

#include <signal.h>

#include <memory>
#include <vector>

#include <boost/python/class.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/scope.hpp>

#include "common/message_catalogue.h"
#include "pybind/runtime/api_capsule.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/runtime/waits.h"
#include "pybind/services/messenger_registry.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/events.cpp");

namespace bp = boost::python;

constexpr const char* kTimeoutTakes = "a number of seconds from 0 to 4294967.295, or None to wait without end";

// Parses an optional time-out (seconds) argument; false when none was given.
bool ParseTimeout(PyObject* value, uint32_t& milliseconds) {
  if (value == Py_None) return false;
  milliseconds = SecondsToMilliseconds(VELRUN_TAG(1), bp::object(bp::handle<>(bp::borrowed(value))));
  return true;
}

struct WaitSignature {
  WaitSignature() : signature("EventBase.wait") {
    timeout = signature.AddArgument(0, "timeout", ArgParse::kOptional);
    signature.SetTakes(timeout, kTimeoutTakes);
  }
  ArgParse::Signature signature;
  size_t timeout;
};

PyObject* EventWait(PyObject* self_object, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EventBase& self = bp::extract<EventBase&>(self_object);
  uint32_t timeout = 0;
  bool has_timeout;
  try {
    const WaitSignature& s = ArgParse::Declared<WaitSignature>();
    ArgParse::Values values;
    s.signature.Parse(args, nargs, kwnames, values);
    has_timeout = values.Convert(VELRUN_TAG(18), s.timeout,
                                 [&](const bp::object& v) { return ParseTimeout(v.ptr(), timeout); });
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(3), error);
  }
  std::shared_ptr<Common::Event> event = self.event;
  Common::WaitHandle handle = event->Get();
  if (!has_timeout) {
    while (WaitForAnyReleased(&handle, 1, Common::kInfinite) != 0) {
    }
    Py_RETURN_NONE;
  }
  if (timeout == 0) return PyBool_FromLong(event->TimedWait(0));
  return PyBool_FromLong(WaitForAnyReleased(&handle, 1, timeout) == 0);
}

struct EventSignature {
  EventSignature() : signature("Event") {
    manual = signature.AddKeywordArgument("manual", ArgParse::kRequired);
    signature.SetTakes(manual, "a bool");
    signalling = signature.AddKeywordArgument("signalling", ArgParse::kOptional);
    signature.SetTakes(signalling, "a bool, or None");
  }
  ArgParse::Signature signature;
  size_t manual, signalling;
};

std::shared_ptr<EventObject> MakeEvent(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto made = std::make_shared<EventObject>();
  try {
    const EventSignature& s = ArgParse::Declared<EventSignature>();
    ArgParse::Values values;
    s.signature.Parse(args, nargs, kwnames, values);
    auto to_bool = [](const bp::object& v) { return ExtractOrThrow<bool>(VELRUN_TAG(19), v); };
    const bool manual_reset = values.Convert(VELRUN_TAG(5), s.manual, to_bool);
    const bool initially = values.IsNotNone(s.signalling) && values.Convert(VELRUN_TAG(6), s.signalling, to_bool);
    made->event = std::make_shared<Common::Event>(manual_reset, initially);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(7), error);
  }
  return made;
}

void SetEvent(EventObject& self) { self.event->Set(); }
void ClearEvent(EventObject& self) { self.event->Reset(); }
bool SentinelSignalled(EventSentinel& self) { return self.event->TimedWait(0); }

struct WaitAnySignature {
  WaitAnySignature() : signature("wait") {
    objects = signature.AddRestArgument("objects", ArgParse::kRequired);
    signature.SetTakes(objects, "events, queue sentinels or other EventBase objects, at least one");
    timeout = signature.AddKeywordArgument("timeout", ArgParse::kOptional);
    signature.SetTakes(timeout, kTimeoutTakes);
  }
  ArgParse::Signature signature;
  size_t objects, timeout;
};

PyObject* WaitAny(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::vector<std::shared_ptr<Common::Event>> events;
  uint32_t timeout = 0;
  bool has_timeout;
  try {
    const WaitAnySignature& s = ArgParse::Declared<WaitAnySignature>();
    ArgParse::Values values;
    s.signature.Parse(args, nargs, kwnames, values);
    has_timeout = values.Convert(VELRUN_TAG(16), s.timeout,
                                 [&](const bp::object& v) { return ParseTimeout(v.ptr(), timeout); });
    values.Convert(VELRUN_TAG(17), s.objects, [&](const bp::object& sequence) {
      const uint32_t n = Length(VELRUN_TAG(9), sequence);
      for (uint32_t i = 0; i < n; ++i) {
        bp::object item = ItemAt(sequence, i);
        if (item.is_none())  // None designates no event: refused like any other non-event
          throw Common::Error::CreateWithText(VELRUN_TAG(10), kErrorInvalidArgument,
                                              Common::MessageCatalogue::Wide(Common::Msg::PyInvalidArgument));
        events.push_back(ExtractOrThrow<EventBase&>(VELRUN_TAG(11), item).event);
      }
      if (events.empty())
        throw Common::Error::CreateWithText(VELRUN_TAG(13), kErrorInvalidArgument,
                                            Common::MessageCatalogue::Wide(Common::Msg::PyInvalidArgument));
      return true;
    });
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(12), error);
  }
  std::vector<Common::WaitHandle> handles;
  for (const auto& event : events) handles.push_back(event->Get());
  const uint32_t count = static_cast<uint32_t>(handles.size());
  const int index = has_timeout && timeout == 0
                        ? Common::WaitForAny(handles.data(), count, 0)
                        : WaitForAnyReleased(handles.data(), count, has_timeout ? timeout : Common::kInfinite);
  return PyLong_FromLong(index);
}

// Ctrl+C to our own process group; the interpreter turns it into KeyboardInterrupt.
void SendInterrupt() { (void)kill(0, SIGINT); }

void TranslateInterrupt() {
  RuntimeHolder runtime(VELRUN_TAG(14));
  std::shared_ptr<MessengerRegistry> registry = QueryRuntimeComponent<MessengerRegistry>(runtime, kMessengerRegistryId);
  registry->BroadcastInterrupt();
  runtime.GetInterruptEvent()->Set();
  registry->WakeWaitingPosters();  // what a full queue held back goes now, as a waiting post's does
  SignalApiInterrupt();
}

}  // namespace

bp::object MakeEventSentinel(const std::shared_ptr<Common::Event>& event) {
  auto sentinel = std::make_shared<EventSentinel>();
  sentinel->event = event;
  return bp::object(sentinel);
}

void RegisterEvents(ScopeClass<ScopeCommon>& common) {
  bp::scope in_common(common);
  bp::object base = bp::class_<EventBase, std::shared_ptr<EventBase>>(
      "EventBase", "An event that can be waited for.", bp::no_init);
  DefMethod<&EventWait>(base, "wait", {ArgParse::Declared<WaitSignature>().signature.Parameters(),
                                       "Wait until the event is set: None without a time-out (seconds), else "
                                       "whether it was set in time."});
  bp::object event = bp::class_<EventObject, bp::bases<EventBase>, std::shared_ptr<EventObject>>(
      "Event", "An event a script sets and clears.", bp::no_init);
  DefConstructor<&MakeEvent>(event, {ArgParse::Declared<EventSignature>().signature.Parameters(),
                                     "A manual-reset or auto-reset event, set or not at first."});
  DefMethod<Method<&SetEvent>>(event, "set", {"", "Set the event."});
  DefMethod<Method<&ClearEvent>>(event, "clear", {"", "Clear the event."});
  bp::object sentinel = bp::class_<EventSentinel, bp::bases<EventBase>, std::shared_ptr<EventSentinel>>(
      "EventSentinel", "A read-only view of an event of the system.", bp::no_init);
  DefMethod<Method<&SentinelSignalled>>(sentinel, "__bool__", {"", "Whether the event is set."});
  DefStatic<&WaitAny>(common, "wait", {ArgParse::Declared<WaitAnySignature>().signature.Parameters(),
                                       "Wait until one of the events is set: its index, or -1 after the time-out."});
  DefStatic<Function<&SendInterrupt>>(common, "send_interrupt", {"", "Send Ctrl-C to the process group."});
  DefStatic<Function<&TranslateInterrupt>>(
      common, "translate_interrupt",
      {"", "Post an interrupt message to the queues that ask for one, and set the interrupt event."});
  RuntimeHolder runtime(VELRUN_TAG(15));
  common.attr("interrupt_sentinel") = MakeEventSentinel(runtime.GetInterruptEvent());
}

}  // namespace PyBind
