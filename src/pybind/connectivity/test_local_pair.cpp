// The test pair: a capsule over {Dml::PostOffice*, Dml::ObjectRegistry*, Tol::MessageProcessor*} of
// a new local database, which lives as long as the capsule. The processor double records every
// command and control message; each command gets a new activity record in the database (running,
// with "__source_machine" set to a non-zero target machine) whose id it returns. A command of
// kRefusedCommand is refused with 0x01FA0004 and starts nothing. A command of kHeldCommand started
// as a cancellable call is recorded and held: no answer comes, only a cancel ends the call (with
// the cancellation) and nothing is started.
#include "pybind/connectivity/test_local_pair.h"

#ifdef VELRUN_TEST_HOOKS

#include <Python.h>

#include <boost/python/dict.hpp>
#include <boost/python/list.hpp>
#include <boost/python/tuple.hpp>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "async/errors.h"
#include "common/message_catalogue.h"
#include "por/util/copy_unit.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/gil.h"
#include "pybind/runtime/guid.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/services/cancellable_processor.h"
#include "pybind/units/python_to_unit.h"
#include "pybind/units/unit_class.h"
#include "pycommon/dml/dml_messengers.h"
#include "pycommon/error_codes.h"
#include "tol/history/activity_writer.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/connectivity/test_local_pair.cpp");

namespace bp = boost::python;

constexpr char kTestPairName[] = "velrun.connectivity.test_local_pair";
// FA17ED00-0000-0000-0000-000000000000
const Common::Guid kRefusedCommand = [] {
  Common::Guid id;
  id.data1 = 0xFA17ED00;
  return id;
}();
// FA17ED01-0000-0000-0000-000000000000
const Common::Guid kHeldCommand = [] {
  Common::Guid id;
  id.data1 = 0xFA17ED01;
  return id;
}();

// The call of a held command: only a cancel ends it.
class HeldCall final : public Async::BaseJob {
 public:
  explicit HeldCall(Async::ActionHandler& handler) : handler_(&handler) {}
  void Cancel() override {
    if (Async::ActionHandler* handler = handler_.exchange(nullptr))
      handler->OnCompletion(Async::MakeCancelledError(VELRUN_TAG(10)));
  }

 private:
  std::atomic<Async::ActionHandler*> handler_;
};

class TolProcessorDouble final : public CancellableMessageProcessor {
 public:
  TolProcessorDouble(std::shared_ptr<Dml::ObjectRegistry> editor, Por::Construction::UnitFactory& factory)
      : writer_(std::move(editor), factory), factory_(factory) {}

  Common::Error Process(const Tol::CommandMessage& message, Common::Guid& activity) override {
    Record(message);
    if (message.Command == kRefusedCommand) {
      return Common::Error::CreateWithText(VELRUN_TAG(1), kErrorInvalidArgument,
                                           Common::CatalogueText(Common::Msg::PyInvalidArgument));
    }
    Common::Guid id;
    Common::GuidTemplate::Generate(id);
    if (Common::Error error = writer_.Start(id, message.TargetMachine)) return error;
    activity = id;
    return Common::Error();
  }

  std::shared_ptr<Async::Job> StartProcess(const Tol::CommandMessage& message, Common::Guid& activity,
                                           Async::ActionHandler& handler) override {
    if (message.Command != kHeldCommand) return Async::CompleteWithResult(Process(message, activity), handler);
    Record(message);
    return std::make_shared<HeldCall>(handler);
  }

  Common::Error Control(const Tol::ControlMessage& message) override {
    std::lock_guard<std::mutex> hold(mutex_);
    controls_.push_back(message);
    log_.emplace_back(true, controls_.size() - 1);
    return Common::Error();
  }

  // Writes `changes` ({property: unit}) into the activity's record as one update.
  Common::Error Update(const Common::Guid& id, const std::map<std::string, Dml::UnitPtr>& changes) {
    Common::Error error;
    if (!writer_.Update(id, changes, error)) {
      return Common::Error::CreateWithText(VELRUN_TAG(2), kErrorInvalidArgument,
                                           Common::CatalogueText(Common::Msg::PyInvalidArgument));
    }
    return error;
  }

  // The recorded messages, oldest first, as dicts; needs the interpreter lock.
  bp::list Messages() {
    std::lock_guard<std::mutex> hold(mutex_);
    bp::list list;
    for (const auto& [control, index] : log_) {
      bp::dict entry;
      if (control) {
        const Tol::ControlMessage& m = controls_[index];
        entry["kind"] = "control";
        entry["Subject"] = GuidToPython(m.Subject);
        entry["Action"] = m.Operation.Action;
        entry["Solution"] = UnitObject(m.Operation.Solution);
        entry["TargetMachine"] = GuidToPython(m.TargetMachine);
      } else {
        const Tol::CommandMessage& m = commands_[index];
        entry["kind"] = "command";
        entry["Command"] = GuidToPython(m.Command);
        entry["Argument"] = UnitObject(m.Argument);
        entry["Origin"] = m.HasOrigin ? bp::object(bp::make_tuple(GuidToPython(m.Origin.ParentProcess),
                                                                  GuidToPython(m.Origin.ParentActivity)))
                                      : bp::object();
        entry["Environment"] = UnitObject(m.Environment);
        entry["ID"] = FromWString(m.ID);
        entry["TargetMachine"] = GuidToPython(m.TargetMachine);
        entry["ForceQueue"] = m.ForceQueue;
      }
      list.append(entry);
    }
    return list;
  }

