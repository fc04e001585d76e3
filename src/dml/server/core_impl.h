// Dml::CoreImpl: the data core of one store. It assembles the core's data gateway (storage, commit
// gateway, notification thread), its central trigger registry, its post-office chain and editor
// chain, and hands out disposable facades over the chains; Shutdown cuts every facade handed out so
// far off (0xFC0017) and stops the notification thread.
//
// The post-office chain, outermost first: barrier, monitoring, central (the post-office registry),
// counting, reentrant (only while the process-wide execution service exists), reference resolver,
// join, server post office. The editor chain: contract check (only while contract checks are on),
// monitoring, core editor. The central layer is the core's post-office registry. The reference
// resolver and join layer pass requests through unchanged for now.
#ifndef VELRUN_DML_SERVER_CORE_IMPL_H_
#define VELRUN_DML_SERVER_CORE_IMPL_H_

#include <memory>
#include <string>
#include <vector>

#include "dml/server/activity_monitor.h"
#include "dml/server/disposables.h"
#include "dml/server_core.h"
#include "por/unit_factory.h"

namespace Dml {

class CentralTriggerRegistry;
class DataGateway;
class PatternFactory;
class StorageProvider;

class CoreImpl : public ServerCore {
 public:
  // Both factories must outlive the core; the provider is used during construction only.
  CoreImpl(const PatternFactory& patterns, Por::Construction::UnitFactory& factory, StorageProvider& provider);
  ~CoreImpl() override;

  std::unique_ptr<ObjectRegistry> CreateObjectEditor() override;
  std::unique_ptr<PostOffice> CreatePostOffice() override;
  std::unique_ptr<PostOfficeRegistry> CreatePostOfficeRegistry() override;
  std::unique_ptr<TriggerRegistry> CreateTriggerRegistry() override;
  // The process-wide monitor.
  Monitoring::DmlObserverRegistry* GetDmlActivityMonitor() override;
  void Shutdown() override;

  // The layers of the chains, outermost first ("Barrier", ..., "Server"; "Monitoring", "Editor").
  const std::vector<std::string>& GetPostOfficeChain() const { return post_office_chain_; }
  const std::vector<std::string>& GetEditorChain() const { return editor_chain_; }

 private:
  void BuildPostOfficeChain();
  void BuildEditorChain();

  Por::Construction::UnitFactory& factory_;
  DisposableObjectRegistry disposables_;
  std::shared_ptr<CentralTriggerRegistry> triggers_;
  std::shared_ptr<DataGateway> gateway_;
  std::shared_ptr<ObjectRegistry> editor_;
  std::shared_ptr<PostOffice> post_office_;
  std::shared_ptr<PostOfficeRegistry> post_office_registry_;
  std::shared_ptr<Monitoring::DmlActivityMonitor> monitor_;
  std::vector<std::string> post_office_chain_;
  std::vector<std::string> editor_chain_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_CORE_IMPL_H_
