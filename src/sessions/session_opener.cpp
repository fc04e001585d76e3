#include "sessions/session_opener.h"

#include <utility>
#include <vector>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "core/sessions.h"
#include "dml/view_manager.h"
#include "por/interface_names.h"
#include "por/module_error.h"
#include "por/name_ref.h"
#include "por/string_trait.h"
#include "por/util/properties.h"
#include "sessions/remote_session_manager.h"
#include "sessions/sessional_access_point.h"

namespace Core {
namespace Sessions {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("sessions/session_opener.cpp");

Common::Error TenantMissing(Common::LineTag tag) {
  return Common::Error::CreateWithText(tag, kErrorTenantMissing,
                                       Common::MessageCatalogue::Wide(Common::Msg::CoreTenantCredentialsMissing));
}

void ThrowIfFailed(const Common::Error& error) {
  if (error) throw error;
}

// The tenant id of the credentials. A unit without a "TenantID" text (none, or of another type) is
// as good as an empty one; the cause says which, by name and type only.
Common::WString ReadTenantId(const std::shared_ptr<const Por::View::Unit>& credentials) {
  if (credentials == nullptr) Por::Util::ThrowNullUnit();
  try {
    return GetTenantId(credentials);
  } catch (const Common::Error& error) {
    if (error.GetCode() == kErrorTenantMissing) throw;
    Common::Error missing = TenantMissing(VELRUN_TAG(1));
    missing.SetCause(error);
    throw missing;
  }
}

}  // namespace

Dml::ViewSpec MakeTenantNodeSpec(const Common::WString& tenant_id, Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> pattern = factory.CreateComposite();
  Por::Construction::AddStringTrait(*pattern, Por::NameRef("Is"), u"Qarn::Tenants::HierarchyNode", factory);
  Por::Util::AddProperty(*pattern, Por::NameRef("ID"), factory.CreateString(tenant_id), factory);
  return Dml::ViewSpec(std::shared_ptr<const Por::View::Unit>(std::move(pattern)), nullptr);
}

SessionOpener::SessionOpener(std::shared_ptr<Binding::AccessPoint> access_point,
                             std::shared_ptr<const Por::View::Unit> credentials,
                             Por::Construction::UnitFactory& factory)
    : access_point_(std::move(access_point)), credentials_(std::move(credentials)), factory_(factory) {}

void SessionOpener::ChooseSessionId(OperationalContext* context) {
  Common::Guid existing;
  if (FindLogonSessionId(context, existing)) {
    throw Common::Error::CreateWithText(VELRUN_TAG(2), kErrorSessionExists,
                                        Common::MessageCatalogue::Wide(Common::Msg::CoreLogonSessionExists));
  }
  Common::Guid chosen;
  if (!Common::GuidTemplate::Generate(chosen)) {
    throw Common::Error::CreateWithText(VELRUN_TAG(3), kErrorNoSessionId,
                                        Common::MessageCatalogue::Wide(Common::Msg::PyGuidCreateFailed));
  }
  session_id_ = chosen;
}

void SessionOpener::ReadTenantNode() {
  const Dml::ViewSpec spec = MakeTenantNodeSpec(ReadTenantId(credentials_), factory_);
  Dml::ViewManagement::UnitList snapshot;
  ThrowIfFailed(Dml::ViewManagement::ViewManager_Proxy(access_point_).OpenStaticView(spec, snapshot));
  // Further nodes of the same id are not looked at; an empty first one is no node.
  if (snapshot.empty() || snapshot.front() == nullptr) throw TenantMissing(VELRUN_TAG(4));
  tenant_node_ = std::move(snapshot.front());
}

void SessionOpener::OpenSession() {
  RemoteSessionManager_Proxy manager(access_point_);
  ThrowIfFailed(manager.OpenSession(session_id_));
  ThrowIfFailed(manager.PutSessionObject(session_id_, Por::InterfaceNames::kLogonSession, credentials_));
  ThrowIfFailed(manager.PutSessionObject(session_id_, Por::InterfaceNames::kLogonTenant, tenant_node_));
}

std::shared_ptr<Binding::AccessPoint> SessionOpener::CreateAccessPoint() const {
  return std::make_shared<SessionalAccessPoint>(access_point_, session_id_);
}

std::shared_ptr<Binding::AccessPoint> CreateSessionalAccessPoint(std::shared_ptr<Binding::AccessPoint> access_point,
                                                                 std::shared_ptr<const Por::View::Unit> credentials,
                                                                 Por::Construction::UnitFactory& factory) {
  SessionOpener opener(std::move(access_point), std::move(credentials), factory);
  OperationalContextAccessor* accessor = GetOperationalContextAccessor();
  opener.ChooseSessionId(accessor != nullptr ? accessor->GetContext() : nullptr);
  opener.ReadTenantNode();
  opener.OpenSession();
  return opener.CreateAccessPoint();
}

}  // namespace Sessions
}  // namespace Core
