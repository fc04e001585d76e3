#include "message_processor.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "binding/arguments.h"
#include "common/system_messages.h"
#include "common/text.h"
#include "core/component_descriptions.h"
#include "core/message_records.h"
#include "por/base_object.h"
#include "por/in_memory_unit_factory.h"
#include "por/object_properties.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "routine_stub.h"
#include "service_components.h"
#include "tol/history/activity.h"
#include "tol/history/activity_writer.h"
#include "tol/history/close_session.h"

namespace velrun_test_host {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("tests/host/message_processor.cpp");
using Activity = Tol::History::Plain::Activity;
using SharedUnit = std::shared_ptr<const Por::View::Unit>;
const Por::NameRef kSourceMachine("__source_machine");

// Sets a property that the record's schema declares.
void SetDeclared(Por::Construction::Unit& record, const Por::NameRef& name, const Por::View::Unit& value) {
  Por::Util::ClearPropertyNilTrait(record, name);
  Por::Modification::SetPropertySievingIsEmpty(&value, record, name, *Por::Construction::InMemoryUnitFactory::Instance());
}

std::string Text(const Common::Guid& id) { return Common::GuidTemplate::ToString(id); }

// The settings lines of this component.
struct Settings {
  bool fixed_id = false;
  Common::Guid activity_id;
  bool hold_close_session = false;
  enum End { kRunning, kSucceed, kFail } end = kRunning;
  uint32_t failure = 0;
  std::string end_file;  // the ending waits until this file exists
};

Settings ReadSettings(const std::string& path) {
  Settings settings;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string key, value;
    words >> key >> value;
    if (key == "activity-id") {
      settings.fixed_id = Common::Guid::Parse(settings.activity_id, value.c_str());
    } else if (key == "close-session") {
      settings.hold_close_session = value == "hold";
    } else if (key == "activity-end") {
      settings.end = value == "ok" ? Settings::kSucceed : Settings::kFail;
      std::string code;
      if (words >> code) settings.failure = static_cast<uint32_t>(std::stoul(code, nullptr, 0));
    } else if (key == "activity-end-file") {
      settings.end_file = value;
    }
  }
  return settings;
}

const Common::Guid& CloseSessionCommand() {
  static const Common::Guid command = [] {
    Common::Guid id;
    Common::Guid::Parse(id, "CBC06F84-3E7B-4A6E-BC8E-01FBC4FF5E49");
    return id;
  }();
  return command;
}

// How an activity ends: with success and `result`, or with `failure`.
struct Ending {
  Common::Guid activity;
  SharedUnit result;
  Common::Error failure;
};

// Writes the ending, the activity's last change.
Common::Error End(ActivityStore& store, const Ending& ending) {
  const Common::Error error =
      ending.failure ? store.Fail(ending.activity, ending.failure) : store.Complete(ending.activity, ending.result);
  store.Release(ending.activity);
  return error;
}

// The endings that wait for their file, carried out by a thread of their own once it exists. A
// cancel of a waiting activity ends it at once with 0x800704C7.
class DeferredEndings {
 public:
  explicit DeferredEndings(std::shared_ptr<ActivityStore> store) : store_(std::move(store)) {}
  ~DeferredEndings() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Add(Ending ending, std::string file) {
    std::lock_guard<std::mutex> hold(mutex_);
    waiting_.push_back({std::move(ending), std::move(file)});
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }

  void Cancel(const Common::Guid& activity) {
    Ending cancelled{activity, nullptr,
                     Common::Error::CreateWithAnsiText(VELRUN_TAG(3), Common::HResultFromWin32(Common::Win32::kCancelled),
                                                       "the activity was cancelled")};
    {
      std::lock_guard<std::mutex> hold(mutex_);
      const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                      [&](const Waiting& w) { return w.ending.activity == activity; });
      if (found == waiting_.end()) return;
      waiting_.erase(found);
    }
    (void)End(*store_, cancelled);
  }

 private:
  struct Waiting {
    Ending ending;
    std::string file;
  };

  void Run() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!stopping_) {
      changed_.wait_for(hold, std::chrono::milliseconds(10));
      std::vector<Ending> due;
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (::access(it->file.c_str(), F_OK) == 0) {
          due.push_back(std::move(it->ending));
          it = waiting_.erase(it);
        } else {
          ++it;
        }
      }
      hold.unlock();
      for (const Ending& ending : due) (void)End(*store_, ending);
      hold.lock();
    }
  }

  const std::shared_ptr<ActivityStore> store_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<Waiting> waiting_;
  std::thread thread_;
};

