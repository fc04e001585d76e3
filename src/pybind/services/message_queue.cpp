#include "pybind/services/message_queue.h"

#include <boost/python/class.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/list.hpp>
#include <boost/python/scope.hpp>

#include "common/message_catalogue.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/events.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/runtime/waits.h"
#include "pybind/services/message_poster.h"
#include "pybind/services/messenger_registry.h"
#include "pybind/services/python_ref.h"
#include "pybind/services/queue_requests.h"
#include "pycommon/console_trace.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/services/message_queue.cpp");
constexpr uint32_t kDefaultSizeLimit = 100;

namespace bp = boost::python;

}  // namespace

// ---- MessageQueue ----

MessageQueue::MessageQueue() : available_(std::make_shared<Common::Event>(true, false)) {}

MessageQueue::~MessageQueue() {
  const uint64_t id = messenger_id_.exchange(0);
  if (id == 0) return;
  try {
    RuntimeHolder runtime(VELRUN_TAG(1));
    QueryRuntimeComponent<MessengerRegistry>(runtime, kMessengerRegistryId)->Unregister(id);
  } catch (const Common::Error& error) {
    // After shutdown the registry is gone with its entries: nothing to undo.
    if (error.GetCode() != kErrorDisposed)
      TraceError(VELRUN_TAG(2), Common::MessageCatalogue::Narrow(Common::Msg::PyTraceQueueDtor), error);
  }
}

void MessageQueue::Post(const MessagePtr& message) { StoreLocked(message); }

void MessageQueue::StoreLocked(const MessagePtr& message) {
  Common::CriticalSection::ScopedLock hold(&lock_);
  messages_.push_back(message);
  available_->Set();
}

MessagePtr MessageQueue::Take() {
  Common::CriticalSection::ScopedLock hold(&lock_);
  if (messages_.empty()) return nullptr;
  MessagePtr message = std::move(messages_.front());
  messages_.pop_front();
  if (messages_.empty()) available_->Reset();
  OnMessagesTaken();
  return message;
}

std::vector<MessagePtr> MessageQueue::TakeAll() {
  Common::CriticalSection::ScopedLock hold(&lock_);
  std::vector<MessagePtr> taken(std::make_move_iterator(messages_.begin()), std::make_move_iterator(messages_.end()));
  messages_.clear();
  available_->Reset();
  if (!taken.empty()) OnMessagesTaken();
  return taken;
}

void MessageQueue::Clear() {
  std::deque<MessagePtr> dropped;  // released after the lock
  Common::CriticalSection::ScopedLock hold(&lock_);
  dropped.swap(messages_);
  available_->Reset();
  if (!dropped.empty()) OnMessagesTaken();
}

bool MessageQueue::HasMessages() {
  Common::CriticalSection::ScopedLock hold(&lock_);
  return !messages_.empty();
}

void MessageQueue::SetActionUserData(uint64_t action_id, const bp::object& data) {
  if (action_id == 0 || data.is_none()) return;
  action_data_[action_id] = std::make_shared<PythonRef>(data);
}

void MessageQueue::SetConnectionUserData(const Common::GuidTemplate& connection_id, const bp::object& data) {
  if (data.is_none()) return;
  connection_data_[connection_id] = std::make_shared<PythonRef>(data);
}

void MessageQueue::AttachUserData(const MessagePtr& message) {
  if (message->GetTypeId() == kMessageConnectivity) {
    Common::GuidTemplate id;
    if (!message->GetConnectionId(id)) return;
    auto found = connection_data_.find(id);
    if (found == connection_data_.end()) return;
    message->SetUserData(found->second->Get());
    connection_data_.erase(found);
    return;
  }
  auto found = action_data_.find(message->GetActionId());
  if (found == action_data_.end()) return;
  message->SetUserData(found->second->Get());
  if (message->GetTypeId() == kMessageCompletion) action_data_.erase(found);
}

// ---- LimitedMessageQueue ----

LimitedMessageQueue::LimitedMessageQueue(uint32_t limit, std::shared_ptr<Common::Event> interrupt)
    : limit_(limit), interrupt_(std::move(interrupt)), space_(true, false), abandoned_(true, false) {}

LimitedMessageQueue::~LimitedMessageQueue() { Abandon(); }

void LimitedMessageQueue::Abandon() {
  abandoned_.Set();
  space_.Set();
  WakeAllWaiters();
}

void LimitedMessageQueue::OnMessagesTaken() {
  space_.Set();
  WakeLocked(RoomLocked());
}

void LimitedMessageQueue::PassOnRoom() {
  Common::CriticalSection::ScopedLock hold(&lock_);
  WakeLocked(RoomLocked());
}

void LimitedMessageQueue::WakeAllWaiters() {
  Common::CriticalSection::ScopedLock hold(&lock_);
  WakeLocked(waiters_.size());
}

void LimitedMessageQueue::WakeLocked(size_t count) {
  while (count > 0 && !waiters_.empty()) {
    std::shared_ptr<RoomWaiter> waiter = waiters_.front().lock();
    waiters_.pop_front();
    if (waiter == nullptr) continue;
    waiter->listed_ = false;
    if (waiter->OnRoom()) --count;
  }
}

