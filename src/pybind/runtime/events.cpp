#include "pybind/runtime/events.h"

#include <signal.h>

#include <vector>

#include <boost/python/class.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/raw_function.hpp>
#include <boost/python/scope.hpp>

#include "common/message_catalogue.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/gil.h"
#include "pybind/runtime/raw_constructor.h"
#include "pybind/runtime/runtime.h"
#include "pybind/services/messenger_registry.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/events.cpp");

namespace bp = boost::python;

// Parses an optional time-out (seconds) argument; false when none was given.
bool ParseTimeout(const std::shared_ptr<ArgParse::Argument>& argument, uint32_t& milliseconds) {
  if (!argument->IsNotNone()) return false;
  milliseconds = SecondsToMilliseconds(VELRUN_TAG(1), argument->GetValue());
  return true;
}

bp::object EventWait(const bp::tuple& args, const bp::dict& kwargs) {
  EventBase& self = bp::extract<EventBase&>(args[0]);
  uint32_t timeout = 0;
  bool has_timeout;
  try {
    std::shared_ptr<ArgParse::Parser> parser = ArgParse::CreateParser(VELRUN_TAG(2));
    std::shared_ptr<ArgParse::Argument> timeout_arg = parser->AddArgument(0, "timeout", 0);
    parser->Parse(bp::tuple(args.slice(1, bp::len(args))), kwargs);
    has_timeout = ParseTimeout(timeout_arg, timeout);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(3), error);
  }
  std::shared_ptr<Common::Event> event = self.event;
  if (!has_timeout) {
    MultiThreadingUnlock unlocked;
    event->Wait();
    return bp::object();
  }
  if (timeout == 0) return FromBool(event->TimedWait(0));
  bool signalled;
  {
    MultiThreadingUnlock unlocked;
    signalled = event->TimedWait(timeout);
  }
  return FromBool(signalled);
}

std::shared_ptr<EventObject> MakeEvent(const bp::tuple& args, const bp::dict& kwargs) {
  auto made = std::make_shared<EventObject>();
  try {
    std::shared_ptr<ArgParse::Parser> parser = ArgParse::CreateParser(VELRUN_TAG(4));
    std::shared_ptr<ArgParse::Argument> manual = parser->AddKeywordArgument("manual", ArgParse::kRequired);
    std::shared_ptr<ArgParse::Argument> signalling = parser->AddKeywordArgument("signalling", ArgParse::kOptional);
    parser->Parse(args, kwargs);
    const bool manual_reset = ExtractOrThrow<bool>(VELRUN_TAG(5), manual->GetValue());
    const bool initially = signalling->IsNotNone() && ExtractOrThrow<bool>(VELRUN_TAG(6), signalling->GetValue());
    made->event = std::make_shared<Common::Event>(manual_reset, initially);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(7), error);
  }
  return made;
}

void SetEvent(EventObject& self) { self.event->Set(); }
void ClearEvent(EventObject& self) { self.event->Reset(); }
bool SentinelSignalled(EventSentinel& self) { return self.event->TimedWait(0); }

bp::object WaitAny(const bp::tuple& args, const bp::dict& kwargs) {
  std::vector<std::shared_ptr<Common::Event>> events;
  uint32_t timeout = 0;
  bool has_timeout;
  try {
    std::shared_ptr<ArgParse::Parser> parser = ArgParse::CreateParser(VELRUN_TAG(8));
    std::shared_ptr<ArgParse::Argument> objects = parser->AddRestArgument("objects", ArgParse::kRequired);
    std::shared_ptr<ArgParse::Argument> timeout_arg = parser->AddKeywordArgument("timeout", 0);
    parser->Parse(args, kwargs);
    has_timeout = ParseTimeout(timeout_arg, timeout);
    bp::object sequence = objects->GetValue();
    const uint32_t n = Length(VELRUN_TAG(9), sequence);
    for (uint32_t i = 0; i < n; ++i) {
      bp::object item = ItemAt(sequence, i);
      if (item.is_none())  // None designates no event: refused like any other non-event
        throw Common::Error::CreateWithText(VELRUN_TAG(10), kErrorInvalidArgument,
                                            Common::MessageCatalogue::Wide(Common::Msg::PyInvalidArgument));
      events.push_back(ExtractOrThrow<EventBase&>(VELRUN_TAG(11), item).event);
    }
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(12), error);
  }
  if (events.empty())
    throw Common::Error::CreateWithText(VELRUN_TAG(13), kErrorInvalidArgument,
                                        Common::MessageCatalogue::Wide(Common::Msg::PyInvalidArgument));
  std::vector<Common::WaitHandle> handles;
  for (const auto& event : events) handles.push_back(event->Get());
  const uint32_t count = static_cast<uint32_t>(handles.size());
  int index;
  if (has_timeout && timeout == 0) {
    index = Common::WaitForAny(handles.data(), count, 0);
  } else {
    MultiThreadingUnlock unlocked;
    index = has_timeout ? Common::WaitForAny(handles.data(), count, timeout)
                        : Common::WaitForAnyInfinite(handles.data(), count);
  }
  return FromInt32(index);
}

// Ctrl+C to our own process group; the interpreter turns it into KeyboardInterrupt.
void SendInterrupt() { (void)kill(0, SIGINT); }

void TranslateInterrupt() {
  RuntimeHolder runtime(VELRUN_TAG(14));
  QueryRuntimeComponent<MessengerRegistry>(runtime, kMessengerRegistryId)->BroadcastInterrupt();
  runtime.GetInterruptEvent()->Set();
}

}  // namespace

bp::object MakeEventSentinel(const std::shared_ptr<Common::Event>& event) {
  auto sentinel = std::make_shared<EventSentinel>();
  sentinel->event = event;
  return bp::object(sentinel);
}

void RegisterEvents(ScopeClass<ScopeCommon>& common) {
  bp::scope in_common(common);
  bp::class_<EventBase, std::shared_ptr<EventBase>>("EventBase", bp::no_init)
      .def("wait", bp::raw_function(&EventWait, 1));
  bp::class_<EventObject, bp::bases<EventBase>, std::shared_ptr<EventObject>>("Event", bp::no_init)
      .def("__init__", RawConstructor(&MakeEvent))
      .def("set", &SetEvent)
      .def("clear", &ClearEvent);
  bp::class_<EventSentinel, bp::bases<EventBase>, std::shared_ptr<EventSentinel>>("EventSentinel", bp::no_init)
      .def("__bool__", &SentinelSignalled);
  common.def("wait", bp::raw_function(&WaitAny, 0)).staticmethod("wait");
  common.def("send_interrupt", &SendInterrupt).staticmethod("send_interrupt");
  common.def("translate_interrupt", &TranslateInterrupt).staticmethod("translate_interrupt");
  RuntimeHolder runtime(VELRUN_TAG(15));
  common.attr("interrupt_sentinel") = MakeEventSentinel(runtime.GetInterruptEvent());
}

}  // namespace PyBind
