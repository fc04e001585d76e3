// The test host's components that stand on the Dml core it serves (--core), registered in place of
// the scripted ones:
//   ViewManager (271): OpenStaticView reports on the core; OpenDynamicView subscribes and keeps the
//     subscription as a view; AcquireUpdates answers its changes; CloseView drops it. From version
//     2 on, Subscribe / AddInterest / ReadSubscription / RemoveInterest / Unsubscribe serve
//     channeled subscriptions the same way. Reads of an empty view are held (core_views.h).
//   ObjectManager (274): RegisterObject, UpdateObject and UnregisterObject write through the core's
//     editor.
// Each call is recorded and honours the settings' "fail" and "hold-file" lines before it acts.
// A component is one row of the table in core_components.cpp.
#ifndef VELRUN_TESTS_HOST_CORE_COMPONENTS_H_
#define VELRUN_TESTS_HOST_CORE_COMPONENTS_H_

#include "core/dispatcher_impl.h"

namespace velrun_test_host {

class CoreViews;
class ServiceComponents;

// Registers the core's stubs; `services` and `views` must outlive the dispatcher's use of them.
void RegisterCoreComponents(Core::DispatcherImpl& dispatcher, ServiceComponents& services, CoreViews& views);

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_CORE_COMPONENTS_H_