 private:
  void Record(const Tol::CommandMessage& message) {
    std::lock_guard<std::mutex> hold(mutex_);
    commands_.push_back(message);
    log_.emplace_back(false, commands_.size() - 1);
  }

  bp::object UnitObject(const Tol::SharedUnit& unit) {
    if (unit == nullptr) return bp::object();
    return bp::object(Unit(UnitHandle(Por::Util::CopyUnit(*unit, factory_), UnitMonitorRecord(kAllocUntracked))));
  }

  Tol::History::Plain::ActivityWriter writer_;
  Por::Construction::UnitFactory& factory_;
  std::mutex mutex_;
  std::vector<Tol::CommandMessage> commands_;
  std::vector<Tol::ControlMessage> controls_;
  std::vector<std::pair<bool, size_t>> log_;  // (control, index) in arrival order
};

struct TestPair {
  LocalDmlPair pair;
  std::unique_ptr<TolProcessorDouble> processor;
};

void DeleteTestPair(PyObject* capsule) {
  auto* test_pair = static_cast<TestPair*>(PyCapsule_GetContext(capsule));
  auto* pointers = static_cast<void**>(PyCapsule_GetPointer(capsule, kTestPairName));
  {
    // Closing the cores waits for their threads, and a job ending there may drop a Python
    // reference: with the interpreter lock held, that would wait for ever.
    MultiThreadingUnlockIfHeld unlocked;
    delete test_pair;
  }
  delete[] pointers;
}

TestPair& PairOf(const bp::object& capsule) {
  void* pointers = PyCapsule_GetPointer(capsule.ptr(), kTestPairName);
  if (pointers == nullptr) bp::throw_error_already_set();
  return *static_cast<TestPair*>(PyCapsule_GetContext(capsule.ptr()));
}

// _test_local_pair(config_text): the capsule of a new local database and processor double.
bp::object TestLocalPair(const bp::object& config) {
  RuntimeHolder runtime(VELRUN_TAG(3));
  Por::Construction::UnitFactory& factory = *runtime.GetUnitFactory();
  auto test_pair = std::make_unique<TestPair>();
  test_pair->pair = MakeLocalDmlPair(ToWString(VELRUN_TAG(4), config), factory);
  test_pair->processor = std::make_unique<TolProcessorDouble>(test_pair->pair.object_registry, factory);
  auto pointers = std::make_unique<void*[]>(3);
  pointers[0] = test_pair->pair.post_office.get();
  pointers[1] = test_pair->pair.object_registry.get();
  pointers[2] = static_cast<Tol::MessageProcessor*>(test_pair->processor.get());
  bp::object capsule(bp::handle<>(PyCapsule_New(pointers.get(), kTestPairName, &DeleteTestPair)));
  pointers.release();
  PyCapsule_SetContext(capsule.ptr(), test_pair.release());
  return capsule;
}

// _test_pair_messages(pair): the command and control messages the double received, as dicts.
bp::object TestPairMessages(const bp::object& capsule) { return PairOf(capsule).processor->Messages(); }

// _test_pair_update_activity(pair, activity_id, changes): one update of the activity's record.
// "State" takes an int (a DWord), "CompletionResult" an error code (0: success), every other
// property any value convertible to a unit.
void TestPairUpdateActivity(const bp::object& capsule, const bp::object& activity, const bp::dict& changes) {
  TestPair& test_pair = PairOf(capsule);
  RuntimeHolder runtime(VELRUN_TAG(5));
  Por::Construction::UnitFactory& factory = *runtime.GetUnitFactory();
  const Common::Guid id = ExtractGuid(VELRUN_TAG(6), activity);
  std::map<std::string, Dml::UnitPtr> units;
  bp::list items = changes.items();
  for (Py_ssize_t i = 0; i < bp::len(items); ++i) {
    const bp::object item = items[i];
    const std::string name = bp::extract<std::string>(item[0]);
    const bp::object value = item[1];
    std::unique_ptr<Por::Construction::Unit> unit;
    if (name == "State") {
      unit = factory.CreateDWord(bp::extract<uint32_t>(value)());
    } else if (name == "CompletionResult") {
      const uint32_t code = bp::extract<uint32_t>(value);
      unit = factory.CreateError(code == 0 ? Common::Error() : Common::Error::Create(VELRUN_TAG(7), code));
    } else {
      unit = ObjectToUnit(VELRUN_TAG(8), value);
    }
    units[name] = Dml::UnitPtr(std::move(unit));
  }
  Common::Error error;
  {
    MultiThreadingUnlock unlocked;
    error = test_pair.processor->Update(id, units);
  }
  if (error) throw error;
}

}  // namespace

void RegisterTestLocalPair() {
  RuntimeHolder runtime(VELRUN_TAG(9));
  bp::object scope = runtime.GetNamespaceSelector().GetConnectivityScope();
  DefStatic<Function<&TestLocalPair>>(
      scope, "_test_local_pair",
      {"config_text, /", "A capsule over the post office, editor and activity processor double of a new local database."});
  DefStatic<Function<&TestPairMessages>>(scope, "_test_pair_messages",
                                         {"pair, /", "The messages the pair's activity processor received."});
  DefStatic<Function<&TestPairUpdateActivity>>(scope, "_test_pair_update_activity",
                                               {"pair, activity_id, changes, /", "Write typed changes to an activity."});
}

}  // namespace PyBind

#endif  // VELRUN_TEST_HOOKS
