#include "service_components.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "binding/access_control_list.h"
#include "binding/arguments.h"
#include "binding/interface_info.h"
#include "binding/request_body.h"
#include "binding/routine.h"
#include "binding/user.h"
#include "common/error.h"
#include "common/text.h"
#include "core/component_descriptions.h"
#include "core/credential_records.h"
#include "core/progresses_stub.h"
#include "dml/client/options/report_options.h"
#include "dml/view_management.h"
#include "dml/view_manager.h"
#include "por/in_memory_unit_factory.h"
#include "por/interface_names.h"
#include "por/unit_value.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/construction_text.h"
#include "message_processor.h"
#include "routine_stub.h"
#include "communication/message_factory.h"
#include "core_components.h"
#include "core_views.h"

namespace velrun_test_host {

const char kDefaultSchema[] = "198:3:1:0 221:3:1:0 271:2:1:0 274:1:1:0 9001:3:1:1";

struct ServiceComponents::Settings {
  std::vector<ServiceManagement::InterfaceInfo> schema;
  uint32_t service_id = 0;
  Core::User user;
  Core::AccessControlList acl;
  std::map<std::string, uint32_t> failures;
  uint64_t view_version = 2;
  uint32_t view_id = 1;
  std::vector<std::string> snapshot;
  std::vector<std::pair<std::string, std::string>> tenant_nodes;  // tenant id, construction text
  std::map<std::string, std::string> resolved;  // credentials token -> user name
  std::map<std::string, std::string> hold_files;  // method -> the file whose existence releases it
  // Version-1 views.
  struct Update {
    uint32_t type = 0;
    std::string key;    // construction text; "none" for an empty unit
    std::string patch;  // the same; empty: none
  };
  std::vector<Update> updates;      // what every AcquireUpdates answers
  bool view_ids_count = false;      // each OpenDynamicView answers the next id from view_id on
  bool has_matches = false;         // "matches N": reports answer as a store of N objects would
  uint32_t matches = 0;
};

namespace {

constexpr uint32_t kFileTag = Common::FileTag("tests/host/service_components.cpp");

// What the credentials resolver answers for a token it has no line for (no mapping was done).
constexpr uint32_t kErrorUnknownToken = 0x80070534;
using Serialization::EntryInfo;

// The request the reader thread is serving, and its "LogonSessionID" (empty when it carries none).
thread_local RequestContext t_request;
thread_local std::string t_session;

std::vector<ServiceManagement::InterfaceInfo> ParseSchema(std::istream& words) {
  std::vector<ServiceManagement::InterfaceInfo> schema;
  std::string entry;
  while (words >> entry) {
    if (entry == "none") break;
    ServiceManagement::InterfaceInfo info;
    if (std::sscanf(entry.c_str(), "%u:%u:%u:%u", &info.ID, &info.Version, &info.MinVersion, &info.Features) == 4)
      schema.push_back(info);
  }
  return schema;
}

Serialization::OptionalBoolean ParseOptional(const std::string& word) {
  Serialization::OptionalBoolean optional;
  if (word == "0" || word == "1") optional = {false, word == "1"};
  return optional;
}

Core::User PeerUser(const LinkInfo& peer) {
  Core::User user;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(peer.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    user.Name = Common::FromUtf8(found->pw_name);
  user.UID = Common::FromUtf8("S-1-22-1-" + std::to_string(peer.uid));
  user.HasAdminPrivileges = {false, peer.uid == 0};
  return user;
}

// The error a method is set to answer, or success; a held method waits for its file first (at
// most 30 s).
Common::Error Failure(const ServiceComponents::Settings& settings, const char* method) {
  const auto held = settings.hold_files.find(method);
  for (int i = 0; held != settings.hold_files.end() && i < 3000 && ::access(held->second.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto found = settings.failures.find(method);
  if (found == settings.failures.end()) return Common::Error();
  return Common::Error::CreateWithAnsiText(VELRUN_TAG(2), found->second, "failed as the test host was told");
}

// The scripted units, made anew for each answer. A view of tenant nodes answers the nodes of its
// tenant instead, one of an activity by id that activity's record.
UnitList Snapshot(const ServiceComponents::Settings& settings, const SharedUnit& pattern = nullptr,
                  ActivityTable* activities = nullptr) {
  UnitList units;
  if (pattern != nullptr && activities != nullptr && activities->Answer(*pattern, units)) return units;
  const Por::View::Property* id = nullptr;
  if (pattern != nullptr && Por::Util::HasTraitWithStringValue(*pattern, "Is", u"Qarn::Tenants::HierarchyNode"))
    id = Por::Util::FindProperty(*pattern, "ID");
  if (id != nullptr) {
    const std::string tenant = Common::ToUtf8(Por::Util::GetUnitValue<Common::WString>(id->GetUnit()));
    for (const auto& node : settings.tenant_nodes)
      if (node.first == tenant) units.push_back(ParseUnit(node.second));
    return units;
  }
  for (const std::string& text : settings.snapshot) units.push_back(ParseUnit(text));
  return units;
}

// The "LogonSessionID" property of a request's body; empty when it has none or cannot be read.
std::string SessionOf(Communication::RequestMessage& request) {
  const Connectivity::Packet& body = request.GetBody();
  Binding::ParametersHeader head;
  const uint8_t* cursor = Binding::ParametersHeader::Parse(body.GetData(), body.GetSize(), head);
  if (cursor == nullptr) return std::string();
  uint32_t remaining = body.GetSize() - Binding::ParametersHeader::kSize;
  Binding::ParametersMap parameters;
  if (!Binding::ReadParametersMap(cursor, remaining, parameters)) return std::string();
  const auto found = parameters.find(Por::InterfaceNames::kLogonSessionId);
  return found == parameters.end() ? std::string() : Common::ToUtf8(found->second);
}

// A report as a store of `settings.matches` objects {"ID": i (the key), "DmlTimeStamp": i} answers it: at most the
// limit it was sent, or one counter object with that count when the options ask for a counter.
UnitList Matches(const ServiceComponents::Settings& settings, const Dml::ViewSpec& view) {
  const uint32_t count = std::min(settings.matches, Dml::ReportOptions::GetLimit(view.options.get()));
  if (Dml::ReportOptions::HasCounter(view.options.get())) {
    const Por::View::Unit& counter_template = Dml::ReportOptions::GetCounterObjectTemplate(view.options.get());
    return {SharedUnit(Dml::ReportOptions::MakeCounterObject(count, counter_template,
                                                             *Por::Construction::InMemoryUnitFactory::Instance()))};
  }
  UnitList units;
  for (uint32_t i = 1; i <= count; ++i)
    units.push_back(ParseUnit("Composite().Property(\"ID\").DWord(" + std::to_string(i) +
                              ").Trait(\"PrimaryKey\").Nil().End().End().Property(\"DmlTimeStamp\").SQWord(" +
                              std::to_string(i) + ").End().End()"));
  return units;
}

// The scripted updates of AcquireUpdates.
std::vector<Dml::ViewManagement::ViewUpdate> Updates(const ServiceComponents::Settings& settings) {
  std::vector<Dml::ViewManagement::ViewUpdate> updates;
  for (const ServiceComponents::Settings::Update& scripted : settings.updates) {
    Dml::ViewManagement::ViewUpdate update;
    update.type = scripted.type;
    if (scripted.key != "none") update.key = ParseUnit(scripted.key);
    if (!scripted.patch.empty() && scripted.patch != "none") update.packedUpdate = ParseUnit(scripted.patch);
    updates.push_back(update);
  }
  return updates;
}


}  // namespace

std::unique_ptr<Por::Construction::Unit> ParseUnit(const std::string& text) {
  // One unit of construction text.
  class TextReader final : public Utils::DataReader {
   public:
    explicit TextReader(const std::string& text) : text_(text) {}
    void Read(std::vector<char>& bytes) override { bytes.assign(text_.begin(), text_.end()); }

   private:
    const std::string& text_;
  } reader(text);
  return Utils::UnitConstructionFormat(false).Read(reader, *Por::Construction::InMemoryUnitFactory::Instance());
}

std::string UnitText(const SharedUnit& unit) {
  if (!unit) return "none";
  std::string text;
  for (const char c : Common::ToUtf8(UnitConstructorFormat::WriteUnitConstructionText(*unit))) {
    if (c == '\n') continue;
    if (c == ' ' && (text.empty() || text.back() == ' ' || text.back() == ')')) continue;
    text += c;
  }
  return text;
}

ServiceComponents::Settings ServiceComponents::Read() const {
  // Read at every call (tests rewrite the file between calls), parsed only when its text changed.
  std::string text;
  {
    std::ifstream file(settings_path_);
    std::ostringstream content;
    if (file) content << file.rdbuf();
    text = content.str();
  }
  {
    std::lock_guard<std::mutex> hold(settings_mutex_);
    if (parsed_ != nullptr && text == parsed_text_) return *parsed_;
  }
  auto parsed = std::make_shared<const Settings>(Parse(text));
  std::lock_guard<std::mutex> hold(settings_mutex_);
  parsed_text_ = std::move(text);
  parsed_ = parsed;
  return *parsed;
}

ServiceComponents::Settings ServiceComponents::Parse(const std::string& text) {
  Settings settings;
  std::istringstream defaults(kDefaultSchema);
  settings.schema = ParseSchema(defaults);
  settings.user.Name = Common::FromUtf8("velrun-test");
  settings.user.UID = Common::FromUtf8("S-1-22-1-" + std::to_string(::getuid()));
  settings.acl.AllowMethodCalls = true;
  settings.acl.AllowCommands = true;
  std::istringstream file(text);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "schema") {
      settings.schema = ParseSchema(words);
    } else if (key == "service-id") {
      words >> settings.service_id;
    } else if (key == "user") {
      std::string name, sid, admin;
      words >> name >> sid >> admin;
      settings.user.Name = Common::FromUtf8(name);
      settings.user.UID = Common::FromUtf8(sid);
      settings.user.HasAdminPrivileges = ParseOptional(admin);
    } else if (key == "acl") {
      int calls = 0, commands = 0;
      words >> calls >> commands;
      settings.acl.AllowMethodCalls = calls != 0;
      settings.acl.AllowCommands = commands != 0;
    } else if (key == "acl-method") {
      std::string interface_name, method;
      words >> interface_name >> method;
      settings.acl.MethodExclusions.emplace(interface_name, method);
    } else if (key == "acl-command") {
      std::string text;
      words >> text;
      Common::Guid guid;
      if (Common::Guid::Parse(guid, text.c_str())) settings.acl.CommandExclusions.insert(guid);
    } else if (key == "fail") {
      std::string method, code;
      words >> method >> code;
      settings.failures[method] = static_cast<uint32_t>(std::stoul(code, nullptr, 0));
    } else if (key == "view-version") {
      words >> settings.view_version;
    } else if (key == "view-id") {
      words >> settings.view_id;
    } else if (key == "hold-file") {
      std::string method, path;
      words >> method >> path;
      settings.hold_files[method] = path;
    } else if (key == "resolve") {
      std::string token, name;
      words >> token >> name;
      settings.resolved[token] = name;
    } else if (key == "snapshot") {
      std::string text;
      std::getline(words >> std::ws, text);
      settings.snapshot.push_back(text);
    } else if (key == "tenant-node") {
      std::string id, text;
      words >> id;
      std::getline(words >> std::ws, text);
      settings.tenant_nodes.emplace_back(id, text);
    } else if (key == "update") {
      Settings::Update update;
      words >> update.type;
      std::getline(words >> std::ws, update.key);
      settings.updates.push_back(update);
    } else if (key == "patch" && !settings.updates.empty()) {
      std::getline(words >> std::ws, settings.updates.back().patch);
    } else if (key == "view-ids") {
      std::string mode;
      words >> mode;
      settings.view_ids_count = mode == "count";
    } else if (key == "matches") {
      settings.has_matches = static_cast<bool>(words >> settings.matches);
    }
  }
  for (ServiceManagement::InterfaceInfo& info : settings.schema) {
    if (info.ID == Dml::ViewManagement::kViewManagerId) info.Version = static_cast<uint32_t>(settings.view_version);
  }
  return settings;
}

Common::Error ServiceComponents::Answer(const char* method) const { return Failure(Read(), method); }

std::unique_ptr<Core::Routine> ServiceComponents::CloseRoutine(uint32_t method, const Call& call,
                                                               std::function<Common::Error(uint32_t)> close) {
  const char* name = method == 4 ? "CloseView" : "Unsubscribe";
  const char* parameter = method == 4 ? "viewID" : "subscriber";
  const std::string version = " v" + std::to_string(call.version);
  return MakeRoutine<uint32_t>(
      "ViewManager", name, call, {parameter},
      [this, version, name, parameter, close = std::move(close)](std::tuple<uint32_t>& a) {
        Record(std::string("call ") + name + version + " " + parameter + "=" + std::to_string(std::get<0>(a)));
        if (Common::Error refused = Answer(name)) return refused;
        return close ? close(std::get<0>(a)) : Common::Error();
      },
      nullptr);
}

void ServiceComponents::Record(const std::string& line) {
  if (record_.Path().empty()) return;
  record_.Append(t_session.empty() ? line : line + " LogonSessionID=" + t_session);
}

ServiceComponents::ServiceComponents(std::string settings_path, std::string record_path, Dml::LocalDatabase* core,
                                     std::chrono::milliseconds update_wait)
    : settings_path_(std::move(settings_path)), record_(std::move(record_path)) {
  Core::RegisterComponentDescriptions();
  Common::Error ignored;
  // The core's stubs come first: the scripted ones of the same components are then dropped.
  if (core != nullptr) {
    views_ = std::make_unique<CoreViews>(*core, update_wait);
    RegisterCoreComponents(dispatcher_, *this, *views_);
    dispatcher_.Register(ignored, MakeMessageProcessorStub(*this, MakeCoreActivityStore(core->editor)));
  }

  dispatcher_.Register(ignored, std::make_unique<Stub>(Core::GetComponentInfo<221>(), [this](uint32_t method,
                                                                                               const Call& call) {
    using Schema = std::vector<ServiceManagement::InterfaceInfo>;
    std::unique_ptr<Core::Routine> routine;
    if (method == 1) {
      routine = MakeRoutine<Schema>(
          "ServiceManager", "GetServiceSchema", call, {"schema"},
          [this](std::tuple<Schema>& a) {
            Record("call GetServiceSchema");
            const Settings settings = Read();
            std::get<0>(a) = settings.schema;
            return Failure(settings, "GetServiceSchema");
          },
          [](Serialization::Serializer& s, std::tuple<Schema>& a) { WriteOutput(s, "schema", std::get<0>(a)); });
    } else if (method == 2) {
      routine = MakeRoutine<uint32_t>(
          "ServiceManager", "GetServiceID", call, {"serviceID"},
          [this](std::tuple<uint32_t>& a) {
            Record("call GetServiceID serviceID=" + std::to_string(std::get<0>(a)));
            const Settings settings = Read();
            std::get<0>(a) = settings.service_id;
            return Failure(settings, "GetServiceID");
          },
          [](Serialization::Serializer& s, std::tuple<uint32_t>& a) { WriteOutput(s, "serviceID", std::get<0>(a)); });
    }
    return routine;
  }));

  dispatcher_.Register(ignored, std::make_unique<Stub>(Core::GetComponentInfo<198>(), [this](uint32_t method,
                                                                                               const Call& call) {
    std::unique_ptr<Core::Routine> routine;
    if (method == 1) {
      routine = MakeRoutine<Core::User>(
          "ServiceCallsManager", "GetConnectedUserInfo", call, {"info"},
          [this](std::tuple<Core::User>& a) {
            Record("call GetConnectedUserInfo");
            const Settings settings = Read();
            std::get<0>(a) = t_request.link != nullptr && t_request.link->has_peer ? PeerUser(*t_request.link) : settings.user;
            return Failure(settings, "GetConnectedUserInfo");
          },
          [](Serialization::Serializer& s, std::tuple<Core::User>& a) { WriteOutput(s, "info", std::get<0>(a)); });
    } else if (method == 2) {
      routine = MakeRoutine<Core::AccessControlList>(
          "ServiceCallsManager", "GetAcl", call, {"acl"},
          [this](std::tuple<Core::AccessControlList>& a) {
            Record("call GetAcl");
            const Settings settings = Read();
            std::get<0>(a) = settings.acl;
            return Failure(settings, "GetAcl");
          },
          [](Serialization::Serializer& s, std::tuple<Core::AccessControlList>& a) {
            WriteOutput(s, "acl", std::get<0>(a));
          });
    }
    return routine;
  }));

  dispatcher_.Register(ignored, std::make_unique<Stub>(Core::GetComponentInfo<271>(), [this](uint32_t method,
                                                                                               const Call& call) {
    namespace V = Dml::ViewManagement;
    const Settings settings = Read();
    // A service of version 1 has no subscriptions.
    if (method >= 5 && settings.view_version < 2) return std::unique_ptr<Core::Routine>();
    const std::string version = " v" + std::to_string(call.version);
    switch (method) {
      case 1:
        return MakeRoutine<Dml::ViewSpec, uint32_t, UnitList>(
            "ViewManager", "OpenDynamicView", call, {"specification", "viewID", "snapshot"},
            [this, version](std::tuple<Dml::ViewSpec, uint32_t, UnitList>& a) {
              Record("call OpenDynamicView" + version + " viewID=" + std::to_string(std::get<1>(a)) +
                     " pattern=" + UnitText(std::get<0>(a).pattern) + " options=" + UnitText(std::get<0>(a).options));
              const Settings now = Read();
              std::get<1>(a) = now.view_ids_count ? now.view_id + next_view_++ : now.view_id;
              std::get<2>(a) = now.has_matches ? Matches(now, std::get<0>(a))
                                               : Snapshot(now, std::get<0>(a).pattern, activities_.get());
              const Common::Error failure = Failure(now, "OpenDynamicView");
              if (!failure) Record("opened view " + std::to_string(std::get<1>(a)));
              return failure;
            },
            [](Serialization::Serializer& s, std::tuple<Dml::ViewSpec, uint32_t, UnitList>& a) {
              WriteOutput(s, "viewID", std::get<1>(a));
              WriteOutput(s, "snapshot", std::get<2>(a));
            });
      case 2:
        return MakeRoutine<Dml::ViewSpec, UnitList>(
            "ViewManager", "OpenStaticView", call, {"specification", "snapshot"},
            [this, version](std::tuple<Dml::ViewSpec, UnitList>& a) {
              Record("call OpenStaticView" + version + " snapshot=" + std::to_string(std::get<1>(a).size()) +
                     " pattern=" + UnitText(std::get<0>(a).pattern) + " options=" + UnitText(std::get<0>(a).options));
              const Settings now = Read();
              std::get<1>(a) =
                  now.has_matches ? Matches(now, std::get<0>(a)) : Snapshot(now, std::get<0>(a).pattern, activities_.get());
              return Failure(now, "OpenStaticView");
            },
            [](Serialization::Serializer& s, std::tuple<Dml::ViewSpec, UnitList>& a) {
              WriteOutput(s, "snapshot", std::get<1>(a));
            });
      case 3:
        return MakeRoutine<uint32_t, std::vector<V::ViewUpdate>>(
            "ViewManager", "AcquireUpdates", call, {"viewID", "updates"},
            [this, version](std::tuple<uint32_t, std::vector<V::ViewUpdate>>& a) {
              Record("call AcquireUpdates" + version + " viewID=" + std::to_string(std::get<0>(a)));
              const Settings now = Read();
              std::get<1>(a) = Updates(now);
              return Failure(now, "AcquireUpdates");
            },
            [](Serialization::Serializer& s, std::tuple<uint32_t, std::vector<V::ViewUpdate>>& a) {
              WriteOutput(s, "updates", std::get<1>(a));
            });
      case 4:
      case 9:
        return CloseRoutine(method, call, nullptr);
      case 5:
        return MakeRoutine<V::SubscriptionSpec, V::Subscription>(
            "ViewManager", "Subscribe", call, {"spec", "subscription"},
            [this, version](std::tuple<V::SubscriptionSpec, V::Subscription>& a) {
              Record("call Subscribe" + version);
              const Settings now = Read();
              const Common::Error failure = Failure(now, "Subscribe");
              // Each subscriber answered is a new one.
              if (!failure) std::get<1>(a).id = subscriptions_.NextSubscriber(now.view_id);
              return failure;
            },
            [](Serialization::Serializer& s, std::tuple<V::SubscriptionSpec, V::Subscription>& a) {
              WriteOutput(s, "subscription", std::get<1>(a));
            });
      case 6:
        return MakeRoutine<V::TopicSpec, V::Topic>(
            "ViewManager", "AddInterest", call, {"spec", "topic"},
            [this, version](std::tuple<V::TopicSpec, V::Topic>& a) {
              const V::TopicSpec& spec = std::get<0>(a);
              Record("call AddInterest" + version + " subscription=" + std::to_string(spec.subscription) +
                     " pattern=" + UnitText(spec.interest.pattern));
              const Settings now = Read();
              std::get<1>(a).id = {spec.subscription, subscriptions_.NextInterest()};
              std::get<1>(a).content = Snapshot(now, spec.interest.pattern, activities_.get());
              return Failure(now, "AddInterest");
            },
            [](Serialization::Serializer& s, std::tuple<V::TopicSpec, V::Topic>& a) {
              WriteOutput(s, "topic", std::get<1>(a));
            });
      case 7:
        return MakeRoutine<uint32_t, V::SubscriptionContent>(
            "ViewManager", "ReadSubscription", call, {"subscriber", "updates"},
            [this, version](std::tuple<uint32_t, V::SubscriptionContent>& a) {
              Record("call ReadSubscription" + version + " subscriber=" + std::to_string(std::get<0>(a)));
              const Common::Error failure = Failure(Read(), "ReadSubscription");
              return failure ? failure : subscriptions_.Pull(std::get<0>(a), std::get<1>(a));
            },
            [](Serialization::Serializer& s, std::tuple<uint32_t, V::SubscriptionContent>& a) {
              WriteOutput(s, "updates", std::get<1>(a));
            });
      case 8:
        return MakeRoutine<V::TopicID>(
            "ViewManager", "RemoveInterest", call, {"topic"},
            [this, version](std::tuple<V::TopicID>& a) {
              Record("call RemoveInterest" + version + " subscriber=" + std::to_string(std::get<0>(a).subscriber) +
                     " interest=" + std::to_string(std::get<0>(a).interest));
              return Failure(Read(), "RemoveInterest");
            },
            nullptr);
      default:
        return std::unique_ptr<Core::Routine>();
    }
  }));

  dispatcher_.Register(ignored, std::make_unique<Stub>(Core::GetComponentInfo<274>(), [this](uint32_t method,
                                                                                               const Call& call) {
    if (method == 1 || method == 3) {
      const char* name = method == 1 ? "RegisterObject" : "UnregisterObject";
      const char* parameter = method == 1 ? "object" : "objectId";
      return MakeRoutine<SharedUnit>(
          "ObjectManager", name, call, {parameter},
          [this, name, parameter](std::tuple<SharedUnit>& a) {
            Record(std::string("call ") + name + " " + parameter + "=" + UnitText(std::get<0>(a)));
            return Failure(Read(), name);
          },
          nullptr);
    }
    if (method == 2) {
      return MakeRoutine<SharedUnit, SharedUnit>(
          "ObjectManager", "UpdateObject", call, {"objectId", "patch"},
          [this](std::tuple<SharedUnit, SharedUnit>& a) {
            Record("call UpdateObject objectId=" + UnitText(std::get<0>(a)) + " patch=" + UnitText(std::get<1>(a)));
            return Failure(Read(), "UpdateObject");
          },
          nullptr);
    }
    return std::unique_ptr<Core::Routine>();
  }));

  dispatcher_.Register(ignored, std::make_unique<Stub>(Core::GetComponentInfo<595>(), [this](uint32_t method,
                                                                                               const Call& call) {
    using Guid = Common::Guid;
    const char* const names[] = {"", "OpenSession", "GetSessionObject", "PutSessionObject", "DeleteSessionObject",
                                 "CloseSession"};
    if (method < 1 || method > 5) return std::unique_ptr<Core::Routine>();
    const char* name = names[method];
    const auto line = [name](const Guid& session) {
      return std::string("call ") + name + " sessionID=" + Common::GuidTemplate::ToString(session);
    };
    if (method == 1 || method == 5) {
      return MakeRoutine<Guid>(
          "RemoteSessionManager", name, call, {"sessionID"},
          [this, name, line, method](std::tuple<Guid>& a) {
            Record(line(std::get<0>(a)));
            const Common::Error failure = Failure(Read(), name);
            if (failure) return failure;
            std::lock_guard<std::mutex> hold(sessions_mutex_);
            if (method == 1) {
              sessions_[std::get<0>(a)];
            } else {
              sessions_.erase(std::get<0>(a));
            }
            return Common::Error();
          },
          nullptr);
    }
    if (method == 4) {
      return MakeRoutine<Guid, std::string>(
          "RemoteSessionManager", name, call, {"sessionID", "name"},
          [this, name, line](std::tuple<Guid, std::string>& a) {
            Record(line(std::get<0>(a)) + " name=" + std::get<1>(a));
            const Common::Error failure = Failure(Read(), name);
            if (failure) return failure;
            std::lock_guard<std::mutex> hold(sessions_mutex_);
            const auto session = sessions_.find(std::get<0>(a));
            if (session != sessions_.end()) session->second.erase(std::get<1>(a));
            return Common::Error();
          },
          nullptr);
    }
    // GetSessionObject answers the stored unit (none for an unknown session or name); PutSessionObject
    // stores into an open session only.
    return MakeRoutine<Guid, std::string, SharedUnit>(
        "RemoteSessionManager", name, call, {"sessionID", "name", "data"},
        [this, name, line, method](std::tuple<Guid, std::string, SharedUnit>& a) {
          Record(line(std::get<0>(a)) + " name=" + std::get<1>(a) + " data=" + UnitText(std::get<2>(a)));
          const Common::Error failure = Failure(Read(), name);
          if (failure) return failure;
          std::lock_guard<std::mutex> hold(sessions_mutex_);
          const auto session = sessions_.find(std::get<0>(a));
          if (method == 3) {
            if (session != sessions_.end()) session->second[std::get<1>(a)] = std::get<2>(a);
            return Common::Error();
          }
          std::get<2>(a) = nullptr;
          if (session != sessions_.end()) {
            const auto object = session->second.find(std::get<1>(a));
            if (object != session->second.end()) std::get<2>(a) = object->second;
          }
          return Common::Error();
        },
        [method](Serialization::Serializer& s, std::tuple<Guid, std::string, SharedUnit>& a) {
          if (method == 2) WriteOutput(s, "data", std::get<2>(a));
        });
  }));

  dispatcher_.Register(ignored, std::make_unique<Stub>(Core::GetComponentInfo<346>(), [this](uint32_t method,
                                                                                               const Call& call) {
    using Logon = AccessManagement::UnresolvedObscuredCredentials;
    using Resolved = AccessManagement::ResolvedCredentials;
    if (method != 2) return std::unique_ptr<Core::Routine>();
    return MakeRoutine<Logon, Resolved>(
        "CredentialsResolverManagerInternal", "ResolveObscuredCredentials", call, {"logon", "credentials"},
        [this](std::tuple<Logon, Resolved>& a) {
          const std::string token = Common::ToUtf8(std::get<0>(a).UserName);
          Record("call ResolveObscuredCredentials token=" + token);
          const Settings settings = Read();
          const auto found = settings.resolved.find(token);
          if (found == settings.resolved.end())
            return Common::Error::CreateWithAnsiText(VELRUN_TAG(66), kErrorUnknownToken, "unknown token");
          std::get<1>(a).UserName = Common::FromUtf8(found->second);
          return Failure(settings, "ResolveObscuredCredentials");
        },
        [](Serialization::Serializer& s, std::tuple<Logon, Resolved>& a) {
          WriteOutput(s, "credentials", std::get<1>(a));
        });
  }));

  // With a core the activities are its records, which its views and subscriptions report.
  dispatcher_.Register(ignored, MakeMessageProcessorStub(*this, core != nullptr ? MakeCoreActivityStore(core->editor)
                                                                                : std::shared_ptr<ActivityStore>(activities_)));
}

const RequestContext& CurrentRequest() { return t_request; }

namespace {

// The link's conversation, telling `sent` the size of the reply body before it is sent.
class ReplySizer final : public Communication::Conversation {
 public:
  ReplySizer(Communication::Conversation& inner, std::function<void(uint32_t size)> sent)
      : inner_(inner), sent_(std::move(sent)) {}
  void Close() override { inner_.Close(); }
  const Common::GuidTemplate& GetId() override { return inner_.GetId(); }
  uint64_t GetConnectionId() override { return inner_.GetConnectionId(); }
  void SetHandler(Communication::ConversationHandler* handler) override { inner_.SetHandler(handler); }
  uint64_t SendRequest(Binding::Request& request, std::weak_ptr<Communication::RequestHandler> handler,
                       const uint64_t& reference) override {
    return inner_.SendRequest(request, std::move(handler), reference);
  }
  void SendReply(Communication::ReplyMessage& reply, const uint64_t& request) override {
    sent_(reply.GetBody().GetSize());
    inner_.SendReply(reply, request);
  }
  bool SendCancel(const uint64_t& request, std::weak_ptr<Communication::RequestHandler> handler) override {
    return inner_.SendCancel(request, std::move(handler));
  }


