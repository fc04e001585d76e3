#include "dml/client/actions/service_holder.h"

#include "common/message_catalogue.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

template <class T>
T& Require(T* service, Common::LineTag tag) {
  if (!service) throw MakeUnproperUseError(tag);
  return *service;
}

}  // namespace

Common::Error MakeUnproperUseError(Common::LineTag tag) {
  return MakeError(tag, ErrorCode::kUnproperUse, Common::Msg::DmlUnproperUse);
}

PostOffice& ServiceHolder::GetPostOffice(Common::LineTag tag) const { return Require(post_office_, tag); }

ObjectRegistry& ServiceHolder::GetObjectRegistry(Common::LineTag tag) const { return Require(registry_, tag); }

Por::Construction::UnitFactory& ServiceHolder::GetUnitFactory(Common::LineTag tag) const {
  return Require(unit_factory_, tag);
}

}  // namespace Dml
