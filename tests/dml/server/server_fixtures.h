// Helpers of the server-core tests: messages over small keyed objects, readers that log what they
// receive, and a wait for everything posted to a dispatcher so far to be delivered.
#ifndef VELRUN_TESTS_DML_SERVER_SERVER_FIXTURES_H_
#define VELRUN_TESTS_DML_SERVER_SERVER_FIXTURES_H_

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dml/message.h"
#include "dml/readers.h"
#include "dml/server/message_dispatcher.h"
#include "dml/support/dml_fixtures.h"
#include "por/unit_value.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"

namespace ServerTest {

using Dml::Message;
using Dml::ObjectPtr;

// KeyedObject(n) with "v" = DWord(v).
inline ObjectPtr Obj(uint32_t n, uint32_t v = 0) {
  using namespace Por::Testing;
  return DmlTest::Share(DmlTest::KeyedObject(n, {{"v", DW(v)}}));
}

inline Message Created(ObjectPtr after) { return Message(nullptr, std::move(after)); }
inline Message Deleted(ObjectPtr before) { return Message(std::move(before), nullptr); }
inline Message Updated(ObjectPtr before, ObjectPtr after) { return Message(std::move(before), std::move(after)); }

// "n" of an object, or -1.
inline int64_t NumberOf(const Por::View::Unit* object) {
  if (object == nullptr || !Por::Util::IsComposite(*object)) return -1;
  const Por::View::Property* n = Por::Util::FindPropertyIn(object, "n");
  return n == nullptr ? -1 : static_cast<int64_t>(Por::Util::GetUnitValue<uint32_t>(n->GetUnit()));
}

// "C3", "D3", "U3>5" (numbers of before and after), "-" for an empty message.
inline std::string Describe(const Message& m) {
  if (m.IsCreation()) return "C" + std::to_string(NumberOf(m.after.get()));
  if (m.IsDeletion()) return "D" + std::to_string(NumberOf(m.before.get()));
  if (m.IsUpdate()) return "U" + std::to_string(NumberOf(m.before.get())) + ">" + std::to_string(NumberOf(m.after.get()));
  return "-";
}

// Logs the messages it consumes; thread-safe.
class RecordingConsumer : public Async::ObjectConsumer<Message> {
 public:
  explicit RecordingConsumer(bool answer = false) : answer_(answer) {}
  bool Consume(const Message& message) override {
    std::lock_guard<std::mutex> hold(mutex_);
    messages_.push_back(message);
    return answer_;
  }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> hold(mutex_);
    return messages_;
  }
  std::vector<std::string> Log() {
    std::vector<std::string> log;
    for (const Message& m : Messages()) {
      if (m.after && !Por::Util::IsComposite(*m.after)) continue;  // Flush's marker
      log.push_back(Describe(m));
    }
    return log;
  }

 private:
  const bool answer_;
  std::mutex mutex_;
  std::vector<Message> messages_;
};

// Returns once every command posted to the dispatcher before the call has been executed.
inline void Flush(Dml::MessageDispatcher& dispatcher) {
  struct Marker : Async::ObjectConsumer<Message> {
    explicit Marker(ObjectPtr unit) : unit(std::move(unit)) {}
    bool Consume(const Message& m) override {
      if (m.after == unit) done.set_value();
      return false;
    }
    ObjectPtr unit;
    std::promise<void> done;
  };
  auto marker = std::make_shared<Marker>(DmlTest::Share(Por::Testing::Nil()));
  std::future<void> done = marker->done.get_future();
  uint32_t id = dispatcher.AddConsumer(marker);
  dispatcher.Consume(Message(nullptr, marker->unit));
  done.wait();
  dispatcher.RemoveConsumer(id);
}

// Logs reader calls: "C<n>", "U<key n>:<diff text>" (compact) or "U<n>><n>" (full), "D<n>".
class LoggingSubscriptionReader : public Dml::SubscriptionReader {
 public:
  void OnCreated(const Por::View::Unit& object) override { Add("C" + std::to_string(NumberOf(&object))); }
  void OnUpdated(const Por::View::Unit& a, const Por::View::Unit& b) override {
    empty_diff.push_back(Por::Util::IsEmptyDiff(b));
    Add("U" + Label(a) + ">" + Label(b));
  }
  void OnDeleted(const Por::View::Unit& a) override { Add("D" + Label(a)); }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> hold(mutex_);
    return log_;
  }
  // Per OnUpdated: whether its second unit carried "EmptyDiff".
  std::vector<bool> empty_diff;

 private:
  // A full object by its number, a key by its GUID's first field, anything else "?".
  static std::string Label(const Por::View::Unit& unit) {
    int64_t n = NumberOf(&unit);
    if (n >= 0) return std::to_string(n);
    if (Por::Util::GetValueTypeIndex(unit) == Por::Type::kGuid) {
      return "k" + std::to_string(Por::Util::GetUnitValue<Common::Guid>(unit).data1);
    }
    return "?";
  }
  void Add(std::string entry) {
    std::lock_guard<std::mutex> hold(mutex_);
    log_.push_back(std::move(entry));
  }
  std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace ServerTest

#endif  // VELRUN_TESTS_DML_SERVER_SERVER_FIXTURES_H_
