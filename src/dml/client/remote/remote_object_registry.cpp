#include "dml/client/remote/remote_object_registry.h"

#include <utility>

#include "dml/client/remote/async_request.h"
#include "dml/object_manager.h"
#include "por/util/copy_unit.h"

namespace Dml {
namespace Client {
namespace {

// One "ObjectManager" call over the copies it holds; success needs no further step.
class ObjectCommand final : public SmartRequestRunner {
 public:
  using Build = std::unique_ptr<Binding::Request> (*)(const UnitPtr& first, const UnitPtr& second);

  ObjectCommand(std::shared_ptr<Binding::AccessPoint> access_point, Async::ActionHandler& handler, Build build,
                UnitPtr first, UnitPtr second = nullptr)
      : SmartRequestRunner(std::move(access_point), handler),
        build_(build),
        first_(std::move(first)),
        second_(std::move(second)) {}

 protected:
  std::unique_ptr<Binding::Request> CreateRequest() override { return build_(first_, second_); }

 private:
  const Build build_;
  const UnitPtr first_;
  const UnitPtr second_;
};

std::unique_ptr<Binding::Request> RegisterObject(const UnitPtr& object, const UnitPtr&) {
  return MakeRegisterObjectRequest(object);
}
std::unique_ptr<Binding::Request> UpdateObject(const UnitPtr& key, const UnitPtr& patch) {
  return MakeUpdateObjectRequest(key, patch);
}
std::unique_ptr<Binding::Request> UnregisterObject(const UnitPtr& key, const UnitPtr&) {
  return MakeUnregisterObjectRequest(key);
}

std::shared_ptr<Async::Job> Run(std::shared_ptr<ObjectCommand> command) {
  command->Run();
  return command;
}

}  // namespace

RemoteObjectRegistry::RemoteObjectRegistry(std::shared_ptr<Binding::AccessPoint> access_point,
                                           Por::Construction::UnitFactory& factory)
    : access_point_(std::move(access_point)), factory_(factory) {}

RemoteObjectRegistry::~RemoteObjectRegistry() = default;

UnitPtr RemoteObjectRegistry::Copy(const UnitPtr& unit) {
  if (unit == nullptr) return nullptr;
  return UnitPtr(Por::Util::CopyUnit(*unit, factory_));
}

std::shared_ptr<Async::Job> RemoteObjectRegistry::Register(const UnitPtr& object, Async::ActionHandler& handler) {
  return Run(std::make_shared<ObjectCommand>(access_point_, handler, &RegisterObject, Copy(object)));
}

std::shared_ptr<Async::Job> RemoteObjectRegistry::Update(const UnitPtr& key, const UnitPtr& patch,
                                                         Async::ActionHandler& handler) {
  return Run(std::make_shared<ObjectCommand>(access_point_, handler, &UpdateObject, Copy(key), Copy(patch)));
}

std::shared_ptr<Async::Job> RemoteObjectRegistry::Unregister(const UnitPtr& key, Async::ActionHandler& handler) {
  return Run(std::make_shared<ObjectCommand>(access_point_, handler, &UnregisterObject, Copy(key)));
}

std::unique_ptr<ObjectRegistry> MakeRemoteObjectRegistry(std::shared_ptr<Binding::AccessPoint> access_point,
                                                         Por::Construction::UnitFactory& factory) {
  return std::make_unique<RemoteObjectRegistry>(std::move(access_point), factory);
}

}  // namespace Client
}  // namespace Dml
