#include "tol/history/record.h"

#include <mutex>

#include "por/util/construction_keywords.h"
#include "tol/history/activity.h"
#include "tol/history/close_session.h"
#include "tol/history/details.h"
#include "tol/history/environment.h"
#include "tol/history/progress.h"

namespace Tol {
namespace History {
namespace Plain {
namespace {

template <class Class>
void Register() {
  Por::Util::RegisterConstructionKeyword(Class::TypeName(), &Class::Describe);
}

}  // namespace

void RegisterSchemas() {
  static std::once_flag once;
  std::call_once(once, [] {
    Register<Activity>();
    Register<CumulativeActivity>();
    Register<ActivityProgress>();
    Register<CoreProgress>();
    Register<InfiniteProgress>();
    Register<ExtendedActivityProgress>();
    Register<ActivityEnvironment>();
    Register<TaskExecutionEnvironment>();
    Register<InstanceEnvironment>();
    Register<MachineDetails>();
    Register<EntityDetails>();
    Register<ActivityDetails>();
    Register<TaskDetails>();
    Register<BackupPlanDetails>();
    Register<BackupTaskDetails>();
    Register<CumulativeActivityDetails>();
    Register<CloseSessionRequest>();
    Register<CloseSessionResponse>();
  });
}

}  // namespace Plain
}  // namespace History
}  // namespace Tol