OfferResult LimitedMessageQueue::Offer(const MessagePtr& message, const std::shared_ptr<RoomWaiter>& waiter) {
  const uint32_t type = message->GetTypeId();
  if (type <= kMessageCompletion) {
    StoreLocked(message);
    return OfferResult::kTaken;
  }
  Common::CriticalSection::ScopedLock hold(&lock_);
  if (abandoned_.TimedWait(0)) return OfferResult::kTaken;
  if (SizeLocked() < limit_) {
    StoreLocked(message);
    return OfferResult::kTaken;
  }
  if (waiter == nullptr) return OfferResult::kTaken;
  // An exception message ignores the interrupt, as a waiting post does.
  if (type > kMessageException && interrupt_->TimedWait(0)) return OfferResult::kTaken;
  if (!waiter->listed_) {
    waiter->listed_ = true;
    waiters_.push_back(waiter);
  }
  return OfferResult::kFull;
}

bool LimitedMessageQueue::TryPost(const MessagePtr& message) {
  Common::CriticalSection::ScopedLock hold(&lock_);
  if (SizeLocked() >= limit_) {
    // Reset under the lock under which takes signal space: a later take always wakes us.
    space_.Reset();
    return false;
  }
  StoreLocked(message);
  return true;
}

void LimitedMessageQueue::Post(const MessagePtr& message) {
  const uint32_t type = message->GetTypeId();
  if (type <= kMessageCompletion) {
    StoreLocked(message);
    return;
  }
  if (abandoned_.TimedWait(0)) return;
  if (TryPost(message)) return;
  const bool droppable = type > kMessageException;
  while (true) {
    // Bulk messages wait for space or the interrupt, and go once interrupted. An exception message
    // ignores the interrupt (it stays set and would make this spin). Both go when the queue is
    // abandoned.
    Common::WaitHandle handles[3] = {space_.Get(), abandoned_.Get()};
    uint32_t count = 2;
    if (droppable) handles[count++] = interrupt_->Get();
    Common::WaitForAnyInfinite(handles, count);
    if (abandoned_.TimedWait(0)) return;
    if (droppable && interrupt_->TimedWait(0)) return;
    if (TryPost(message)) return;
  }
}

// ---- Python class Queue ----

namespace {

struct QueueSignature {
  QueueSignature() : signature("Queue") {
    sigint = signature.AddKeywordArgument("sigint", ArgParse::kOptional);
    signature.SetTakes(sigint, "a bool, or None");
    size_limit = signature.AddKeywordArgument("size_limit", ArgParse::kOptional);
    signature.SetTakes(size_limit, "an int from 1 to 4294967295, or None for no bound");
    signature.SetDefault(size_limit, std::to_string(kDefaultSizeLimit));  // left out, the bound is 100
  }
  ArgParse::Signature signature;
  size_t sigint, size_limit;
};

// What the script holds: once its last hold goes, the queue is abandoned (nobody will read it), the
// subscriptions posting to it end, and it is let go; a delivery in progress keeps it until it has
// given up.
std::shared_ptr<MessageQueue> ScriptHandle(std::shared_ptr<MessageQueue> queue) {
  MessageQueue* raw = queue.get();
  return std::shared_ptr<MessageQueue>(raw, [queue = std::move(queue)](MessageQueue*) mutable {
    queue->Abandon();
    EndRequestsOfDroppedQueue(queue->GetMessengerId());
    queue.reset();
  });
}

std::shared_ptr<MessageQueue> MakeQueue(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::shared_ptr<MessageQueue> queue;
  try {
    const QueueSignature& s = ArgParse::Declared<QueueSignature>();
    ArgParse::Values values;
    s.signature.Parse(args, nargs, kwnames, values);
    bool sigint = false;
    if (values.IsNotNone(s.sigint))
      sigint = values.Convert(VELRUN_TAG(4), s.sigint,
                              [](const bp::object& v) { return ExtractOrThrow<bool>(VELRUN_TAG(12), v); });
    RuntimeHolder runtime(VELRUN_TAG(5));
    if (!values.IsGiven(s.size_limit)) {
      queue = std::make_shared<LimitedMessageQueue>(kDefaultSizeLimit, runtime.GetInterruptEvent());
    } else if (values.IsNone(s.size_limit)) {
      queue = std::make_shared<MessageQueue>();
    } else {
      const uint32_t limit = values.Convert(VELRUN_TAG(6), s.size_limit, [](const bp::object& v) {
        const uint32_t limit = ExtractOrThrow<uint32_t>(VELRUN_TAG(13), v);
        if (limit == 0)
          throw Common::Error::CreateWithText(VELRUN_TAG(7), kErrorInvalidArgument,
                                              Common::MessageCatalogue::Wide(Common::Msg::PyInvalidArgument));
        return limit;
      });
      queue = std::make_shared<LimitedMessageQueue>(limit, runtime.GetInterruptEvent());
    }
    std::shared_ptr<MessengerRegistry> registry = QueryRuntimeComponent<MessengerRegistry>(runtime, kMessengerRegistryId);
    queue->SetMessengerId(registry->Register(queue, sigint));
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(8), error);
  }
  return ScriptHandle(std::move(queue));
}

