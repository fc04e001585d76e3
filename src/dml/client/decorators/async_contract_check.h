// A diagnostic editor layer: an asynchronous write may read its unit arguments until it completes,
// so each write gets a Dml::AsyncContractCheck as its handler, which traces (level 4) every argument
// that no one kept alive until the completion, with a copy of the arguments and the logical stack of
// the call. The result always passes unchanged.
//
// Arguments are watched through weak references: an argument is out of date when its last owner
// let it go, so nothing freed is ever read. Editors that keep their shared arguments until they
// complete (the core's own) never trigger it.
#ifndef VELRUN_DML_CLIENT_DECORATORS_ASYNC_CONTRACT_CHECK_H_
#define VELRUN_DML_CLIENT_DECORATORS_ASYNC_CONTRACT_CHECK_H_

#include <memory>
#include <vector>

#include "async/action.h"
#include "async/stack.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Dml {

class AsyncContractCheck : public Async::ActionHandler {
 public:
  // A check that keeps itself alive until its completion; `operation` is a literal.
  static std::shared_ptr<AsyncContractCheck> Make(Async::ActionHandler& handler, Por::Construction::UnitFactory& factory,
                                                  const char* operation);

  AsyncContractCheck(Async::ActionHandler& handler, Por::Construction::UnitFactory& factory, const char* operation);

  // Watches `unit` under `name` (a literal); returns the check, as the handler to pass on.
  AsyncContractCheck& AddContext(const char* name, const UnitPtr& unit);
  // For a call that threw instead of taking the check: it goes without tracing or completing.
  void Abandon() { self_.reset(); }

  void OnCompletion(Common::Error result) override;

 private:
  struct Watched {
    const char* name;
    std::weak_ptr<const Por::View::Unit> object;
    UnitPtr copy;
  };

  Common::Error MakeReport(const Watched& stale) const;

  Async::ActionHandler& handler_;
  Por::Construction::UnitFactory& factory_;
  std::shared_ptr<Async::Stack> stack_;
  std::shared_ptr<AsyncContractCheck> self_;
  const char* const operation_;
  std::vector<Watched> watched_;
};

class AsyncContractObjectRegistry : public ObjectRegistry {
 public:
  // The factory must outlive the registry.
  AsyncContractObjectRegistry(std::shared_ptr<ObjectRegistry> inner, Por::Construction::UnitFactory& factory)
      : inner_(std::move(inner)), factory_(factory) {}

  std::shared_ptr<Async::Job> Register(const UnitPtr& object, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Update(const UnitPtr& pattern, const UnitPtr& patch,
                                     Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Unregister(const UnitPtr& pattern, Async::ActionHandler& handler) override;

 private:
  const std::shared_ptr<ObjectRegistry> inner_;
  Por::Construction::UnitFactory& factory_;
};

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_DECORATORS_ASYNC_CONTRACT_CHECK_H_
