// Qarn::Qvd::TranslatingItemProvider: the item provider over a Dml post office. Items and item types
// are stored as Dml objects of the classes "Qarn::Qlm::Item" and "Qarn::Qlm::ItemType" (their unit
// forms); each operation becomes one view request (the item query patterns), and every object that
// comes back is read into an item or item type for the consumer.
//
// The settings shape every request: a browsing session goes into the options as "BrowsingSession",
// a source machine into the pattern as "__source_machine"; the caller's units are copied, never
// changed. Options that are not a composite fail the call (0xFA000A) when a session is set. A
// failure building the request is thrown by the operation itself, before any job exists.
//
// The provider is immutable and takes no lock. The post office and the factory must outlive it and
// every job it started; jobs copy what they need, so the provider may go while they run.
#ifndef VELRUN_QARN_QVD_TRANSLATING_ITEM_PROVIDER_H_
#define VELRUN_QARN_QVD_TRANSLATING_ITEM_PROVIDER_H_

#include <optional>

#include "dml/post_office.h"
#include "por/unit_factory.h"
#include "qarn/qlm/item_provider.h"

namespace Qarn {
namespace Qvd {

struct ProviderSettings {
  std::optional<Common::Guid> browsing_session;
  std::optional<Common::Guid> source_machine;
  // Offers ReportNamedItems: for a source behind a road, where one request for every item a long
  // path can match costs less than a round trip per path element. A local store is asked level by
  // level: that reads no more than each level can match, where names the tree repeats make the
  // whole-path request read every item so named.
  bool whole_path_requests = false;
};

// The request as sent under `settings`.
Dml::ViewSpec ApplySettings(const ProviderSettings& settings, const Dml::ViewSpec& request,
                            Por::Construction::UnitFactory& factory);

class TranslatingItemProvider final : public Qlm::ItemProvider {
 public:
  TranslatingItemProvider(const ProviderSettings& settings, Dml::PostOffice& office,
                          Por::Construction::UnitFactory& factory)
      : settings_(settings), office_(office), factory_(factory) {}

  // Every item type; the processor cannot stop the report.
  std::shared_ptr<Async::Job> ReportProvidedTypes(Qlm::ItemTypeProcessor& processor,
                                                  Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> ResolveItem(const Qlm::ItemKey& key, const Options& options,
                                          Qlm::ItemConsumer& consumer, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> SubscribeOnItem(const Qlm::ItemKey& key, const Options& options,
                                              Qlm::ItemConsumer& consumer,
                                              std::unique_ptr<Qlm::ItemUpdateSubscription>& subscription,
                                              Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> FindChild(const Qlm::ItemKey& parent, const Common::WString& name,
                                        const Options& options, Qlm::ItemConsumer& consumer,
                                        Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> ReportChildren(const Qlm::ItemKey& parent, const Options& options,
                                             Qlm::ItemConsumer& consumer, Async::ActionHandler& handler) override;
  // One request whose pattern the service tests on the parent's children: only the children that
  // can match come back.
  std::shared_ptr<Async::Job> ReportMatchingChildren(const Qlm::ItemKey& parent, const Qlm::ChildNames& names,
                                                     const Options& options, Qlm::ItemConsumer& consumer,
                                                     Async::ActionHandler& handler) override;
  // One request whose limit is `limit`; an in-memory or version-2 store finds its candidates
  // through its indexes, other stores test every item.
  bool OffersNamedItems() const override { return settings_.whole_path_requests; }
  std::shared_ptr<Async::Job> ReportNamedItems(const Qlm::ChildNames& names, uint32_t limit, const Options& options,
                                               Qlm::ItemConsumer& consumer, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> SubscribeOnChildren(const Qlm::ItemKey& parent, const Options& options,
                                                  Qlm::ItemConsumer& consumer,
                                                  std::unique_ptr<Qlm::ItemUpdateSubscription>& subscription,
                                                  Async::ActionHandler& handler) override;

 private:
  // The request of a pattern with the caller's options, under the settings.
  Dml::ViewSpec MakeRequest(Dml::ViewSpec view, const Options& options) const;
  std::shared_ptr<Async::Job> ReportItems(Dml::ViewSpec request, Qlm::ItemConsumer& consumer,
                                          Async::ActionHandler& handler);

  const ProviderSettings settings_;
  Dml::PostOffice& office_;
  Por::Construction::UnitFactory& factory_;
};

}  // namespace Qvd
}  // namespace Qarn

#endif  // VELRUN_QARN_QVD_TRANSLATING_ITEM_PROVIDER_H_
