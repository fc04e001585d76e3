#include "tol/history/close_session.h"

#include "por/object_properties.h"

namespace Tol {
namespace {

using History::Plain::Impl::Declared;
using History::Plain::Impl::Default;

const Common::WString kCloseSessionRequestType(u"Tol::CloseSessionRequest");
const Common::WString kCloseSessionResponseType(u"Tol::CloseSessionResponse");

const Por::NameRef kId("ID");

const Declared kCloseSessionRequestProperties[] = {
    {kId, Default::kGuid},
};

}  // namespace

const Common::WString& CloseSessionRequest::TypeName() { return kCloseSessionRequestType; }

Por::Util::BuilderCursor CloseSessionRequest::Describe(Por::Util::BuilderCursor cursor) {
  return History::Plain::Impl::Declare(History::Plain::Impl::Mark(cursor, kCloseSessionRequestType),
                                       kCloseSessionRequestProperties);
}

const Por::NameRef& CloseSessionRequest::IDProperty() { return kId; }

void CloseSessionRequest::SetID(const Common::Guid& id) {
  Por::Construction::Unit& unit = GetUnit();
  Por::Util::ClearPropertyNilTrait(unit, kId);
  Por::Modification::WriteGuidProperty(id, unit, kId, GetFactory());
}

const Common::WString& CloseSessionResponse::TypeName() { return kCloseSessionResponseType; }

Por::Util::BuilderCursor CloseSessionResponse::Describe(Por::Util::BuilderCursor cursor) {
  return History::Plain::Impl::Mark(cursor, kCloseSessionResponseType);
}

}  // namespace Tol