class MessageProcessor {
 public:
  MessageProcessor(ServiceComponents& services, std::shared_ptr<ActivityStore> store)
      : services_(services), store_(std::move(store)), deferred_(store_) {}

  Common::Error Process(const Tol::CommandMessage& message, Common::Guid& activity) {
    const Settings settings = ReadSettings(services_.GetSettingsPath());
    activity = settings.activity_id;
    if (!settings.fixed_id) Common::GuidTemplate::Generate(activity);
    const std::string origin =
        message.HasOrigin ? Text(message.Origin.ParentProcess) + "/" + Text(message.Origin.ParentActivity) : "none";
    services_.Record("call Process command=" + Text(message.Command) + " argument=" + UnitText(message.Argument) +
                     " environment=" + UnitText(message.Environment) + " origin=" + origin +
                     " id=" + Common::ToUtf8(message.ID) + " target=" + Text(message.TargetMachine) +
                     " queue=" + message.ForceQueue + " activity=" + Text(activity));
    if (Common::Error failure = services_.Answer("Process")) return failure;
    if (store_ == nullptr) return Common::Error();
    if (Common::Error error = store_->Start(activity, message.TargetMachine)) return error;
    if (message.Command == CloseSessionCommand()) {
      if (settings.hold_close_session) return Running(activity);
      Tol::CloseSessionResponse response(*Por::Construction::InMemoryUnitFactory::Instance());
      return End(*store_, {activity, response.GetSharedUnit(), Common::Error()});
    }
    if (settings.end == Settings::kRunning) return Running(activity);
    Ending ending{activity, message.Argument, Common::Error()};
    if (settings.end == Settings::kFail) {
      ending = {activity, nullptr,
                Common::Error::CreateWithAnsiText(VELRUN_TAG(1), settings.failure,
                                                  "the activity failed as the test host was told")};
    }
    if (settings.end_file.empty()) return End(*store_, ending);
    deferred_.Add(std::move(ending), settings.end_file);
    return Common::Error();
  }

  Common::Error Control(const Tol::ControlMessage& message) {
    services_.Record("call Control subject=" + Text(message.Subject) +
                     " action=" + std::to_string(message.Operation.Action) +
                     " solution=" + UnitText(message.Operation.Solution) + " target=" + Text(message.TargetMachine));
    if (Common::Error failure = services_.Answer("Control")) return failure;
    if (message.Operation.Action == kCancelAction && store_ != nullptr) deferred_.Cancel(message.Subject);
    return Common::Error();
  }

 private:
  static constexpr uint32_t kCancelAction = 1;

  // An activity that stays running: nothing here will change it again.
  Common::Error Running(const Common::Guid& activity) {
    store_->Release(activity);
    return Common::Error();
  }

  ServiceComponents& services_;
  const std::shared_ptr<ActivityStore> store_;
  DeferredEndings deferred_;
};

// Activities in the host's core.
class CoreActivities final : public ActivityStore {
 public:
  explicit CoreActivities(std::shared_ptr<Dml::ObjectRegistry> editor)
      : writer_(std::move(editor), *Por::Construction::InMemoryUnitFactory::Instance()) {}

  Common::Error Start(const Common::Guid& id, const Common::Guid& target_machine) override {
    return writer_.Start(id, target_machine);
  }
  Common::Error Complete(const Common::Guid& id, const SharedUnit& result) override { return End(id, result, {}); }
  Common::Error Fail(const Common::Guid& id, const Common::Error& failure) override { return End(id, nullptr, failure); }
  void Release(const Common::Guid& id) override { writer_.Forget(id); }

 private:
  Common::Error End(const Common::Guid& id, const SharedUnit& result, const Common::Error& failure) {
    Common::Error error;
    writer_.Complete(id, result, failure, error);
    return error;
  }

