// The requests of a data server's object manager (component 274, "ObjectManager"): register,
// patch and unregister objects. There is no proxy; the Dml client runs these requests itself.
#ifndef VELRUN_DML_OBJECT_MANAGER_H_
#define VELRUN_DML_OBJECT_MANAGER_H_

#include <cstdint>
#include <memory>

#include "binding/request.h"
#include "por/view.h"

namespace Dml {

constexpr uint32_t kObjectManagerId = 274;

// The units are shared with the request, which only reads them.
std::unique_ptr<Binding::Request> MakeRegisterObjectRequest(std::shared_ptr<const Por::View::Unit> object);
// "objectId" travels before "patch".
std::unique_ptr<Binding::Request> MakeUpdateObjectRequest(std::shared_ptr<const Por::View::Unit> objectId,
                                                          std::shared_ptr<const Por::View::Unit> patch);
std::unique_ptr<Binding::Request> MakeUnregisterObjectRequest(std::shared_ptr<const Por::View::Unit> objectId);

}  // namespace Dml

#endif  // VELRUN_DML_OBJECT_MANAGER_H_
