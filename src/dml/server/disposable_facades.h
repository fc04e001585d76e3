// The facades a core hands out over its chains: post office, object editor and post-office
// registry. Each registers with the core's dispose manager; once disposed it forwards to the shared
// null object, which answers 0xFC0017. Completions of the post office and the editor run inside the
// caller's thread environment.
#ifndef VELRUN_DML_SERVER_DISPOSABLE_FACADES_H_
#define VELRUN_DML_SERVER_DISPOSABLE_FACADES_H_

#include <memory>

#include "dml/server/disposables.h"

namespace Dml {

class DisposableServerPostOffice : public AsyncDisposable, public PostOffice {
 public:
  DisposableServerPostOffice(std::shared_ptr<PostOffice> inner, DisposeManager& manager);
  ~DisposableServerPostOffice() override;

  // A view specification with neither pattern nor options: 0xFC001F "DML: The request
  // specification is empty.", at once.
  std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial,
                                        std::unique_ptr<Subscription>& out, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader, Async::ActionHandler& handler) override;

 protected:
  std::shared_ptr<Async::Job> OnDispose(Async::ActionHandler& handler) override;

 private:
  SwitchableTarget<PostOffice> inner_;
};

class DisposableObjectEditor : public ObjectRegistry, public AsyncDisposable {
 public:
  DisposableObjectEditor(std::shared_ptr<ObjectRegistry> inner, DisposeManager& manager);
  ~DisposableObjectEditor() override;

  std::shared_ptr<Async::Job> Register(const UnitPtr& object, Async::ActionHandler& handler) override;
  // A patch carrying "EmptyDiff", or changing only "DmlTimeStamp", succeeds at once.
  std::shared_ptr<Async::Job> Update(const UnitPtr& pattern, const UnitPtr& patch,
                                     Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Unregister(const UnitPtr& pattern, Async::ActionHandler& handler) override;

 protected:
  std::shared_ptr<Async::Job> OnDispose(Async::ActionHandler& handler) override;

 private:
  SwitchableTarget<ObjectRegistry> inner_;
};

class DisposablePostOfficeRegistry : public AsyncDisposable, public PostOfficeRegistry {
 public:
  DisposablePostOfficeRegistry(std::shared_ptr<PostOfficeRegistry> inner, DisposeManager& manager);
  ~DisposablePostOfficeRegistry() override;

  std::shared_ptr<Async::Job> Register(const ViewSpec& zone, PostOffice& office, uint32_t& id,
                                       Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& handler) override;

 protected:
  std::shared_ptr<Async::Job> OnDispose(Async::ActionHandler& handler) override;

 private:
  SwitchableTarget<PostOfficeRegistry> inner_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_DISPOSABLE_FACADES_H_