 private:
  Communication::Conversation& inner_;
  const std::function<void(uint32_t)> sent_;
};

}  // namespace

ServiceComponents::~ServiceComponents() { Stop(); }

void ServiceComponents::Stop() {
  subscriptions_.Stop();
  if (views_ != nullptr) views_->Stop();
}

uint64_t ServiceComponents::ViewVersion() const { return Read().view_version; }

void ServiceComponents::OnRequest(Communication::Conversation& conversation, const uint64_t& id,
                                  Communication::RequestMessage& request,
                                  const std::weak_ptr<Communication::Conversation>& live, const LinkInfo& link) {
  t_request = RequestContext{&link, id, live};
  t_session = SessionOf(request);
  try {
    if (views_ != nullptr && request.GetComponentId() == Dml::ViewManagement::kViewManagerId &&
        request.GetMethodId() == 2) {
      // A report of the core: the sizes of its request and reply bodies are recorded before the
      // reply leaves (benchmarks compare against a ping-pong of the same bytes).
      const std::string sizes = "bytes OpenStaticView request=" + std::to_string(request.GetBody().GetSize());
      ReplySizer sizer(conversation, [this, &sizes](uint32_t size) {
        Record(sizes + " reply=" + std::to_string(size));
      });
      dispatcher_.OnRequest(sizer, id, request, 0);
    } else {
      dispatcher_.OnRequest(conversation, id, request, 0);
    }
  } catch (...) {
    t_request = RequestContext();
    t_session.clear();
    throw;
  }
  t_request = RequestContext();
  t_session.clear();
}

bool ServiceComponents::OnCancel(Communication::Conversation& conversation, uint64_t cancel_id, uint64_t cancelled_id,
                                 const LinkInfo& link) {
  if (views_ == nullptr) return false;
  // The cancel is answered first, then the call.
  return views_->Cancel(&link, cancelled_id, [&conversation, cancel_id] {
    auto reply = Communication::MessageFactoryImpl().CreateReply(Common::Error(), nullptr, 0);
    conversation.SendReply(*reply, cancel_id);
  });
}

void ServiceComponents::OnLinkEnd(const LinkInfo& link) {
  if (views_ != nullptr) views_->DropLink(&link);
}

void ServiceComponents::OnClientEnd(const void* client) {
  if (views_ == nullptr) return;
  for (const uint32_t id : views_->DropClient(client)) Record("dropped view " + std::to_string(id));
}

}  // namespace velrun_test_host