  Tol::History::Plain::ActivityWriter writer_;
};

}  // namespace

std::shared_ptr<ActivityStore> MakeCoreActivityStore(std::shared_ptr<Dml::ObjectRegistry> editor) {
  return std::make_shared<CoreActivities>(std::move(editor));
}

Common::Error ActivityTable::Start(const Common::Guid& id, const Common::Guid& target_machine) {
  Por::Construction::UnitFactory& factory = *Por::Construction::InMemoryUnitFactory::Instance();
  std::unique_ptr<Por::Construction::Unit> record = Activity(factory).CreateUnit();
  SetDeclared(*record, Activity::IDProperty(), *factory.CreateGuid(id));
  SetDeclared(*record, Activity::StateProperty(), *factory.CreateDWord(1));
  if (target_machine != Common::Guid())
    Por::Util::AddPropertyCopy(*record, kSourceMachine, *factory.CreateGuid(target_machine), factory);
  std::lock_guard<std::mutex> hold(mutex_);
  records_[id] = std::move(record);
  return Common::Error();
}

Common::Error ActivityTable::Complete(const Common::Guid& id, const SharedUnit& result) {
  return End(id, result, Common::Error());
}

Common::Error ActivityTable::Fail(const Common::Guid& id, const Common::Error& failure) {
  return End(id, nullptr, failure);
}

Common::Error ActivityTable::End(const Common::Guid& id, const SharedUnit& result, const Common::Error& failure) {
  Por::Construction::UnitFactory& factory = *Por::Construction::InMemoryUnitFactory::Instance();
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = records_.find(id);
  if (found == records_.end()) return Common::Error::CreateWithAnsiText(VELRUN_TAG(2), 0x80070490, "no such activity");
  std::unique_ptr<Por::Construction::Unit> record = Por::Util::CopyUnit(*found->second, factory);
  SetDeclared(*record, Activity::StateProperty(), *factory.CreateDWord(5));
  SetDeclared(*record, Activity::CompletionResultProperty(), *factory.CreateError(failure));
  if (result != nullptr) SetDeclared(*record, Activity::ResultProperty(), *result);
  found->second = std::move(record);
  return Common::Error();
}

bool ActivityTable::Answer(const Por::View::Unit& pattern, std::vector<SharedUnit>& records) {
  if (!Por::Util::HasTraitWithStringValue(pattern, "Is", Activity::TypeName())) return false;
  const Por::View::Property* id = Por::Util::FindProperty(pattern, Activity::IDProperty());
  if (id == nullptr) return false;
  const Common::Guid wanted = Por::Util::GetUnitValue<Common::Guid>(id->GetUnit());
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = records_.find(wanted);
  if (found != records_.end()) records.push_back(found->second);
  return true;
}

std::unique_ptr<Core::ComponentStub> MakeMessageProcessorStub(ServiceComponents& services,
                                                              std::shared_ptr<ActivityStore> store) {
  auto processor = std::make_shared<MessageProcessor>(services, std::move(store));
  return std::make_unique<Stub>(Core::GetComponentInfo<304>(), [processor](uint32_t method, const Call& call) {
    std::unique_ptr<Core::Routine> routine;
    if (method == 1) {
      routine = MakeRoutine<Tol::CommandMessage, Common::Guid>(
          "MessageProcessor", "Process", call, {"message", "activity"},
          [processor](std::tuple<Tol::CommandMessage, Common::Guid>& a) {
            return processor->Process(std::get<0>(a), std::get<1>(a));
          },
          [](Serialization::Serializer& s, std::tuple<Tol::CommandMessage, Common::Guid>& a) {
            Binding::WriteArgument(s, Serialization::EntryInfo("activity"), std::get<1>(a));
          });
    } else if (method == 2) {
      routine = MakeRoutine<Tol::ControlMessage>(
          "MessageProcessor", "Control", call, {"message"},
          [processor](std::tuple<Tol::ControlMessage>& a) { return processor->Control(std::get<0>(a)); }, nullptr);
    }
    return routine;
  });
}

}  // namespace velrun_test_host
