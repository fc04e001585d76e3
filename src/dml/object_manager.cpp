#include "dml/object_manager.h"

#include "binding/typed_request.h"

namespace Dml {
namespace {

using SharedUnit = std::shared_ptr<const Por::View::Unit>;

Binding::MethodDescriptor Method(uint32_t id, const char* name) {
  return Binding::DescribeMethod(kObjectManagerId, id, "ObjectManager", name, 1, 1);
}

}  // namespace

std::unique_ptr<Binding::Request> MakeRegisterObjectRequest(SharedUnit object) {
  return Binding::Detail::MakeTypedRequest<SharedUnit>(Method(1, "RegisterObject"), {"object"}, std::move(object));
}

std::unique_ptr<Binding::Request> MakeUpdateObjectRequest(SharedUnit objectId, SharedUnit patch) {
  return Binding::Detail::MakeTypedRequest<SharedUnit, SharedUnit>(Method(2, "UpdateObject"), {"objectId", "patch"},
                                                                   std::move(objectId), std::move(patch));
}

std::unique_ptr<Binding::Request> MakeUnregisterObjectRequest(SharedUnit objectId) {
  return Binding::Detail::MakeTypedRequest<SharedUnit>(Method(3, "UnregisterObject"), {"objectId"},
                                                       std::move(objectId));
}

}  // namespace Dml