bp::object ToPython(MessageQueue& queue, const MessagePtr& message) {
  if (message == nullptr) return bp::object();
  queue.AttachUserData(message);
  return MessageToPython(message);
}

void Put(MessageQueue& queue, const bp::object& object) { queue.PostFromScript(MakeMessageFromObject(object)); }

bp::object Pop(MessageQueue& queue) { return ToPython(queue, queue.Take()); }

struct GetSignature {
  GetSignature() : signature("Queue.get") {
    timeout = signature.AddKeywordArgument("timeout", ArgParse::kOptional);
    signature.SetTakes(timeout, "a number of seconds from 0 to 4294967.295, or None to wait without end");
  }
  ArgParse::Signature signature;
  size_t timeout;
};

PyObject* Get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  MessageQueue& queue = bp::extract<MessageQueue&>(self);
  uint32_t timeout = Common::kInfinite;
  bool has_timeout = false;
  try {
    const GetSignature& s = ArgParse::Declared<GetSignature>();
    ArgParse::Values values;
    s.signature.Parse(args, nargs, kwnames, values);
    if (values.IsNotNone(s.timeout)) {
      timeout = values.Convert(VELRUN_TAG(10), s.timeout,
                               [](const bp::object& v) { return SecondsToMilliseconds(VELRUN_TAG(14), v); });
      has_timeout = true;
    }
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(11), error);
  }
  // Several threads may read one queue: a wake-up whose message another reader took waits on
  // for what is left of the time-out (without one, until a message is taken).
  std::shared_ptr<Common::Event> available = queue.AvailableEvent();
  Common::WaitHandle handle = available->Get();
  const WaitDeadline deadline(timeout);
  while (true) {
    CheckSignals();  // Ctrl-C is answered before a message is taken, never with one taken
    if (MessagePtr message = queue.Take()) return bp::incref(ToPython(queue, message).ptr());
    if (has_timeout && timeout == 0) Py_RETURN_NONE;
    if (WaitForAnyReleased(&handle, 1, deadline.Remaining()) < 0 && deadline.Expired()) {
      return bp::incref(ToPython(queue, queue.Take()).ptr());
    }
  }
}

bp::list PopAll(MessageQueue& queue) {
  bp::list out;
  for (const MessagePtr& message : queue.TakeAll()) out.append(ToPython(queue, message));
  return out;
}

#ifdef VELRUN_TEST_HOOKS
// _test_live_posters(): how many subscriptions, listens and item subscriptions are running.
uint64_t TestLivePosters() { return LivePosterCount(); }
#endif

void Clear(MessageQueue& queue) { queue.Clear(); }
bp::object QueueSentinel(MessageQueue& queue) { return MakeEventSentinel(queue.AvailableEvent()); }
bool NonEmpty(MessageQueue& queue) { return queue.HasMessages(); }

}  // namespace

std::shared_ptr<MessageQueue> ExtractMessageQueue(Common::LineTag tag, const bp::object& value) {
  return ExtractOrThrow<std::shared_ptr<MessageQueue>>(tag, value);
}

void RegisterQueueClass(ScopeClass<ScopeCommon>& common) {
  bp::scope in_common(common);
  common.attr("MESSAGE_QUEUE_DEFAULT_SIZE") = kDefaultSizeLimit;
  bp::object queue = bp::class_<MessageQueue, std::shared_ptr<MessageQueue>, boost::noncopyable>(
      "Queue", "A queue through which results and events of the system reach the script.", bp::no_init);
  DefConstructor<&MakeQueue>(queue, {ArgParse::Declared<QueueSignature>().signature.Parameters(),
                                     "A queue, bounded to size_limit messages of bulk types (100; None: unbounded)."});
  DefMethod<Method<&Put>>(queue, "put", {"object, /", "Put a message, or an object wrapped in a generic message."});
  DefMethod<&Get>(queue, "get", {ArgParse::Declared<GetSignature>().signature.Parameters(),
                                 "Take the next message, waiting for one: None once the time-out (seconds) passed."});
  DefMethod<Method<&Pop>>(queue, "pop", {"", "Take the next message, or None when the queue is empty."});
  DefMethod<Method<&PopAll>>(queue, "pop_all", {"", "Take every queued message, as a list."});
  DefMethod<Method<&Clear>>(queue, "clear", {"", "Drop every queued message."});
  DefMethod<Method<&NonEmpty>>(queue, "__bool__", {"", "Whether a message is queued."});
  DefProperty<Method<&QueueSentinel>>(queue, "sentinel", "An EventSentinel set while messages are queued.");
#ifdef VELRUN_TEST_HOOKS
  DefStatic<Function<&TestLivePosters>>(common, "_test_live_posters",
                                        {"", "How many queue subscriptions are running."});
#endif
}

}  // namespace PyBind
