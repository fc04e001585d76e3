#include "core_components.h"

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/component_descriptions.h"
#include "core_views.h"
#include "dml/view_management.h"
#include "dml/view_manager.h"
#include "service_components.h"
#include "routine_stub.h"

namespace velrun_test_host {
namespace {

namespace V = Dml::ViewManagement;

// What a stub of the core reaches.
struct Core_ {
  ServiceComponents& services;
  CoreViews& views;
};

// Hands its held call to the views when the dispatcher runs it; the call's own routine answers
// later, through the call's deferred reply.
class HoldingRoutine final : public Core::Routine {
 public:
  HoldingRoutine(CoreViews& views, HeldCall call) : views_(views), call_(std::move(call)) {}
  Common::Error Run() override {
    views_.Hold(std::move(call_));
    return Common::Error();
  }
  void CheckAccess(Binding::ServerRole&) override {}

 private:
  CoreViews& views_;
  HeldCall call_;
};

std::string Version(const Call& call) { return " v" + std::to_string(call.version); }

// The client of the link whose request runs (null outside a link).
const void* Client() {
  const RequestContext& request = CurrentRequest();
  return request.link != nullptr ? request.link->client : nullptr;
}

// A read of a feed (AcquireUpdates, ReadSubscription): the routine `make` builds over a call whose
// completion is a deferred reply, held until the feed its first argument names has changes. It is
// recorded as "call NAME vVERSION PARAMETER=ID". While the link's conversation is not yet known to
// the host (a first request racing the link's start), the read is answered at once.
template <class... Values, class Make>
std::unique_ptr<Core::Routine> HeldRead(Core_& core, const Call& call, const char* name, const char* parameter,
                                        Make make) {
  const RequestContext& request = CurrentRequest();
  if (request.conversation.expired()) {
    std::unique_ptr<Binding::Detail::RoutineImpl<Values...>> now = make(call);
    core.services.Record(std::string("call ") + name + Version(call) + " " + parameter + "=" +
                         std::to_string(std::get<0>(now->arguments())));
    return now;
  }
  auto reply = std::make_shared<DeferredReply>(request.conversation, request.message_id);
  Call deferred = call;
  deferred.completion = reply;
  std::unique_ptr<Binding::Detail::RoutineImpl<Values...>> routine = make(deferred);
  HeldCall held;
  held.link = request.link;
  held.message_id = request.message_id;
  held.feed = std::get<0>(routine->arguments());
  core.services.Record(std::string("call ") + name + Version(call) + " " + parameter + "=" + std::to_string(held.feed));
  held.routine = std::move(routine);
  held.reply = std::move(reply);
  return std::make_unique<HoldingRoutine>(core.views, std::move(held));
}

std::string SpecText(const Dml::ViewSpec& spec) {
  return " pattern=" + UnitText(spec.pattern) + " options=" + UnitText(spec.options);
}

std::unique_ptr<Core::Routine> ViewManagerRoutine(Core_& core, uint32_t method, const Call& call) {
  ServiceComponents& services = core.services;
  CoreViews& views = core.views;
  // A service of version 1 has no subscriptions.
  if (method >= 5 && services.ViewVersion() < 2) return nullptr;
  const std::string version = Version(call);
  switch (method) {
    case 1:
      return MakeRoutine<Dml::ViewSpec, uint32_t, EncodedUnits>(
          "ViewManager", "OpenDynamicView", call, {"specification", "viewID", "snapshot"},
          [&, version](std::tuple<Dml::ViewSpec, uint32_t, EncodedUnits>& a) {
            services.Record("call OpenDynamicView" + version + SpecText(std::get<0>(a)));
            if (Common::Error refused = services.Answer("OpenDynamicView")) return refused;
            const Common::Error error = views.OpenView(std::get<0>(a), Client(), std::get<1>(a), std::get<2>(a));
            if (!error) services.Record("opened view " + std::to_string(std::get<1>(a)));
            return error;
          },
          [](Serialization::Serializer& s, std::tuple<Dml::ViewSpec, uint32_t, EncodedUnits>& a) {
            WriteOutput(s, "viewID", std::get<1>(a));
            WriteOutput(s, "snapshot", std::get<2>(a));
          });
    case 2:
      return MakeRoutine<Dml::ViewSpec, EncodedUnits>(
          "ViewManager", "OpenStaticView", call, {"specification", "snapshot"},
          [&, version](std::tuple<Dml::ViewSpec, EncodedUnits>& a) {
            services.Record("call OpenStaticView" + version + SpecText(std::get<0>(a)));
            if (Common::Error refused = services.Answer("OpenStaticView")) return refused;
            return views.Report(std::get<0>(a), std::get<1>(a));
          },
          [](Serialization::Serializer& s, std::tuple<Dml::ViewSpec, EncodedUnits>& a) {
            WriteOutput(s, "snapshot", std::get<1>(a));
          });
    case 3:
    case 7: {
      const char* name = method == 3 ? "AcquireUpdates" : "ReadSubscription";
      const char* parameter = method == 3 ? "viewID" : "subscriber";
      // Refused at once, or held.
      if (Common::Error refused = services.Answer(name)) {
        return MakeRoutine<uint32_t>(
            "ViewManager", name, call, {parameter},
            [&services, name, parameter, version, refused](std::tuple<uint32_t>& a) {
              services.Record(std::string("call ") + name + version + " " + parameter + "=" +
                              std::to_string(std::get<0>(a)));
              return refused;
            },
            nullptr);
      }
      if (method == 3) {
        return HeldRead<uint32_t, std::vector<V::ViewUpdate>>(core, call, name, parameter, [&](const Call& deferred) {
          return MakeTypedRoutine<uint32_t, std::vector<V::ViewUpdate>>(
              "ViewManager", "AcquireUpdates", deferred, {"viewID", "updates"},
              [&views](std::tuple<uint32_t, std::vector<V::ViewUpdate>>& a) {
                return views.Take(std::get<0>(a), std::get<1>(a));
              },
              [](Serialization::Serializer& s, std::tuple<uint32_t, std::vector<V::ViewUpdate>>& a) {
                WriteOutput(s, "updates", std::get<1>(a));
              });
        });
      }
      return HeldRead<uint32_t, V::SubscriptionContent>(core, call, name, parameter, [&](const Call& deferred) {
        return MakeTypedRoutine<uint32_t, V::SubscriptionContent>(
            "ViewManager", "ReadSubscription", deferred, {"subscriber", "updates"},
            [&views](std::tuple<uint32_t, V::SubscriptionContent>& a) {
              return views.Take(std::get<0>(a), std::get<1>(a).topicUpdates);
            },
            [](Serialization::Serializer& s, std::tuple<uint32_t, V::SubscriptionContent>& a) {
              WriteOutput(s, "updates", std::get<1>(a));
            });
      });
    }
    case 4:
    case 9:
      return services.CloseRoutine(method, call, [&views](uint32_t feed) { return views.CloseFeed(feed); });
    case 5:
      return MakeRoutine<V::SubscriptionSpec, V::Subscription>(
          "ViewManager", "Subscribe", call, {"spec", "subscription"},
          [&, version](std::tuple<V::SubscriptionSpec, V::Subscription>& a) {
            services.Record("call Subscribe" + version);
            if (Common::Error refused = services.Answer("Subscribe")) return refused;
            std::get<1>(a).id = views.AddSubscriber(Client());
            return Common::Error();
          },
          [](Serialization::Serializer& s, std::tuple<V::SubscriptionSpec, V::Subscription>& a) {
            WriteOutput(s, "subscription", std::get<1>(a));
          });
    case 6:
      return MakeRoutine<V::TopicSpec, V::Topic>(
          "ViewManager", "AddInterest", call, {"spec", "topic"},
          [&, version](std::tuple<V::TopicSpec, V::Topic>& a) {
            const V::TopicSpec& spec = std::get<0>(a);
            services.Record("call AddInterest" + version + " subscription=" + std::to_string(spec.subscription) +
                            SpecText(spec.interest));
            if (Common::Error refused = services.Answer("AddInterest")) return refused;
            V::Topic& topic = std::get<1>(a);
            topic.id.subscriber = spec.subscription;
            return views.AddInterest(spec.subscription, spec.interest, topic.id.interest, topic.content);
          },
          [](Serialization::Serializer& s, std::tuple<V::TopicSpec, V::Topic>& a) {
            WriteOutput(s, "topic", std::get<1>(a));
          });
    case 8:
      return MakeRoutine<V::TopicID>(
          "ViewManager", "RemoveInterest", call, {"topic"},
          [&, version](std::tuple<V::TopicID>& a) {
            const V::TopicID& topic = std::get<0>(a);
            services.Record("call RemoveInterest" + version + " subscriber=" + std::to_string(topic.subscriber) +
                            " interest=" + std::to_string(topic.interest));
            if (Common::Error refused = services.Answer("RemoveInterest")) return refused;
            return views.RemoveInterest(topic.subscriber, topic.interest);
          },
          nullptr);
    default:
      return nullptr;
  }
}

std::unique_ptr<Core::Routine> ObjectManagerRoutine(Core_& core, uint32_t method, const Call& call) {
  ServiceComponents& services = core.services;
  CoreViews& views = core.views;
  if (method == 1 || method == 3) {
    const char* name = method == 1 ? "RegisterObject" : "UnregisterObject";
    const char* parameter = method == 1 ? "object" : "objectId";
    return MakeRoutine<SharedUnit>(
        "ObjectManager", name, call, {parameter},
        [&, method, name, parameter](std::tuple<SharedUnit>& a) {
          if (services.Recording())
            services.Record(std::string("call ") + name + " " + parameter + "=" + UnitText(std::get<0>(a)));
          if (Common::Error refused = services.Answer(name)) return refused;
          return method == 1 ? views.Register(std::get<0>(a)) : views.Unregister(std::get<0>(a));
        },
        nullptr);
  }
  if (method == 2) {
    return MakeRoutine<SharedUnit, SharedUnit>(
        "ObjectManager", "UpdateObject", call, {"objectId", "patch"},
        [&](std::tuple<SharedUnit, SharedUnit>& a) {
          if (services.Recording())
            services.Record("call UpdateObject objectId=" + UnitText(std::get<0>(a)) +
                            " patch=" + UnitText(std::get<1>(a)));
          if (Common::Error refused = services.Answer("UpdateObject")) return refused;
          return views.Update(std::get<0>(a), std::get<1>(a));
        },
        nullptr);
  }
  return nullptr;
}

// The components that stand on the core, one row each.
struct CoreComponent {
  const Core::ComponentInfo& (*info)();
  std::unique_ptr<Core::Routine> (*routine)(Core_& core, uint32_t method, const Call& call);
};

const CoreComponent kCoreComponents[] = {
    {&Core::GetComponentInfo<271>, &ViewManagerRoutine},
    {&Core::GetComponentInfo<274>, &ObjectManagerRoutine},
};

}  // namespace

void RegisterCoreComponents(Core::DispatcherImpl& dispatcher, ServiceComponents& services, CoreViews& views) {
  auto core = std::make_shared<Core_>(Core_{services, views});
  for (const CoreComponent& component : kCoreComponents) {
    Common::Error ignored;
    dispatcher.Register(ignored, std::make_unique<Stub>(component.info(), [core, component](uint32_t method,
                                                                                             const Call& call) {
      return component.routine(*core, method, call);
    }));
  }
}

}  // namespace velrun_test_host
