// The test host's services, served by one Core::DispatcherImpl on every packet road:
//   ServiceManager (221): the schema and the service id
//   ServiceCallsManager (198): the connected user and the access control list
//   ViewManager (271): views and subscriptions answering scripted units, or the core's
//   ObjectManager (274): registers, patches and unregisters nothing but records what it got, or
//                        writes into the core (core_components.h)
//   RemoteSessionManager (595): keeps the sessions it is told to open and their objects in memory
//   CredentialsResolverManagerInternal (346): resolves obscured credentials from a table
//   MessageProcessor (304): records commands and control messages, keeps activities
//                           (tests/host/message_processor.h)
// What they answer comes from the settings file (--service FILE), read at every call; what they
// receive is appended to the record file (--record FILE), a line "call <Method> <arguments>" each.
//
// Settings lines (all optional):
//   schema none | schema ID:VERSION:MIN:FEATURES ...   GetServiceSchema's list (default below)
//   service-id N                                        GetServiceID's answer (0)
//   user NAME SID [1|0|null]                            the user on TCP links (velrun-test,
//                                                       S-1-22-1-<host's uid>, null)
//   acl CALLS COMMANDS                                  AllowMethodCalls, AllowCommands (1 1)
//   acl-method INTERFACE METHOD                         a method exclusion
//   acl-command GUID                                    a command exclusion
//   fail METHOD CODE                                    METHOD (its name) answers the error CODE
//   view-version 1                                      ViewManager at version 1 (schema and routines)
//   view-id N                                           the view id answered, and the first
//                                                       subscriber (later ones count on) (1)
//   pull ..., pull-hold MS                              ReadSubscription's answers
//                                                       (tests/host/subscription_script.h)
//   snapshot TEXT                                       one unit of each snapshot (construction text,
//                                                       "DWord(5).End()")
//   tenant-node ID TEXT                                 a unit of the tenant-node view of tenant ID:
//                                                       a static view whose pattern carries "Is" =
//                                                       "Qarn::Tenants::HierarchyNode" and "ID" = ID
//                                                       answers these units, not the snapshot
//   hold-file METHOD PATH                               METHOD answers once the file PATH exists (30 s)
//   resolve TOKEN NAME                                  the credentials resolver (346) answers NAME for
//                                                       TOKEN (other tokens: 0x80070534)
//   view-ids count                                      OpenDynamicView answers view-id, then the
//                                                       next numbers ("opened view N" is recorded)
//   update TYPE TEXT | none                             an update of every AcquireUpdates answer
//   patch TEXT                                          the PackedUpdate of the update before
//   matches N                                           views answer as a store of N objects
//                                                       {"ID": i, "DmlTimeStamp": i} would, honouring the
//                                                       limit sent; with a counter: one counter object
// A request carrying the property "LogonSessionID" has " LogonSessionID=<value>" after its line.
// RemoteSessionManager and the credentials resolver are not in the default schema: a test lists 595
// or 346 in its "schema" line.
// The user of a pipe link is its peer as the kernel saw it: the account name, "S-1-22-1-<uid>",
// administrator when the uid is 0; whatever the client announced in its ClientInfo plays no part.
#ifndef VELRUN_TESTS_HOST_SERVICE_COMPONENTS_H_
#define VELRUN_TESTS_HOST_SERVICE_COMPONENTS_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "binding/conversation.h"
#include "common/guid.h"
#include "core/dispatcher_impl.h"
#include "dml/server/local_database.h"
#include "message_processor.h"
#include "packet_server.h"
#include "por/construction.h"
#include "por/view.h"
#include "record_file.h"
#include "routine_stub.h"
#include "subscription_script.h"

namespace velrun_test_host {

// "198:3:1:0 221:3:1:0 271:2:1:0 274:1:1:0 9001:3:1:1": the probe (9001) takes remote cancels.
extern const char kDefaultSchema[];

// A unit written in one-line construction text ("DWord(5).End()"); null when the text closes none.
std::unique_ptr<Por::Construction::Unit> ParseUnit(const std::string& text);
// A unit's construction text on one line; "none" for no unit.
std::string UnitText(const std::shared_ptr<const Por::View::Unit>& unit);

// The request the calling (reader) thread is serving.
struct RequestContext {
  const LinkInfo* link = nullptr;  // identifies the link while it lives
  uint64_t message_id = 0;
  std::weak_ptr<Communication::Conversation> conversation;
};
const RequestContext& CurrentRequest();

class CoreViews;

class ServiceComponents final : public Services {
 public:
  // With a `core`, ViewManager and ObjectManager stand on it (core_components.h) instead of the
  // script; `update_wait` bounds how long its reads of empty views are held.
  ServiceComponents(std::string settings_path, std::string record_path, Dml::LocalDatabase* core = nullptr,
                    std::chrono::milliseconds update_wait = std::chrono::milliseconds(1000));
  ~ServiceComponents() override;

  // Serves one request of a link on the calling (reader) thread. A component without a stub gets
  // no reply.
  void OnRequest(Communication::Conversation& conversation, const uint64_t& id, Communication::RequestMessage& request,
                 const std::weak_ptr<Communication::Conversation>& live, const LinkInfo& link) override;
  bool OnCancel(Communication::Conversation& conversation, uint64_t cancel_id, uint64_t cancelled_id,
                const LinkInfo& link) override;
  void OnLinkEnd(const LinkInfo& link) override;
  // Closes the client's views and subscribers; each is recorded as "dropped view N".
  void OnClientEnd(const void* client) override;

  struct Settings;
  // The settings as the file holds them now.
  Settings Read() const;
  static Settings Parse(const std::string& text);
  void Record(const std::string& line);
  // Whether lines are kept: a caller whose line is costly to make (a whole unit's text) asks first.
  bool Recording() const { return !record_.Path().empty(); }
  // What `method` is set to answer now ("fail", after its "hold-file"): an error, or success.
  Common::Error Answer(const char* method) const;
  // The routine of ViewManager's CloseView (4) or Unsubscribe (9): records the call and answers as
  // the settings say; on success `close`, if given, ends the view or subscriber it names.
  std::unique_ptr<Core::Routine> CloseRoutine(uint32_t method, const Call& call,
                                              std::function<Common::Error(uint32_t)> close);
  const std::string& GetSettingsPath() const { return settings_path_; }
  // The ViewManager's version ("view-version", 2).
  uint64_t ViewVersion() const;
  // Ends the waits of held calls: the host is stopping.
  void Stop();

 private:
  const std::string settings_path_;
  // The last text of the settings file and what it says.
  mutable std::mutex settings_mutex_;
  mutable std::string parsed_text_;
  mutable std::shared_ptr<const Settings> parsed_;
  RecordFile record_;
  SubscriptionScript subscriptions_{settings_path_};
  // The open sessions of RemoteSessionManager and their objects by name.
  std::mutex sessions_mutex_;
  std::map<Common::Guid, std::map<std::string, std::shared_ptr<const Por::View::Unit>>> sessions_;
  // The activities that MessageProcessor (304) starts in the scripted mode.
  const std::shared_ptr<ActivityTable> activities_ = std::make_shared<ActivityTable>();
  std::unique_ptr<CoreViews> views_;
  Core::DispatcherImpl dispatcher_;
  std::atomic<uint32_t> next_view_{0};
};

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_SERVICE_COMPONENTS_H_
